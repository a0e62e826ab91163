/*
 * Builds the web console's read-only views of the pool store: which pools to show, their counts,
 * who holds a lease now, and the release of one lease named by a page. ShownPools fixes the pool
 * order, and PoolFigures and Holders follow whatever list they are given. Keys and account IDs
 * leave here only as MaskKeyOrId output, and ReleaseHolder matches a request against that same
 * masked form. The page never needs the plain value to name a lease. Store errors are swallowed
 * per pool in the two view functions but reach the caller from ReleaseHolder.
 */
#include "web/ConsoleSnapshot.h"

#include "common/SecretMask.h"
#include "history/HistoryFiles.h"
#include "pool/GameIdentifiers.h"
#include "pool/PoolStore.h"

#include <QHash>
#include <algorithm>

namespace {

// Built once, on the first call, and shared after that; these four always open the list that
// ShownPools returns.
const QStringList& cdkeyPools()
{
    static const QStringList pools{GameDiablo2, GameDiablo2Exp, GameWarCraft3, GameWarCraft3Exp};
    return pools;
}

} // namespace

QStringList ShownPools(const QStringList& accountPools, const QMap<QString, int>& refusalsToday)
{
    // Account pools are appended only when not already present, so a name that repeats in
    // accountPools, or that is also a CD-key pool, appears once.
    QStringList pools = cdkeyPools();
    for (const QString& pool : accountPools)
        if (!pools.contains(pool))
            pools << pool;
    // The count is negated so that an ascending sort puts the most refused first, with ties
    // ordered by name. For example, {X:3, Y:7, A:3} sorts as Y, A, X. CD-key pools are never added
    // from refusals.
    std::vector<std::pair<int, QString>> refusedOnly;
    for (auto it = refusalsToday.begin(); it != refusalsToday.end(); ++it)
        if (!pools.contains(it.key()) && !IsCdkeyPool(it.key()))
            refusedOnly.emplace_back(-it.value(), it.key());
    std::sort(refusedOnly.begin(), refusedOnly.end());
    // At most MaxRefusalOnlyPools (16) of these are appended; the rest of today's refusal-only
    // names are not shown.
    for (size_t i = 0; i < refusedOnly.size() && i < size_t(MaxRefusalOnlyPools); ++i)
        pools << refusedOnly[i].second;
    return pools;
}

std::vector<PoolFigure> PoolFigures(PoolStore& store, const QStringList& pools, const QMap<QString, int>& refusalsToday)
{
    std::vector<PoolFigure> figures;
    for (const QString& pool : pools) {
        PoolFigure f;
        f.pool = pool;
        f.cdkey = IsCdkeyPool(pool);
        // Only std::exception is caught; a pool the store cannot read keeps default counts instead
        // of failing the whole page.
        try {
            f.counts = f.cdkey ? store.cdkeyCounts(pool) : store.accountCounts(pool);
        } catch (const std::exception&) {
            f.counts = {};
        }
        // QMap::value gives 0 for a pool with no refusal today.
        f.refusedToday = refusalsToday.value(pool);
        figures.push_back(f);
    }
    return figures;
}

std::vector<HolderRow> Holders(PoolStore& store, const QStringList& pools, const QString& historyFolder,
                               const QDateTime& now, int days)
{
    // The latest lease of each masked item, oldest day first so a later one wins.
    QHash<QString, QDateTime> leasedAt;
    // Walks from days-1 days back to today. With days = 7, it reads six days ago first and today
    // last. Because insert overwrites, the newest lease time for each pool and item survives. The
    // key joins pool and item with a line feed.
    for (int back = days - 1; back >= 0; --back)
        for (const HistoryRecord& r : ReadHistoryDay(historyFolder, now.date().addDays(-back)).records)
            if (r.isLease())
                leasedAt.insert(r.pool + QLatin1Char('\n') + r.item, r.time);

    std::vector<HolderRow> rows;
    // The row stores the masked item, and `since` is looked up by that masked form. It stays an
    // invalid QDateTime when no lease for it was found in the days read.
    const auto add = [&](const QString& pool, int num, const QString& plain, const QString& ip, const QString& room,
                         bool stale) {
        HolderRow h{pool, num, MaskKeyOrId(plain), ip, room, stale, {}};
        h.since = leasedAt.value(pool + QLatin1Char('\n') + h.item);
        rows.push_back(h);
    };
    // Rows come out in the order of `pools`, then in the store's row order within each pool.
    for (const QString& pool : pools) {
        try {
            if (IsCdkeyPool(pool)) {
                for (const CdkeyRow& r : store.cdkeyRows(pool).rows)
                    if (!r.leaseIp.isEmpty())
                        add(pool, r.num, r.key, r.leaseIp, r.leaseRoom, r.leaseStale);
            } else {
                for (const AccountRow& r : store.accountRows(pool))
                    if (!r.leaseIp.isEmpty())
                        add(pool, r.num, r.id, r.leaseIp, r.leaseRoom, r.leaseStale);
            }
        } catch (const std::exception&) {
            // A pool that cannot be read shows no holders; the Now page says why.
        }
    }
    return rows;
}

bool ReleaseHolder(PoolStore& store, const QString& pool, int num, const QString& item)
{
    // All three must still hold: the same row number, a lease is present, and the key masks to the
    // text the page sent. CD-key pools release by entry name alone, while account pools also need
    // the pool. Store exceptions are not caught here.
    if (IsCdkeyPool(pool)) {
        for (const CdkeyRow& r : store.cdkeyRows(pool).rows)
            if (r.num == num && !r.leaseIp.isEmpty() && MaskKeyOrId(r.key) == item) {
                store.releaseCdkey(r.entryName);
                return true;
            }
        return false;
    }
    for (const AccountRow& r : store.accountRows(pool))
        if (r.num == num && !r.leaseIp.isEmpty() && MaskKeyOrId(r.id) == item) {
            store.releaseAccount(pool, r.entryName);
            return true;
        }
    return false;
}
