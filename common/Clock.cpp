/*
 * Turns the system's monotonic clock into the 32-bit tick counter and the nanosecond counter, and
 * reads local wall time from Qt; one lazily built static instance serves every caller.
 */
#include "common/Clock.h"

#include <ctime>

uint32_t SystemClock::tickCount() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Truncating to 32 bits makes the count wrap every 2^32 ms, about 49.7 days; TickElapsed
    // absorbs that wrap.
    const uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    return uint32_t(ms);
}

QDateTime SystemClock::localNow() const
{
    return QDateTime::currentDateTime();
}

uint64_t SystemClock::highResolutionCounter() const
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

const SystemClock& SystemClock::instance()
{
    // A function-local static is built on the first call and then shared by all threads.
    static const SystemClock clock;
    return clock;
}
