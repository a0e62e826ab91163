#pragma once

#include "alerts/Alert.h"

#include <cstdint>
#include <deque>
#include <optional>

class Clock;

// The alerts waiting to go out, oldest first, one on its way at a time. A
// failed attempt that may succeed later (no answer, a server error, "too many
// requests") is tried again after the back-off of RetryDelayMs; after
// MaxAttempts, or on an answer that says the request itself is wrong, the
// alert is given up. At most MaxPending wait: when the hook is away for long,
// later alerts are dropped rather than held without bound. QtCore only;
// main thread only.
class AlertOutbox {
public:
    static constexpr int MaxPending = 32;
    static constexpr int MaxAttempts = 5;

    // The wait before the next attempt after `failedAttempts` failed ones
    // (1 ..): 2 s, 10 s, 1 min, 5 min, then 5 min.
    static int retryDelayMs(int failedAttempts);

    explicit AlertOutbox(const Clock& clock);

    // False: MaxPending wait already; the alert is dropped.
    bool push(Alert alert);

    // The alert to send now: the oldest, when none is on its way and its
    // back-off has passed. It stays on its way until delivered() or failed().
    std::optional<Alert> takeDue();
    void delivered();

    struct Retry {
        bool again = false;   // false: given up
        int delayMs = 0;
        int attempt = 0;      // the attempt that failed (1 ..)
    };
    Retry failed(bool retryable);

    // How long until takeDue() has an alert: nothing when none waits or one
    // is on its way, 0 when one is due now.
    std::optional<int> msUntilDue() const;

    int pending() const { return int(queue_.size()); }
    bool onItsWay() const { return onItsWay_; }

private:
    const Clock& clock_;
    std::deque<Alert> queue_;
    bool onItsWay_ = false;
    int failedAttempts_ = 0;   // of the oldest
    uint32_t retryFrom_ = 0;   // tick of its last failure
    int retryDelay_ = 0;
};
