#pragma once

#include "pool/PoolLists.h"

#include "pool/PoolFile.h"
#include "pool/PoolFileAhead.h"
#include "settings/SetupFile.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class Clock;

// The room's CD keys and auto-login accounts, kept in List.ini and nowhere
// else. Every operation works on an open PoolFile (one load); the caller
// commits it once at the end of the request:
//
//     PoolFile tx = pool.open();
//     QString base = pool.leaseKeyPair(tx, "Diablo2");
//     ...
//     pool.recordKeyLease(tx, "Diablo2", ScrambleText(base, CodecKey), ip);
//     pool.commit(tx);           // writes once, then emits the refreshes
//
// or, shorter, pool.transact([&](PoolFile& tx) { ... }).
//
// A failed commit throws "Unable to write to <path>" and leaves the file as
// it was: the whole request happened or none of it did.
//
// Main thread only.
class KeyPool : public QObject {
    Q_OBJECT
public:
    // Draws an index uniformly from [0, bound); bound >= 1. A random pick
    // draws once among the flagged, free keys, and again among the rest only
    // when the drawn key fails the form test. The default source seeds a
    // generator afresh from Clock::highResolutionCounter() at every draw.
    using RandomSource = std::function<uint32_t(uint32_t bound)>;

    KeyPool(QString listPath, SetupFile setup, const Clock& clock, QObject* parent = nullptr);
    ~KeyPool() override;

    const QString& listPath() const { return listPath_; }
    const SetupFile& setup() const { return setup_; }

    // Replaces the random source (tests seed it); an empty function restores
    // the default.
    void setRandomSource(RandomSource source);

    // ---- transactions ---------------------------------------------------
    // One load of List.ini. The event-loop turn after it parses the file
    // again for the next open(), so a request does not wait for the parse.
    PoolFile open() const;
    // Commits the changes, then emits the refreshes the operations asked for.
    // Throws "Unable to write to <path>"; no signal is emitted then.
    void commit(PoolFile& file);
    // Hands over a file the operation is done with; it is freed on the
    // event-loop turn after, once the reply has left.
    void retire(PoolFile&& file);

    // open(), f(file), commit(); returns what f returns. When f throws, nothing
    // is written.
    template <class F>
    auto transact(F&& f) -> decltype(f(std::declval<PoolFile&>()))
    {
        PoolFile file = open();
        if constexpr (std::is_void_v<decltype(f(file))>) {
            f(file);
            commit(file);
        } else {
            auto result = f(file);
            commit(file);
            return result;
        }
    }

    // ---- CD keys ----------------------------------------------------------
    // True when the key, separators "-", " ", ":" and "_" removed, has an
    // accepted length for the game (letter case of the identifier counts).
    static bool isValidKeyLine(const QString& game, const QString& keyLine);

    // True when no lease is recorded for the key's entry name.
    bool isKeyFree(const PoolFile& file, const QString& entryName) const;

    // True when no entry of entryNames is both flagged "1" and free.
    bool isEveryPairLeased(const QString& pool, const PoolFile& file, const QStringList& entryNames) const;

    // The plain text of one usable key of the pool (flagged, free, of a
    // valid form), random or first-free per "random_key"; the empty text when
    // there is none or List.ini does not exist. Records nothing. Entries that
    // are not valid scrambled forms are skipped with a debug line.
    QString leaseKeyPair(PoolFile& file, const QString& pool);
    // The same pick, with the entry name it was found under: the lease is
    // recorded under that name, with no round trip through the codec.
    // random: the "random_key" setting, read once by the caller for the pair.
    struct PickedKey {
        QString entryName;
        QString plain;
    };
    std::optional<PickedKey> pickKey(PoolFile& file, const QString& pool, bool random);

    // Leases the key (entry name entryName) to ip and makes it the only entry
    // of "<pool>_LastUseCdkey". Nothing without List.ini.
    void recordKeyLease(PoolFile& file, const QString& pool, const QString& entryName, const QString& ip);

    // Removes every "UseCdkey" lease whose value is exactly ip; true when
    // something was removed.
    bool releaseKeyPair(PoolFile& file, const QString& ip);

    // releaseKeyPair; asks for a key list refresh when something was removed.
    void releaseKeysOf(PoolFile& file, const QString& ip);

    // The lessee of the key, or the empty text.
    QString keyLessee(const PoolFile& file, const QString& entryName) const;

    // ---- auto-login accounts ---------------------------------------------
    // True when the account entryName of the pool is free.
    bool isAccountFree(const PoolFile& file, const QString& pool, const QString& entryName) const;

    // The first free account of the pool in file order: plain ID, plain
    // password and the unique number of its entry name (empty when the name
    // has no "_"). False (outputs untouched) when none is free or List.ini
    // does not exist. Records nothing. Entries that are not valid scrambled
    // forms are skipped with a debug line.
    bool leaseAccount(PoolFile& file, const QString& pool, QString& id, QString& password, QString& uniqueNumber);
    // The same pick with the entry name it was found under.
    struct PickedAccount {
        QString entryName;
        QString id;
        QString pass;
        QString uniqueNumber;
    };
    std::optional<PickedAccount> pickAccount(PoolFile& file, const QString& pool);

    // Releases everything ip holds (releaseAccountsOf), then leases account entry
    // entryName of the pool to ip and stamps ip in "ID_UseTime" with the local
    // time. Nothing without List.ini.
    void recordAccountLease(PoolFile& file, const QString& pool, const QString& entryName, const QString& ip);

    // The release sweep of one client: removes ip's leases from "UseCdkey"
    // and from every account lease section ("Use" + an existing pool), and
    // its "ID_UseTime" entry. Pools and last-use sections are never touched.
    // True when a lease was removed (the time stamp alone does not count).
    bool releaseAccount(PoolFile& file, const QString& ip);

    // releaseAccount; asks for an account list refresh when it removed
    // something.
    void releaseAccountsOf(PoolFile& file, const QString& ip);

    // The lessee of the account, or the empty text.
    QString accountLessee(const PoolFile& file, const QString& pool, const QString& entryName) const;

    // ---- time-outs --------------------------------------------------------
    // Removes every lease of ip (CD keys and accounts); leaves its time
    // stamp, the pools and the last-use sections alone.
    void releaseLeasesOf(PoolFile& file, const QString& ip);

    // One run of the lease time-out check on an open file: when
    // "check_use_timeout" is on, every client whose stamp is more than
    // "timeout_hour" whole hours away from now loses its leases and its
    // stamp, with one account list refresh each. A stamp that does not parse
    // is logged and skipped; the run goes on with the stamps after it.
    void releaseTimedOutLeases(PoolFile& file);

    // The body of sweepTimeOuts: open, run, commit (nothing is
    // read while "check_use_timeout" is off).
    void sweepTimedOutLeases();

    // ---- one-shot wrappers (open, operate, commit) -------------------------
    void releaseKeysOf(const QString& ip);
    void releaseAccountsOf(const QString& ip);

signals:
    // A commit touched these lists of List.ini (once per commit).
    void changed(PoolLists lists);

private:
    uint32_t drawIndex(uint32_t bound);
    bool isLeaseSection(const IniFile& ini, const QString& section) const;

    void prepareNextOpen() const;
    void prepareNow() const;

    QString listPath_;
    mutable PoolFileAhead ahead_;
    mutable bool preparePosted_ = false;
    SetupFile setup_;
    const Clock& clock_;
    RandomSource random_;
};
