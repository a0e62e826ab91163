/*
 * Rebuilds per-pool lease counts by replaying history records. apply() keeps a set of
 * room-and-item identities per pool, ReplayLeases folds a record list into it, and
 * OpenLeasesBefore chains that over every earlier day file. UsageThroughDay turns one day's replay
 * into a step series with its peak.
 */
#include "history/UsageSeries.h"
#include "history/HistoryFiles.h"

#include <QStringList>
#include <algorithm>

namespace {

// The 0x1f separator keeps the same item in two rooms as two distinct leases.
QString identity(const HistoryRecord& record)
{
    return record.room + QChar(0x1f) + record.item;
}

// Applies one record; true when the pool's count changed.
bool apply(OpenLeases& open, const HistoryRecord& record)
{
    if (record.isRefusal())
        return false;   // nothing changed hands
    // operator[] creates an empty set for a pool first met, even by a release; UsageThroughDay
    // skips empty sets when listing pools.
    QSet<QString>& leases = open[record.pool];
    const QString id = identity(record);
    if (record.isLease()) {
        if (leases.contains(id))
            return false;
        leases.insert(id);
        return true;
    }
    // A release is a change only if its lease was open: remove() reports whether the identity was
    // there.
    return leases.remove(id);
}

} // namespace

OpenLeases ReplayLeases(OpenLeases open, const std::vector<HistoryRecord>& records)
{
    for (const HistoryRecord& record : records)
        apply(open, record);
    return open;
}

std::vector<PoolUsage> UsageThroughDay(const OpenLeases& openAtStart, const std::vector<HistoryRecord>& day,
                                       QDate date)
{
    const QDateTime dayStart(date, QTime(0, 0));
    // Pools with a lease open at the start, then any pool with a lease or release dated this day,
    // sorted so the result comes by name.
    QStringList pools;
    for (auto it = openAtStart.begin(); it != openAtStart.end(); ++it)
        if (!it->isEmpty())
            pools << it.key();
    for (const HistoryRecord& record : day)
        if (record.time.date() == date && !record.isRefusal() && !pools.contains(record.pool))
            pools << record.pool;
    pools.sort();

    std::vector<PoolUsage> usage;
    for (const QString& pool : pools) {
        PoolUsage series;
        series.pool = pool;
        OpenLeases open;
        // Each pool replays alone on a copy of only its own set; the pool test below skips every
        // other pool's records.
        open[pool] = openAtStart.value(pool);
        series.steps.push_back({dayStart, int(open[pool].size())});
        series.peak = series.steps.front().inUse;
        series.peakAt = dayStart;
        for (const HistoryRecord& record : day) {
            if (record.pool != pool || record.time.date() != date || !apply(open, record))
                continue;
            const int inUse = int(open[pool].size());
            // Changes at one instant (a pair, a sweep) make one step.
            if (series.steps.back().at == record.time)
                series.steps.back().inUse = inUse;
            else
                series.steps.push_back({record.time, inUse});
            // Strictly greater, so peakAt keeps the first moment the peak was reached.
            if (inUse > series.peak) {
                series.peak = inUse;
                series.peakAt = record.time;
            }
        }
        usage.push_back(std::move(series));
    }
    return usage;
}

OpenLeases OpenLeasesBefore(const QString& folder, QDate date)
{
    OpenLeases open;
    for (const QDate day : HistoryDays(folder)) {
        // The break assumes HistoryDays lists days in ascending order; it stops at the first day
        // on or after `date`.
        if (day >= date)
            break;
        open = ReplayLeases(std::move(open), ReadHistoryDay(folder, day).records);
    }
    return open;
}
