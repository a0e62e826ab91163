#pragma once

#include "pool/PoolStore.h"
#include "pool/postgres/PgLink.h"
#include "settings/PoolSettings.h"
#include "settings/SetupFile.h"

#include <QDateTime>
#include <QTimer>
#include <optional>
#include <random>
#include <vector>

class Clock;
class IniFile;

// What a room's server needs to share the chain's pool.
struct PgPoolConfig {
    QString connection;        // libpq connection string; a password in it is ignored
    QString room;              // this server's room
    int staleSeconds = PoolSettings::DefaultStaleSeconds;
    QString setupPath;         // cdset.ini: "random_key" and the time-out settings
    // How long a request waits for the database before it is answered with
    // nothing and the connection is given up.
    int queryTimeoutMs = PgConnection::DefaultTimeoutMs;
    // With several hosts: lease nothing while the primary has no
    // synchronous standby (a failover could lose or double a lease).
    bool requireSynchronous = false;
};

// The chain's shared pool in PostgreSQL. Each request is one transaction
// (one call of a server-side function on the hot paths); a pick takes its row
// with FOR UPDATE SKIP LOCKED, and the lease tables' primary keys make a
// second lease of a key or account impossible when rooms race. Releases,
// time-outs and "clear_cdkey" act on this room's leases only: two rooms may
// both have a PC at 192.168.0.21.
//
// While the database cannot be reached every request gets nothing: there is
// no copy to lease from. The room marks itself alive every few seconds;
// leases of a room silent for longer than staleSeconds show as stale in
// every console, and the operator may release them.
class PgPoolStore final : public PoolStore {
    Q_OBJECT
public:
    static constexpr int AliveMarkMs = 5000;
    static constexpr int RaceRetries = 5;
    static constexpr int MaxChainRooms = 200;   // rooms the status line's tooltip lists
    static constexpr int ChainViewEveryMarks = 6;

    // Throws PellixError for a connection string libpq cannot read. A
    // password in it is dropped with a line that points to pgpass.
    PgPoolStore(const PgPoolConfig& config, const Clock& clock, QObject* parent = nullptr);
    ~PgPoolStore() override;

    // Connects in the background and keeps the connection (servers).
    void start();
    // Connects on this thread and waits (tools, tests, benchmarks).
    bool connectNow();

    const QString& room() const { return config_.room; }
    int roomId() const { return roomId_; }
    PgLink& link() { return link_; }
    // The live connection, or nothing while the database is away.
    PgConnection* connection() { return link_.connection(); }

    KeyPairOutcome leaseKeyPairUpTo(const QString& ip, KeyPairGame game, int maxPairs) override;
    std::optional<AccountLease> leaseAccount(const QString& ip, const QString& game) override;
    void releaseClient(const QString& ip, LeaseReason reason) override;
    void timeOutSweep() override;
    std::optional<QString> exportPool() override;

    bool exists() const override;
    CdkeyRows cdkeyRows(const QString& section) override;
    std::vector<AccountRow> accountRows(const QString& section) override;
    void setCdkeyEnabled(const QString& section, const QString& entryName, bool enabled) override;
    SavedLines saveCdkeyLines(const QString& section, const QStringList& lines,
                              const std::vector<CdkeyRow>& listed) override;
    QString addAccount(const QString& section, const QString& id, const QString& password,
                       uint32_t uniqueNumber) override;
    void deleteCdkeys(const QString& section, const QStringList& entryNames) override;
    void deleteAccounts(const QString& section, const QStringList& entryNames) override;
    void releaseCdkey(const QString& entryName) override;
    void releaseAccount(const QString& section, const QString& entryName) override;
    StoreStatus status() const override;

    // One mark of the room as alive, and a look whether other rooms changed
    // the pool (the consoles then reload). Runs on a timer once started.
    void markAlive();

    // Why a failover to a standby could lose acknowledged leases and lease
    // them twice (no synchronous standby, or synchronous_commit off), as of
    // the last look; empty when it cannot, or with a single host.
    const QString& replicationRisk() const { return replicationRisk_; }

    // The chain's rooms for the operator, read with the first alive mark
    // and every sixth after it: the leases each holds and whether its
    // server marks itself alive.
    struct ChainRoom {
        QString name;
        qint64 leases = 0;
        bool alive = false;
        bool operator==(const ChainRoom&) const = default;
    };
    const std::vector<ChainRoom>& chainRooms() const { return chainRooms_; }

private:
    // A lease whose reply never arrived: it may have committed. It is given
    // back once the database is reachable again.
    struct Doubt {
        qint64 token;
        QString ip;
        QDateTime at;
    };

    // A release asked for while the database was away: done once it is
    // back, for the leases that began by then.
    struct PendingRelease {
        QString ip;
        LeaseReason reason;
        QDateTime at;
    };
    static constexpr size_t MaxPendingReleases = 10000;

    void prepare(PgConnection& connection);
    void resolveDoubts(PgConnection& connection);
    void releasePending(PgConnection& connection);
    int ensurePool(PgConnection& connection, const QString& name, bool cdkey);
    // Counts a change of the pool; the next alive mark adds the count to
    // this room's row, where the other rooms' consoles see the sum move.
    void noteChange(PgConnection& connection);
    // Looks whether every commit waits for a synchronous standby; a line and
    // a status change at connect when it does not, and whenever it changes.
    void checkReplication(PgConnection& connection, bool atConnect);
    bool refusesForReplication() const;
    void readChainRooms();

    // Runs f on the connection, again when it lost a race with another room.
    // Nothing when the database is away or went away meanwhile (with doubt:
    // the lease it tried is remembered).
    template <class F>
    auto run(F&& f, const Doubt* doubt = nullptr) -> std::optional<decltype(f(std::declval<PgConnection&>()))>;
    // An operator's edit: f in one transaction, again after a lost race;
    // throws PellixError when the database is away (nothing was changed).
    template <class F>
    auto edit(F&& f) -> decltype(f(std::declval<PgConnection&>()));

    LeaseEvents eventsOf(const class PgResult& rows, LeaseReason releaseReason, const QDateTime& at,
                         bool& keysChanged, bool& accountsChanged) const;
    void publish(const LeaseEvents& events, bool keysChanged, bool accountsChanged);
    qint64 newToken();

    PgPoolConfig config_;
    SetupFile setup_;
    const Clock& clock_;
    PgLink link_;
    int roomId_ = 0;
    std::vector<Doubt> doubts_;
    std::vector<PendingRelease> pendingReleases_;
    std::mt19937_64 tokens_;
    QTimer aliveTimer_;
    qint64 lastChange_ = -1;
    qint64 unsentChanges_ = 0;
    qint64 lastStaleRooms_ = -1;
    bool multiHost_ = false;
    QString replicationRisk_;
    std::vector<ChainRoom> chainRooms_;
    qint64 marks_ = 0;
};
