#pragma once

#include "service/RecvDrain.h"

#include <QTimer>
#include <chrono>

// The drain of the receive queue on the thread of the listeners: its
// timer, its wake-up by an arrival and its pace (RecvDrain). An idle server
// does not tick: the timer runs only while records wait, and an arrival at
// an idle queue sets it for the moment its record is due (at once, or on
// the 5 ms grid when the last record was taken less than a step ago).
class RequestDrain {
public:
    RequestDrain(ServiceState& state, RequestHandler& handler, PoolStore& pool, const Clock& clock);

    // A record was queued. Coalesced: while the timer is set or a step
    // runs, nothing more is done.
    void wake();
    // At a stop: no more steps; the queued records are served within the
    // deadline (RecvDrain::serveRemaining).
    void serveRemainingAndStop(std::chrono::milliseconds deadline);

    const QTimer& timer() const { return timer_; }
    // How long a record arriving now waits for its step (zero: none).
    std::chrono::milliseconds delay() const { return drain_.delay(); }

private:
    void onTimeout();

    RecvDrain drain_;
    QTimer timer_;
    // A second after the queue ran empty, the memory a burst of requests
    // freed goes back to the system instead of staying with the process.
    QTimer quietTrim_;
    bool stepping_ = false;
    bool stopped_ = false;
};
