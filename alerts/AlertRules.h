#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <deque>

class Clock;

// What is worth an alert, and how many go out: the first refusal of a pool
// in an hour, the shared store away for a while and back again, the
// synchronous standby missing and back, and at most MaxPerHour alerts of
// any kind in an hour. Hours go by the wall clock; a clock set back counts
// as an hour gone (better a word too many). QtCore only; main thread only.
class AlertRules {
public:
    static constexpr qint64 PoolSpacingSecs = 3600;
    // Pool names come from the clients' requests: a flood of made-up names
    // remembers no more than this many pools in an hour.
    static constexpr int MaxPoolsRemembered = 256;
    static constexpr int MaxPerHour = 30;
    // The store must stay away this long before the owner hears of it: a
    // connection that drops and comes back at once, or the first connect at
    // start, is no news.
    static constexpr uint32_t StoreHoldMs = 30000;

    enum class News { None, Away, Back };

    explicit AlertRules(const Clock& clock);

    // A pool turned a query away for want of a free entry: true the first
    // time in an hour for that pool.
    bool poolRefusing(const QString& pool);

    // The shared store's availability, on each change. Back when the store
    // returns after Away was told; Away is told by storeHeld().
    News storeAvailability(bool available);
    // Away when the store has been unavailable for StoreHoldMs and it was
    // not told yet; call it when that time has passed.
    News storeHeld();

    // Why a failover could lose leases, as the store tells it (empty: it
    // cannot). Away on the first risk, Back when it is gone again.
    News replicationRisk(const QString& risk);

    // Room for one more alert this hour (counts it when true).
    bool admit();

private:
    // Wall-clock times as ms since the epoch: one clock reading per call,
    // and cheap to compare however many pools a flood of names left.
    static bool withinHour(qint64 thenMs, qint64 nowMs);
    qint64 nowMs() const;

    const Clock& clock_;
    QHash<QString, qint64> poolTold_;
    std::deque<qint64> sent_;
    bool storeAway_ = false;
    uint32_t storeAwaySince_ = 0;
    bool storeAwayTold_ = false;
    bool riskTold_ = false;
};
