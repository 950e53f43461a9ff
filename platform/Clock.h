#pragma once

#include <atomic>
#include <cstdint>

// A monotonic millisecond clock, the stand-in for the system's millisecond counter. It counts in
// unsigned 32 bits and wraps after about 49 days, so callers take differences of two readings
// (later - earlier) as the elapsed time, which stays right across the wrap.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint32_t NowMs() const = 0;
    // The same clock in microseconds, in 64 bits (no wrap). Due times of scheduled MIDI
    // messages are on this scale; the system's clock gives CLOCK_MONOTONIC, which the devices
    // read too (MonotonicMicroseconds).
    virtual int64_t NowUs() const { return int64_t{NowMs()} * 1000; }
};

// CLOCK_MONOTONIC in microseconds.
int64_t MonotonicMicroseconds();

// The real clock: CLOCK_MONOTONIC in milliseconds (never goes back, ignores changes of the
// wall-clock time).
class SteadyClock final : public Clock {
  public:
    uint32_t NowMs() const override;
    int64_t NowUs() const override { return MonotonicMicroseconds(); }
};

// A clock that moves only when told to; tests set it and read exact figures. Safe to move from
// one thread while another reads it.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(uint32_t startMs = 0) : FNow(startMs) {}
    uint32_t NowMs() const override { return FNow.load(); }
    void Set(uint32_t ms) { FNow.store(ms); }
    void Advance(uint32_t ms) { FNow.fetch_add(ms); }

  private:
    std::atomic<uint32_t> FNow;
};

// The process's real clock, shared by everyone who has not been given another one.
Clock& SystemClock();
