#include "service/RequestDrain.h"

#include <malloc.h>

RequestDrain::RequestDrain(ServiceState& state, RequestHandler& handler, PoolStore& pool, const Clock& clock)
    : drain_(state, handler, pool, clock)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { onTimeout(); });
    quietTrim_.setSingleShot(true);
    quietTrim_.setInterval(1000);
    QObject::connect(&quietTrim_, &QTimer::timeout, [] { ::malloc_trim(0); });
}

void RequestDrain::wake()
{
    if (stepping_ || stopped_ || timer_.isActive())
        return;
    timer_.start(drain_.delay());
}

void RequestDrain::onTimeout()
{
    stepping_ = true;
    const auto next = drain_.drainStep();   // swallows the errors of one message
    stepping_ = false;
    // Re-armed while records wait, for the next 5 ms step counted from the
    // last tick; an empty queue needs no tick.
    if (next && !stopped_)
        timer_.start(*next);
    else if (!next)
        quietTrim_.start();
}

void RequestDrain::serveRemainingAndStop(std::chrono::milliseconds deadline)
{
    stopped_ = true;
    timer_.stop();
    quietTrim_.stop();
    drain_.serveRemaining(deadline);
}
