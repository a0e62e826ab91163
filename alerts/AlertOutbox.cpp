/*
 * Queues alerts and spaces out attempts: push() appends, takeDue() marks the oldest as on its way,
 * and delivered() or failed() ends that attempt. msUntilDue() measures the back-off with the
 * monotonic tick from the last failure, so wall-clock changes do not shorten or stretch it.
 */
#include "alerts/AlertOutbox.h"
#include "common/Clock.h"

#include <algorithm>
#include <iterator>

namespace {
constexpr int kRetryDelaysMs[] = {2000, 10000, 60000, 300000};
}

int AlertOutbox::retryDelayMs(int failedAttempts)
{
    // Out-of-range counts are clamped: 0 uses the first delay, 6 uses the last. For example, 3
    // gives index 2, which is 60000 ms.
    const int index = std::clamp(failedAttempts, 1, int(std::size(kRetryDelaysMs))) - 1;
    return kRetryDelaysMs[index];
}

AlertOutbox::AlertOutbox(const Clock& clock) : clock_(clock)
{
}

bool AlertOutbox::push(Alert alert)
{
    if (int(queue_.size()) >= MaxPending)
        return false;
    queue_.push_back(std::move(alert));
    return true;
}

std::optional<int> AlertOutbox::msUntilDue() const
{
    if (queue_.empty() || onItsWay_)
        return std::nullopt;
    if (failedAttempts_ == 0)
        return 0;
    const uint32_t waited = TickElapsed(retryFrom_, clock_.tickCount());
    // Unsigned tick arithmetic. For example, a 10000 ms delay after 4000 ms waited leaves 6000.
    return waited >= uint32_t(retryDelay_) ? 0 : int(uint32_t(retryDelay_) - waited);
}

std::optional<Alert> AlertOutbox::takeDue()
{
    const auto wait = msUntilDue();
    if (!wait || *wait > 0)
        return std::nullopt;
    onItsWay_ = true;
    // Returns a copy. The alert stays at the front until its attempt ends.
    return queue_.front();
}

void AlertOutbox::delivered()
{
    // An answer with nothing on its way changes nothing.
    if (!onItsWay_)
        return;
    onItsWay_ = false;
    failedAttempts_ = 0;
    queue_.pop_front();
}

AlertOutbox::Retry AlertOutbox::failed(bool retryable)
{
    if (!onItsWay_)
        return {};
    onItsWay_ = false;
    Retry retry;
    retry.attempt = ++failedAttempts_;
    // A non-retryable answer, or the fifth failure, drops the alert and resets the count for the
    // next one. `attempt` still reports the count.
    if (retryable && failedAttempts_ < MaxAttempts) {
        retry.again = true;
        retry.delayMs = retryDelay_ = retryDelayMs(failedAttempts_);
        retryFrom_ = clock_.tickCount();
        return retry;
    }
    failedAttempts_ = 0;
    queue_.pop_front();
    return retry;
}
