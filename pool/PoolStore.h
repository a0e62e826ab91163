#pragma once

#include "pool/LeaseEvent.h"
#include "pool/PoolLists.h"
#include "pool/PoolRows.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

// The two CD-key games served as a pair of a base key and an expansion key.
enum class KeyPairGame { Diablo2, WarCraft3 };

struct KeyPairLease {
    QString base;   // plain keys, as the reply carries them
    QString exp;
};

// A key pair request's outcome. heldPairs is set when the PC already holds
// the room's limit of pairs of the game (max_pairs_per_pc) and got none.
struct KeyPairOutcome {
    std::optional<KeyPairLease> pair;
    std::optional<int> heldPairs;
};

struct AccountLease {
    QString id;     // plain ID and password, as the reply carries them
    QString pass;
    QString uniqueNumber;   // of the entry name; empty when it has none
};

// Where the store stands, for the console's status line.
struct StoreStatus {
    bool available = true;   // requests can be served from it now
    QString word;            // a word or two: "List.ini", "database connected", "database unreachable"
    QString detail;          // a sentence for the tooltip; never a password
    bool shared = false;     // the chain's pool, shared with other rooms
    // What the operator should fix about the store itself (e.g. List.ini
    // readable by other users of this machine): a few words for the line
    // and a sentence for the tooltip, one of each per warning.
    QStringList warnings;
    QStringList warningDetails;
};

// The room's pools of CD keys and accounts, whichever store keeps them: a
// single room's List.ini, or a chain's shared database. Everything that
// leases, releases, edits or shows the pool goes through this seam, so the
// dispatcher, the alive check, the time-out run and the console do not
// know which store they talk to.
//
// Main thread only. Every call is one transaction: what it changes is
// durable when it returns, or nothing changed and it threw PellixError
// (except where a result says "nothing"). After a change is durable the
// store emits the list refreshes and then leaseEvents(); connect slow
// listeners (the history file) queued, so a reply is never kept waiting.
class PoolStore : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PoolStore() override = default;

    // ---- client requests ----------------------------------------------------
    // A free key pair of the game for ip. For Warcraft III the client's
    // other leases (accounts and keys) are released first, whether or not a
    // pair is found. Nothing (none_cdkey) when either pool has no usable key
    // or the store cannot be reached; a lone base key is never leased.
    // maxPairs > 0 (Diablo II only): ip's pairs of the game held in this
    // room are counted in the lease's own transaction, and at maxPairs it
    // gets none (heldPairs says how many it holds). Another room's PC at the
    // same address does not count.
    virtual KeyPairOutcome leaseKeyPairUpTo(const QString& ip, KeyPairGame game, int maxPairs) = 0;
    std::optional<KeyPairLease> leaseKeyPair(const QString& ip, KeyPairGame game)
    {
        return leaseKeyPairUpTo(ip, game, 0).pair;
    }

    // A free account of game for ip, after releasing everything ip holds.
    // Nothing (none_loginid) when none is free or the store cannot be reached.
    virtual std::optional<AccountLease> leaseAccount(const QString& ip, const QString& game) = 0;

    // Ends every lease of ip (its keys and accounts, and its lease time
    // stamp) held in this room.
    virtual void releaseClient(const QString& ip, LeaseReason reason) = 0;

    // One run of the account lease time-out (the cdset.ini settings), over
    // this room's leases.
    virtual void timeOutSweep() = 0;

    // The pool as the JSON object text a "query_cdkey_list" reply carries in
    // "info"; nothing when there is no pool to export.
    virtual std::optional<QString> exportPool() = 0;

    // ---- several client requests, one save ------------------------------------
    // Opens a batch: until commitBatch() the changes of the client requests
    // stay in memory (the requests read them), and commitBatch() makes them
    // durable together with one save, then emits their refreshes and lease
    // events. A failed commitBatch() throws PellixError and none of the
    // batch's changes happened. False: the store cannot batch (each call is
    // its own transaction), and nothing is opened.
    virtual bool beginBatch() { return false; }
    virtual void commitBatch() {}

    // ---- the operator's console ----------------------------------------------
    // The pool exists: a List.ini on disk, or a reachable database.
    virtual bool exists() const = 0;

    // Rows of a CD-key section, or of an account section, in pool order.
    // Entries that cannot be shown are skipped with a debug line.
    virtual CdkeyRows cdkeyRows(const QString& section) = 0;
    virtual std::vector<AccountRow> accountRows(const QString& section) = 0;
    // The pool has an account section of that name, empty or not.
    virtual bool hasAccountSection(const QString& section) { return !accountRows(section).empty(); }

    virtual void setCdkeyEnabled(const QString& section, const QString& entryName, bool enabled) = 0;
    // Each line that passes the key form check is stored under its own
    // scrambled form, keeping the check state of a listed row with the same
    // key (letter case aside), enabled otherwise.
    virtual SavedLines saveCdkeyLines(const QString& section, const QStringList& lines,
                                      const std::vector<CdkeyRow>& listed) = 0;
    // Adds an account under "<scrambled ID>_<unique>", raising the number
    // until the name is free; returns the entry name written.
    virtual QString addAccount(const QString& section, const QString& id, const QString& password,
                               uint32_t uniqueNumber) = 0;
    virtual void deleteCdkeys(const QString& section, const QStringList& entryNames) = 0;
    virtual void deleteAccounts(const QString& section, const QStringList& entryNames) = 0;
    // The operator ends one lease; the key or account stays in the pool.
    virtual void releaseCdkey(const QString& entryName) = 0;
    virtual void releaseAccount(const QString& section, const QString& entryName) = 0;

    virtual StoreStatus status() const = 0;
    // status().available, without what the status line also wants (file
    // checks, texts): asked on the request path after every refusal.
    virtual bool isAvailable() const { return status().available; }

    // Free / leased / held-back counts of a section.
    PoolCounts cdkeyCounts(const QString& section) { return CountRows(cdkeyRows(section).rows); }
    PoolCounts accountCounts(const QString& section) { return CountRows(accountRows(section)); }

signals:
    // A durable change touched these lists (once per change, whatever its
    // size); the console decides when its views reload.
    void changed(PoolLists lists);
    // Leases that began or ended, once durable, in the order they happened.
    void leaseEvents(const LeaseEvents& events);
    // status() changed (the database went away or came back).
    void statusChanged();
};
