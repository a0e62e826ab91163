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
    static bool isValidKeyLine(const QString& GameType_, const QString& CdKey_);

    // True when no lease is recorded for the key's entry name.
    bool isKeyLeased(const PoolFile& file, const QString& cdkey_) const;

    // True when no entry of CdList is both flagged "1" and free.
    bool isEveryPairLeased(const QString& name_, const PoolFile& CDKeyIni, const QStringList& CdList) const;

    // The plain text of one usable key of pool name_ (flagged, free, of a
    // valid form), random or first-free per "random_key"; the empty text when
    // there is none or List.ini does not exist. Records nothing. Entries that
    // are not valid scrambled forms are skipped with a debug line.
    QString leaseKeyPair(PoolFile& file, const QString& name_);

    // Leases the key (entry name cdkey_) to ip_ and makes it the only entry
    // of "<name_>_LastUseCdkey". Nothing without List.ini.
    void recordKeyLease(PoolFile& file, const QString& name_, const QString& cdkey_, const QString& ip_);

    // Removes every "UseCdkey" lease whose value is exactly ip_; true when
    // something was removed.
    bool releaseKeyPair(PoolFile& file, const QString& ip_);

    // releaseKeyPair; asks for a key list refresh when something was removed.
    void releaseKeysOf(PoolFile& file, const QString& ip_);

    // The lessee of the key, or the empty text.
    QString keyLessee(const PoolFile& file, const QString& cdkey_) const;

    // ---- auto-login accounts ---------------------------------------------
    // True when the account entry id_ of game name_ is free.
    bool isAccountLeased(const PoolFile& file, const QString& name_, const QString& id_) const;

    // The first free account of game name_ in file order: plain ID, plain
    // password and the unique number of its entry name (empty when the name
    // has no "_"). False (outputs untouched) when none is free or List.ini
    // does not exist. Records nothing. Entries that are not valid scrambled
    // forms are skipped with a debug line.
    bool leaseAccount(PoolFile& file, const QString& name_, QString& id_, QString& pass_, QString& uniq_num_);

    // Releases everything ip_ holds (releaseAccountsOf), then leases account entry
    // id_ of game name_ to ip_ and stamps ip_ in "ID_UseTime" with the local
    // time. Nothing without List.ini.
    void recordAccountLease(PoolFile& file, const QString& name_, const QString& id_, const QString& ip_);

    // The release sweep of one client: removes ip_'s leases from "UseCdkey"
    // and from every account lease section ("Use" + an existing pool), and
    // its "ID_UseTime" entry. Pools and last-use sections are never touched.
    // True when a lease was removed (the time stamp alone does not count).
    bool releaseAccount(PoolFile& file, const QString& ip_);

    // releaseAccount; asks for an account list refresh when it removed
    // something.
    void releaseAccountsOf(PoolFile& file, const QString& ip_);

    // The lessee of the account, or the empty text.
    QString accountLessee(const PoolFile& file, const QString& name_, const QString& id_) const;

    // ---- time-outs --------------------------------------------------------
    // Removes every lease of ip_ (CD keys and accounts); leaves its time
    // stamp, the pools and the last-use sections alone.
    void releaseLeasesOf(PoolFile& CDKeyIni_, const QString& ip_);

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
    void releaseKeysOf(const QString& ip_);
    void releaseAccountsOf(const QString& ip_);

signals:
    // A commit touched these lists of List.ini (once per commit).
    void changed(PoolLists lists);

private:
    uint32_t drawIndex(uint32_t bound);
    bool isLeaseSection(const IniFile& ini, const QString& section) const;

    void prepareNextOpen() const;

    QString listPath_;
    mutable PoolFileAhead ahead_;
    mutable bool preparePosted_ = false;
    SetupFile setup_;
    const Clock& clock_;
    RandomSource random_;
};
