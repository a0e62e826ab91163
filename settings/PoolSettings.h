#pragma once

#include <QString>

// Which store keeps the room's pool, from the section "pool" of cdset.ini,
// read once at start. Without the section the room runs on its List.ini as
// it always has.
//
//   [pool]
//   store=postgresql
//   connection=host=db1.chain.lan,db2.chain.lan dbname=pellix user=gangnam
//   room=gangnam
//   stale_seconds=120
//   require_synchronous=1     (optional: lease nothing while a failover could lose leases)
struct PoolSettings {
    enum class Store { ListIni, PostgreSql, Unknown };

    static constexpr int DefaultStaleSeconds = 120;
    static constexpr int MinStaleSeconds = 15;   // the room marks itself alive every 5 s

    Store store = Store::ListIni;
    QString storeText;        // as written, for the line that refuses an unknown store
    QString connection;       // libpq connection string; its password is never used
    QString room;             // this server's room in the chain
    int staleSeconds = DefaultStaleSeconds;
    // With several database hosts: answer "none_*" while the primary has no
    // synchronous standby, rather than risk a lease a failover loses.
    bool requireSynchronous = false;

    // Why the settings cannot run a shared pool; empty when they can (or when
    // the room runs on List.ini).
    QString problem() const;
};

PoolSettings ReadPoolSettings(const QString& setupPath);
