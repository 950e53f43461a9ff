/*
 * Tests the threaded timer, whose ticks are paced on another thread but handed to the GUI thread,
 * so OnTimer runs there and only while an event loop spins. The fixture makes one QCoreApplication
 * for the whole suite, and RunEventsFor spins a local loop for a given time. Record installs a
 * handler that logs tick times from Clock and notes any tick that runs off the GUI thread. Clock
 * is started before the timer is enabled, because tick times are measured from it.
 */
#include "midi/ThdTimer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

class ThreadedTimerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // These are static because QCoreApplication keeps argc and argv for its whole life. The
        // instance is made once and kept for every test.
        static int argc = 1;
        static char name[] = "thdtimer_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) App = new QCoreApplication(argc, argv);
    }
    static inline QCoreApplication* App = nullptr;

    static void RunEventsFor(int ms) {
        QEventLoop loop;
        // Ticks reach the handler only through this loop, which quits after ms.
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    static void Sleep(int ms) { QThread::msleep(ms); }

    // Times (ms since Clock started) at which the handler began, and whether every tick ran on
    // the GUI thread.
    void Record(TThreadedTimer& timer, int handlerMs = 0) {
        timer.OnTimer = [this, handlerMs] {
            Ticks.push_back(Clock.elapsed());
            if (QThread::currentThread() != App->thread()) OffGuiThread = true;
            if (handlerMs > 0) Sleep(handlerMs);
        };
    }

    QElapsedTimer Clock;
    std::vector<qint64> Ticks;
    bool OffGuiThread = false;
};

TEST_F(ThreadedTimerTest, ZeroIntervalTicksOnlyWhenAllowed) {
    TThreadedTimer timer;
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(timer.Enabled());
    Record(timer);
    Clock.start();
    timer.SetInterval(0);
    timer.SetEnabled(true);
    RunEventsFor(150);
    // An interval of 0 produces no ticks until zero is allowed.
    EXPECT_TRUE(Ticks.empty());

    timer.SetAllowZero(true);  // as fast as the GUI takes them
    RunEventsFor(150);
    EXPECT_GT(Ticks.size(), 20u);
    EXPECT_FALSE(OffGuiThread);

    timer.SetEnabled(false);
    // The 20 ms let a tick that was already handed over arrive before the count is taken.
    RunEventsFor(20);
    const size_t stopped = Ticks.size();
    RunEventsFor(100);
    EXPECT_EQ(Ticks.size(), stopped);
}

TEST_F(ThreadedTimerTest, ASlowHandlerStretchesThePeriod) {
    TThreadedTimer timer;
    timer.SetThreadPriority(QThread::TimeCriticalPriority);
    timer.SetInterval(55);
    Record(timer, 100);
    Clock.start();
    timer.SetEnabled(true);
    RunEventsFor(1000);
    ASSERT_GE(Ticks.size(), 3u);
    std::vector<qint64> gaps;
    for (size_t i = 1; i < Ticks.size(); ++i) gaps.push_back(Ticks[i] - Ticks[i - 1]);
    // Each gap is the handler's 100 ms plus a whole interval; none is caught up.
    for (const qint64 gap : gaps) EXPECT_GE(gap, 154) << "gap " << gap;
    // The median gap is checked rather than the largest, so one late tick on a busy machine does
    // not fail the test.
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    EXPECT_LT(gaps[gaps.size() / 2], 230);
    EXPECT_GE(Ticks.front(), 54);
    EXPECT_FALSE(OffGuiThread);
}

TEST_F(ThreadedTimerTest, ARestartWaitsAFullIntervalFromTheChange) {
    struct Case {
        const char* what;
        void (*restart)(TThreadedTimer&);
        qint64 interval;  // after the restart
    };
    const Case cases[] = {
        {"interval changed", [](TThreadedTimer& t) { t.SetInterval(250); }, 250},
        {"disabled and enabled",
         [](TThreadedTimer& t) {
             t.SetEnabled(false);
             t.SetEnabled(true);
         },
         300},
    };
    for (const Case& c : cases) {
        Ticks.clear();
        TThreadedTimer timer;
        timer.SetInterval(300);
        Record(timer);
        Clock.start();
        timer.SetEnabled(true);
        qint64 restartedAt = 0;
        QTimer::singleShot(200, [&] {
            restartedAt = Clock.elapsed();
            c.restart(timer);
        });
        // The first tick would have come at 300 ms, after the restart at 200 ms. It must not come;
        // the first tick instead waits a full interval from restartedAt, less 1 ms for rounding.
        RunEventsFor(200 + 2 * static_cast<int>(c.interval));
        ASSERT_FALSE(Ticks.empty()) << c.what;
        EXPECT_GE(Ticks.front(), restartedAt + c.interval - 1) << c.what;
    }
}

TEST_F(ThreadedTimerTest, ATickHandedOverBeforeARestartIsDropped) {
    TThreadedTimer timer;
    timer.SetInterval(50);
    Record(timer);
    qint64 restartedAt = -1;
    QTimer::singleShot(0, [&] {
        Clock.start();
        timer.SetEnabled(true);
        Sleep(120);  // the pacing thread hands a tick over meanwhile
        timer.SetEnabled(false);
        timer.SetEnabled(true);
        restartedAt = Clock.elapsed();
    });
    RunEventsFor(250);
    ASSERT_FALSE(Ticks.empty());
    // The tick handed over during the sleep is dropped, so the first logged tick comes a full 50
    // ms after the restart, less 1 ms for rounding.
    EXPECT_GE(Ticks.front(), restartedAt + 49);
}

TEST_F(ThreadedTimerTest, DestroyingReturnsPromptlyWithoutALastTick) {
    // Destroyed while its thread waits for the GUI to take a tick (a blocking hand-over to a
    // thread that is joining would never return), and destroyed by its own handler.
    for (const bool fromHandler : {false, true}) {
        Ticks.clear();
        auto timer = std::make_unique<TThreadedTimer>();
        timer->SetInterval(20);
        Record(*timer);
        if (fromHandler)
            timer->OnTimer = [&] {
                Ticks.push_back(0);
                timer.reset();
            };
        Clock.start();
        timer->SetEnabled(true);
        qint64 destroyMs = 0;
        QTimer::singleShot(100, [&] {
            if (!timer) return;
            // Blocking the GUI thread for 80 ms leaves the timer's thread waiting to hand over a
            // tick when the destroy starts.
            Sleep(80);
            QElapsedTimer destroying;
            destroying.start();
            timer.reset();
            destroyMs = destroying.elapsed();
        });
        RunEventsFor(150);
        const size_t ticks = Ticks.size();
        RunEventsFor(100);
        EXPECT_EQ(Ticks.size(), ticks) << fromHandler;
        EXPECT_EQ(timer, nullptr);
        // Destruction does not wait on a hand-over that the GUI thread will never take.
        EXPECT_LT(destroyMs, 500) << fromHandler;
        if (fromHandler) {
            EXPECT_EQ(ticks, 1u);
        }
    }
}

}  // namespace
