#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/PeriodicTimer.h"

using namespace std::chrono_literals;
using std::chrono::steady_clock;

TEST(ClockTest, ElapsedTimeSurvivesTheWrapOfTheCounter) {
    ManualClock clock(0xFFFFFFF0u);
    const uint32_t before = clock.NowMs();
    clock.Advance(40);
    EXPECT_EQ(clock.NowMs() - before, 40u);

    const uint32_t start = SystemClock().NowMs();
    std::this_thread::sleep_for(20ms);
    EXPECT_GE(SystemClock().NowMs() - start, 20u);
}

TEST(ThreadPeriodicTimerTest, TicksOnItsOwnThreadAtAbsoluteDeadlines) {
    // Each tick works for 5 ms of a 10 ms period: deadlines measured from the end of the previous
    // tick would put every tick at least 15 ms after the one before. On absolute deadlines a
    // late tick is followed by an early one, so the typical gap stays at the period even on a
    // busy machine.
    ThreadPeriodicTimer timer;
    std::vector<steady_clock::time_point> stamps;
    std::atomic<bool> otherThread{true};
    const auto caller = std::this_thread::get_id();
    std::promise<void> done;
    ASSERT_TRUE(timer.Start(10, [&] {
        if (std::this_thread::get_id() == caller) otherThread = false;
        stamps.push_back(steady_clock::now());
        std::this_thread::sleep_for(5ms);
        if (stamps.size() == 31) done.set_value();
    }));
    EXPECT_TRUE(timer.Running());
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    timer.Stop();
    EXPECT_FALSE(timer.Running());
    EXPECT_TRUE(otherThread);
    std::vector<double> gapsMs;
    for (size_t i = 1; i < 31; ++i) {
        gapsMs.push_back(
            std::chrono::duration<double, std::milli>(stamps[i] - stamps[i - 1]).count());
    }
    std::sort(gapsMs.begin(), gapsMs.end());
    EXPECT_LT(gapsMs[15], 13.0);
    EXPECT_GT(gapsMs[15], 8.0);
}

TEST(ThreadPeriodicTimerTest, TicksMissedByALongTickAreDroppedNotBurst) {
    // The second tick overruns three periods; catching up would fire three ticks at once.
    ThreadPeriodicTimer timer;
    std::vector<steady_clock::time_point> starts;
    steady_clock::time_point longTickEnd;
    std::promise<void> done;
    ASSERT_TRUE(timer.Start(10, [&] {
        starts.push_back(steady_clock::now());
        if (starts.size() == 2) {
            std::this_thread::sleep_for(35ms);
            longTickEnd = steady_clock::now();
        }
        if (starts.size() == 6) done.set_value();
    }));
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    timer.Stop();
    // At most one tick comes at once after the long one, and none on the heels of another (a
    // busy machine may delay a tick, never bunch them up).
    const auto atOnce = std::count_if(starts.begin() + 2, starts.end(),
                                      [&](auto start) { return start - longTickEnd < 3ms; });
    EXPECT_LE(atOnce, 1);
    for (size_t i = 3; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 5ms);
}

TEST(ThreadPeriodicTimerTest, StopFromAnotherThreadWaitsForTheRunningTick) {
    ThreadPeriodicTimer timer;
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    std::atomic<int> ticks{0};
    ASSERT_TRUE(timer.Start(1, [&] {
        if (++ticks == 1) {
            entered.set_value();
            std::this_thread::sleep_for(50ms);
            finished = true;
        }
    }));
    entered.get_future().wait();
    timer.Stop();
    EXPECT_TRUE(finished);
    const int ticksAtStop = ticks;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ticks, ticksAtStop);
}

TEST(ThreadPeriodicTimerTest, StopFromInsideATickEndsTheTicksAndAllowsARestart) {
    ThreadPeriodicTimer timer;
    std::atomic<int> ticks{0};
    ASSERT_TRUE(timer.Start(2, [&] {
        ++ticks;
        timer.Stop();
    }));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(timer.Running());

    std::promise<void> again;
    ASSERT_TRUE(timer.Start(2, [&] {
        timer.Stop();
        again.set_value();
    }));
    EXPECT_EQ(again.get_future().wait_for(2s), std::future_status::ready);
}

TEST(ThreadPeriodicTimerTest, MayBeDestroyedFromInsideItsOwnTick) {
    auto timer = std::make_unique<ThreadPeriodicTimer>();
    std::promise<void> destroyed;
    ASSERT_TRUE(timer->Start(2, [&] {
        timer.reset();
        destroyed.set_value();
    }));
    EXPECT_EQ(destroyed.get_future().wait_for(2s), std::future_status::ready);
    std::this_thread::sleep_for(10ms);  // the detached thread ends on its own
}

TEST(PeriodicTimerTest, RefusesIntervalsBelowTheMinimum) {
    ThreadPeriodicTimer real;
    ManualPeriodicTimer manual;
    for (PeriodicTimer* timer :
         {static_cast<PeriodicTimer*>(&real), static_cast<PeriodicTimer*>(&manual)}) {
        EXPECT_FALSE(timer->Start(0, [] {}));
        EXPECT_FALSE(timer->Running());
    }
}

TEST(ManualPeriodicTimerTest, FiresOnlyWhileRunning) {
    ManualPeriodicTimer timer;
    int ticks = 0;
    EXPECT_FALSE(timer.Fire());
    ASSERT_TRUE(timer.Start(
        25, [&] { ++ticks; }, true));
    EXPECT_EQ(timer.Interval(), 25);
    EXPECT_TRUE(timer.Realtime());
    EXPECT_TRUE(timer.Fire());
    EXPECT_TRUE(timer.Fire());
    timer.Stop();
    EXPECT_FALSE(timer.Fire());
    EXPECT_EQ(ticks, 2);
    timer.FailStart = true;
    EXPECT_FALSE(timer.Start(25, [] {}));
}
