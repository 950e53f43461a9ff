#include "midi/ThdTimer.h"

#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <mutex>

// What the GUI thread and the pacing thread share, always under Mutex. Run numbers a period of
// running: every enable, restart and stop begins a new one, so a tick handed over in an earlier
// run is dropped on arrival instead of firing right after a restart.
struct TThreadedTimer::TPacing {
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Running = false;
    bool Terminated = false;
    uint32_t Interval = 1000;
    uint64_t Run = 0;
    uint64_t TickPending = 0;  // run of the tick handed over and not yet taken; 0 for none

    // The pacing loop: waits an interval (or until the run changes), then hands a tick to the
    // owner's thread and waits until it has been taken.
    void Pace(TThreadedTimer* owner) {
        std::unique_lock lock(Mutex);
        while (!Terminated) {
            if (!Running) {
                Changed.wait(lock);
                continue;
            }
            const uint64_t run = Run;
            const bool interrupted = Changed.wait_for(lock, std::chrono::milliseconds(Interval),
                                                      [&] { return Terminated || Run != run; });
            if (interrupted) continue;
            TickPending = run;
            // The owner stays alive while this thread runs: its destructor joins it first, and
            // a posted tick dies with the owner, so nothing is called after it has gone.
            QMetaObject::invokeMethod(
                owner, [owner, run] { owner->Tick(run); }, Qt::QueuedConnection);
            Changed.wait(lock, [&] { return Terminated || TickPending == 0; });
        }
    }
};

TThreadedTimer::TThreadedTimer(QObject* owner)
    : QObject(owner), FPacing(std::make_shared<TPacing>()) {
    FThread.reset(QThread::create([pacing = FPacing, self = this] { pacing->Pace(self); }));
    // Named so that per-thread views (top -H, perf, /proc) tell it from Qt's own threads.
    FThread->setObjectName(QStringLiteral("vocalio-pacer"));
    FThread->start(FThreadPriority);
}

TThreadedTimer::~TThreadedTimer() {
    {
        std::lock_guard lock(FPacing->Mutex);
        FPacing->Terminated = true;
    }
    // The pacing thread never waits on this thread directly (it posts the tick and waits on the
    // shared state), so joining here cannot deadlock even while a tick is pending.
    FPacing->Changed.notify_all();
    FThread->wait();
}

void TThreadedTimer::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    UpdatePacing();
}

void TThreadedTimer::SetInterval(uint32_t value) {
    if (value == FInterval) return;
    FInterval = value;
    UpdatePacing();
}

void TThreadedTimer::SetAllowZero(bool value) {
    if (value == FAllowZero) return;
    FAllowZero = value;
    UpdatePacing();
}

void TThreadedTimer::SetThreadPriority(QThread::Priority value) {
    if (value == FThreadPriority) return;
    FThreadPriority = value;
    FThread->setPriority(value);
}

void TThreadedTimer::UpdatePacing() {
    {
        std::lock_guard lock(FPacing->Mutex);
        FPacing->Running = Runs();
        FPacing->Interval = FInterval;
        ++FPacing->Run;
    }
    FPacing->Changed.notify_all();
}

void TThreadedTimer::Tick(uint64_t run) {
    bool current;
    {
        std::lock_guard lock(FPacing->Mutex);
        current = run == FPacing->Run;
    }
    // The handler may destroy this timer: keep what is needed afterwards in locals.
    const std::shared_ptr<TPacing> pacing = FPacing;
    if (current && Runs() && OnTimer) {
        const std::function<void()> handler = OnTimer;
        handler();
    }
    {
        std::lock_guard lock(pacing->Mutex);
        pacing->TickPending = 0;
    }
    pacing->Changed.notify_all();
}
