/*
 * Merges reload requests into one single-shot timer whose delay is whatever remains of `spacing`
 * since the last run started, and runs the reload through Guarded.
 */
#include "console/ThrottledReload.h"
#include "common/ProcessExcept.h"

#include <algorithm>

ThrottledReload::ThrottledReload(std::function<void()> reload, std::chrono::milliseconds spacing, QObject* parent)
    : QObject(parent), reload_(std::move(reload)), spacing_(spacing)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ThrottledReload::run);
}

void ThrottledReload::request()
{
    if (timer_.isActive())
        return;
    std::chrono::milliseconds wait{0};
    if (sinceLast_.isValid())
        wait = std::max(std::chrono::milliseconds(0), spacing_ - std::chrono::milliseconds(sinceLast_.elapsed()));
    timer_.start(wait);
}

void ThrottledReload::run()
{
    // Started before the reload, so spacing counts from a run's start, and a request made during
    // the reload is timed from it.
    sinceLast_.start();
    Guarded(reload_);
}
