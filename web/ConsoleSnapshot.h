#pragma once

#include "pool/PoolRows.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class PoolStore;

// What the web console shows of the room at one moment, read through the
// pool store like the window's lists. Holds no password and no whole key:
// keys and account IDs are masked here, and a lease is named for the
// release button by its pool, its row number and its masked form.

struct PoolFigure {
    QString pool;
    bool cdkey = false;
    PoolCounts counts;
    int refusedToday = 0;
};

struct HolderRow {
    QString pool;
    int num = 0;            // the row's number in its pool (CdkeyRow::num / AccountRow::num)
    QString item;           // masked key or account ID
    QString ip;
    QString room;           // shared pool only
    bool stale = false;     // that room's server is silent
    QDateTime since;        // when the history saw the lease begin; invalid when not within its last days
};

struct ChainRoomFigure {
    QString name;
    qint64 leases = 0;
    bool alive = false;
};

struct StatusFacts {
    QString storeWord;
    bool storeAvailable = true;
    bool storeShared = false;
    QString securityWord;   // "open" / "secured"
    QString version;
    QString replyChannel;
    int webSocketClients = 0;
};

// What the app gives the web console: the facts only it can tell.
struct ConsoleSources {
    std::function<QStringList()> accountPools;           // the catalogue's account games
    std::function<QMap<QString, int>()> refusalsToday;   // per pool
    std::function<StatusFacts()> facts;
    std::function<std::vector<ChainRoomFigure>()> rooms; // empty unless the store is shared
    QString historyFolder;
};

// The CD-key pools the console shows, then `accountPools`, then pools only
// named by today's refusals (a client names the game freely: at most
// MaxRefusalOnlyPools of them, the most refused first), without repeats.
inline constexpr int MaxRefusalOnlyPools = 16;
QStringList ShownPools(const QStringList& accountPools, const QMap<QString, int>& refusalsToday);

// Counts per pool. A pool the store cannot read shows zero counts.
std::vector<PoolFigure> PoolFigures(PoolStore& store, const QStringList& pools, const QMap<QString, int>& refusalsToday);

// Every lease of the pools, ordered by pool then row; `since` from the
// history folder's last `days` days.
std::vector<HolderRow> Holders(PoolStore& store, const QStringList& pools, const QString& historyFolder,
                               const QDateTime& now, int days = 7);

// Releases the lease the page named: the row `num` of `pool`, if it is
// still leased and still masks to `item`. False when it is no longer there
// (released meanwhile, the pool changed). Throws PellixError when the store
// fails.
bool ReleaseHolder(PoolStore& store, const QString& pool, int num, const QString& item);
