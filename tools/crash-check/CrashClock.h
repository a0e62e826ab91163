#pragma once

#include "common/Clock.h"

// The workloads' clock: set by hand, so a run (and its trace) repeats.
class CrashClock final : public Clock {
public:
    explicit CrashClock(QDateTime now) : now_(std::move(now)) {}
    uint32_t tickCount() const override { return uint32_t(ticks_); }
    QDateTime localNow() const override { return now_; }
    uint64_t highResolutionCounter() const override { return ++counter_; }
    void advance(qint64 ms)
    {
        now_ = now_.addMSecs(ms);
        ticks_ += ms;
    }

private:
    QDateTime now_;
    qint64 ticks_ = 0;
    mutable uint64_t counter_ = 1;
};
