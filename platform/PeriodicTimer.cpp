#include "platform/PeriodicTimer.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <system_error>

using std::chrono::steady_clock;

// The state one timer thread shares with its owner. The thread holds its own reference, so a
// thread that outlives its owner (stopped from inside its own tick) still finds it.
struct ThreadPeriodicTimer::Loop {
    std::mutex Mutex;
    std::condition_variable Wake;
    bool StopRequested = false;
};

namespace {

void AskForRealtime() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 1;
    // Without the privilege the call fails and the thread keeps the normal scheduling.
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

void ThreadPeriodicTimer::RunLoop(const std::shared_ptr<Loop>& loop, int intervalMs,
                                  const TickHandler& onTick, bool realtime) {
    pthread_setname_np(pthread_self(), "vocalio-timer");
    if (realtime) AskForRealtime();
    const auto interval = std::chrono::milliseconds(intervalMs);
    auto deadline = steady_clock::now() + interval;
    std::unique_lock lock(loop->Mutex);
    for (;;) {
        if (loop->Wake.wait_until(lock, deadline, [&] { return loop->StopRequested; })) return;
        lock.unlock();
        onTick();
        lock.lock();
        deadline += interval;
        const auto now = steady_clock::now();
        if (deadline + interval <= now) deadline = now;  // fell behind: drop the missed ticks
    }
}

ThreadPeriodicTimer::~ThreadPeriodicTimer() {
    Stop();
    // Still joinable only when the timer dies inside its own tick: that thread cannot join
    // itself, and it ends on its own once the tick returns.
    std::lock_guard guard(FMutex);
    if (FThread.joinable()) FThread.detach();
}

bool ThreadPeriodicTimer::Start(int intervalMs, TickHandler onTick, bool realtime) {
    std::thread previous = Detach();
    if (previous.joinable()) previous.join();
    if (intervalMs < MinPeriod() || !onTick) return false;

    std::lock_guard guard(FMutex);
    // Restarted from inside the last tick of the previous loop: that loop ends by itself.
    if (FThread.joinable()) FThread.detach();
    auto loop = std::make_shared<Loop>();
    try {
        FThread = std::thread([loop, intervalMs, handler = std::move(onTick), realtime] {
            RunLoop(loop, intervalMs, handler, realtime);
        });
    } catch (const std::system_error&) {
        return false;  // no thread to be had
    }
    FCurrent = std::move(loop);
    return true;
}

std::thread ThreadPeriodicTimer::Detach() {
    std::lock_guard guard(FMutex);
    if (FCurrent) {
        {
            std::lock_guard loopGuard(FCurrent->Mutex);
            FCurrent->StopRequested = true;
        }
        FCurrent->Wake.notify_all();
        FCurrent.reset();
    }
    if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id()) return {};
    return std::move(FThread);
}

void ThreadPeriodicTimer::Stop() {
    std::thread thread = Detach();
    if (thread.joinable()) thread.join();
}

bool ThreadPeriodicTimer::Running() const {
    std::lock_guard guard(FMutex);
    return FCurrent != nullptr;
}

bool ManualPeriodicTimer::Start(int intervalMs, TickHandler onTick, bool realtime) {
    FActive = false;
    if (FailStart || intervalMs < MinPeriod() || !onTick) return false;
    FHandler = std::move(onTick);
    FPeriod = intervalMs;
    FRealtimeAsked = realtime;
    ++FStarts;
    FActive = true;
    return true;
}

bool ManualPeriodicTimer::Fire() {
    if (!FActive) return false;
    const TickHandler handler = FHandler;  // the tick may stop or restart the timer
    handler();
    return true;
}
