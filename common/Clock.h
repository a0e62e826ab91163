#pragma once

#include <QDateTime>
#include <cstdint>

// Time as the system sees it: the 32-bit wrapping millisecond tick counter
// and the local wall clock. Everything that depends on time takes a Clock,
// so tests can fix the time and drive the counter across its wrap.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t tickCount() const = 0;   // ms since boot, wraps at 2^32
    virtual QDateTime localNow() const = 0;
    virtual uint64_t highResolutionCounter() const = 0;  // seeds random picks
};

class SystemClock final : public Clock {
public:
    uint32_t tickCount() const override;
    QDateTime localNow() const override;
    uint64_t highResolutionCounter() const override;

    // The one system clock of the process.
    static const SystemClock& instance();
};

// Elapsed ticks from `start` to `now`, modulo 2^32: right across the wrap.
inline uint32_t TickElapsed(uint32_t start, uint32_t now) { return now - start; }
