/*
 * Decides which news becomes an alert and caps how many go out. Pool refusals and the hourly cap
 * use wall-clock milliseconds, while the store hold uses the monotonic tick. The store's state
 * runs Away, told by storeHeld() after the hold, then Back, told by storeAvailability().
 */
#include "alerts/AlertRules.h"
#include "common/Clock.h"

AlertRules::AlertRules(const Clock& clock) : clock_(clock)
{
}

bool AlertRules::withinHour(qint64 thenMs, qint64 nowMs)
{
    const qint64 since = nowMs - thenMs;
    // A negative gap, from a clock set back, counts as outside the hour, so the entry is
    // forgotten.
    return since >= 0 && since < PoolSpacingSecs * 1000;
}

qint64 AlertRules::nowMs() const
{
    return clock_.localNow().toMSecsSinceEpoch();
}

bool AlertRules::poolRefusing(const QString& pool)
{
    const qint64 now = nowMs();
    // Entries are pruned first, so the limit of 256 counts only pools told within the hour. A new
    // pool beyond the limit gets no alert until older entries age out.
    for (auto it = poolTold_.begin(); it != poolTold_.end();)
        it = withinHour(it.value(), now) ? std::next(it) : poolTold_.erase(it);
    if (poolTold_.contains(pool) || poolTold_.size() >= MaxPoolsRemembered)
        return false;
    poolTold_.insert(pool, now);
    return true;
}

AlertRules::News AlertRules::storeAvailability(bool available)
{
    if (available) {
        const bool told = storeAwayTold_;
        storeAway_ = storeAwayTold_ = false;
        // Back is returned only when Away was told, so a short absence stays silent both ways.
        return told ? News::Back : News::None;
    }
    // Repeated "unavailable" reports keep the first tick, so the hold runs from the first.
    if (!storeAway_) {
        storeAway_ = true;
        storeAwaySince_ = clock_.tickCount();
    }
    return News::None;
}

AlertRules::News AlertRules::storeHeld()
{
    // Measured by the monotonic tick, so setting the wall clock does not end or extend the hold.
    if (!storeAway_ || storeAwayTold_ || TickElapsed(storeAwaySince_, clock_.tickCount()) < StoreHoldMs)
        return News::None;
    storeAwayTold_ = true;
    return News::Away;
}

AlertRules::News AlertRules::replicationRisk(const QString& risk)
{
    // No change in state gives None. For example, no risk told and an empty risk: true == true.
    if (risk.isEmpty() == !riskTold_)
        return News::None;
    riskTold_ = !risk.isEmpty();
    return riskTold_ ? News::Away : News::Back;
}

bool AlertRules::admit()
{
    const qint64 now = nowMs();
    // Stamps are pushed in time order, so old ones leave from the front. A clock set back leaves
    // later stamps at the back, which the second loop removes.
    while (!sent_.empty() && !withinHour(sent_.front(), now))
        sent_.pop_front();
    // A clock set back leaves later stamps behind: they count as gone too.
    while (!sent_.empty() && !withinHour(sent_.back(), now))
        sent_.pop_back();
    if (int(sent_.size()) >= MaxPerHour)
        return false;
    sent_.push_back(now);
    return true;
}
