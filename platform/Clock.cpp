/*
 * Reads CLOCK_MONOTONIC, unaffected by wall-clock changes, as 32-bit-wrapping milliseconds or
 * 64-bit microseconds; SystemClock shares one SteadyClock.
 */
#include "platform/Clock.h"

#include <time.h>

uint32_t SteadyClock::NowMs() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1'000'000u;
    return static_cast<uint32_t>(ms);  // wraps like a 32-bit millisecond counter
}

int64_t MonotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
}

Clock& SystemClock() {
    static SteadyClock clock;
    return clock;
}
