#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A periodic timer whose ticks run on a thread of the timer's, the stand-in for the system's
// periodic multimedia timer. The player drives its playback from it.
class PeriodicTimer {
  public:
    using TickHandler = std::function<void()>;

    virtual ~PeriodicTimer() = default;

    // The shortest interval the timer accepts, in ms.
    virtual int MinPeriod() const = 0;
    // Calls onTick every intervalMs, the first time intervalMs after the call, until Stop. A
    // running timer is stopped first. Returns false, and never ticks, when the timer cannot run
    // (an interval below MinPeriod, no thread). realtime asks for real-time scheduling of the
    // ticks; a system that refuses it leaves the normal scheduling, which is not a failure.
    virtual bool Start(int intervalMs, TickHandler onTick, bool realtime = false) = 0;
    // No tick begins after Stop returns. Called from another thread, it also waits for a tick in
    // progress to finish; called from inside a tick, it returns at once. The tick handler must not
    // wait for a thread that may be inside Stop.
    virtual void Stop() = 0;
    // Between a successful Start and Stop.
    virtual bool Running() const = 0;
};

// The real timer: one thread that sleeps until absolute deadlines on the monotonic clock, so the
// time a tick takes does not push the later ticks back. When ticks fall a whole interval or more
// behind (a suspended machine, a stalled thread), the missed ones are dropped rather than fired in
// a burst; the player measures elapsed time itself and loses nothing.
class ThreadPeriodicTimer final : public PeriodicTimer {
  public:
    ThreadPeriodicTimer() = default;
    ~ThreadPeriodicTimer() override;
    ThreadPeriodicTimer(const ThreadPeriodicTimer&) = delete;
    ThreadPeriodicTimer& operator=(const ThreadPeriodicTimer&) = delete;

    int MinPeriod() const override { return 1; }
    bool Start(int intervalMs, TickHandler onTick, bool realtime = false) override;
    void Stop() override;
    bool Running() const override;

  private:
    struct Loop;
    static void RunLoop(const std::shared_ptr<Loop>& loop, int intervalMs,
                        const TickHandler& onTick, bool realtime);

    // Ends the current loop; returns its thread to join, or none when called from that thread
    // itself (it ends after the tick returns).
    std::thread Detach();

    mutable std::mutex FMutex;  // guards the members below, never held while a tick runs
    std::shared_ptr<Loop> FCurrent;
    std::thread FThread;
};

// A timer for tests: it ticks only when the test calls Fire, on the test's thread.
class ManualPeriodicTimer final : public PeriodicTimer {
  public:
    int MinPeriod() const override { return 1; }
    bool Start(int intervalMs, TickHandler onTick, bool realtime = false) override;
    void Stop() override { FActive = false; }
    bool Running() const override { return FActive; }

    // Runs one tick as the timer thread would; false (and nothing runs) when not running.
    bool Fire();

    int Interval() const { return FPeriod; }
    bool Realtime() const { return FRealtimeAsked; }
    int StartCount() const { return FStarts; }
    // Makes the next starts fail, as when the system has no timer left.
    bool FailStart = false;

  private:
    std::atomic<bool> FActive{false};
    TickHandler FHandler;
    int FPeriod = 0;
    bool FRealtimeAsked = false;
    int FStarts = 0;
};
