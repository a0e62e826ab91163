#pragma once

#include "common/IniFile.h"
#include "pool/LeaseEvent.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

// One operation's view of List.ini: the file is loaded once when the
// PoolFile is made, every read and change of the operation goes to this
// copy in memory, and at most one crash-safe commit writes it back. A request
// that calls several pool operations (a pair lease, a sweep before a lease)
// passes the same PoolFile to all of them, so it is still one load and one
// commit.
//
// It also carries the list refreshes the operations asked for and the leases
// they began and ended; both are reported only after the commit succeeded,
// so the views and the history see what is really on disk.
class PoolFile {
public:
    explicit PoolFile(const QString& path);   // loads; a missing file reads as empty
    explicit PoolFile(IniFile loaded);        // a file loaded already

    PoolFile(PoolFile&&) = default;
    PoolFile& operator=(PoolFile&&) = default;
    PoolFile(const PoolFile&) = delete;
    PoolFile& operator=(const PoolFile&) = delete;

    const QString& path() const { return ini_.path(); }

    // The file existed when it was loaded. Pool and lease operations do
    // nothing without it; only the operator's first edit creates it.
    bool exists() const { return exists_; }

    IniFile& ini() { return ini_; }
    const IniFile& ini() const { return ini_; }

    bool isModified() const { return ini_.isModified(); }
    bool isCommitted() const { return committed_; }

    // Writes the changes (temporary file, flush, rename) when there are any.
    // Throws PellixError("Unable to write to <path>"); the file on disk is
    // then exactly as it was before the operation. After a successful commit
    // the PoolFile is spent: a second commit does nothing.
    void commit();
    // Which load of PoolFileAhead this is (0: none of its own).
    quint64 loadNumber() const { return loadNumber_; }
    void setLoadNumber(quint64 number) { loadNumber_ = number; }

    // The bytes the commit wrote; nothing when it wrote none.
    const std::optional<QByteArray>& writtenBytes() const { return written_; }

    // Refreshes the operation wants once the change is on disk. Each request
    // stands for one refill of the list view (reloadKeyList/reloadAccountList).
    void requestCdkeyListRefresh() { ++cdkeyRefreshes_; }
    void requestAutoLoginListRefresh() { ++autoLoginRefreshes_; }
    int pendingCdkeyListRefreshes() const { return cdkeyRefreshes_; }
    int pendingAutoLoginListRefreshes() const { return autoLoginRefreshes_; }
    void clearPendingRefreshes() { cdkeyRefreshes_ = autoLoginRefreshes_ = 0; }

    // A lease begun or ended by the operation, in the order it happened.
    struct LeaseChange {
        LeaseAction action;
        LeaseReason reason;
        QString ip;
        QString pool;    // game identifier
        QString plain;   // key or account ID in clear; empty when the entry name is not a valid form
    };
    // The reason given to the releases noted from now on (default: the operator's hand).
    void setReleaseReason(LeaseReason reason) { releaseReason_ = reason; }
    // Leases always come from a request.
    void noteLease(const QString& pool, const QString& entryName, const QString& ip);
    // leaseSection is "UseCdkey" or "Use" + an account pool.
    void noteRelease(const QString& leaseSection, const QString& entryName, const QString& ip);
    const std::vector<LeaseChange>& leaseChanges() const { return changes_; }
    std::vector<LeaseChange> takeLeaseChanges() { return std::exchange(changes_, {}); }

private:
    IniFile ini_;
    bool exists_ = false;
    bool committed_ = false;
    std::optional<QByteArray> written_;
    quint64 loadNumber_ = 0;
    int cdkeyRefreshes_ = 0;
    int autoLoginRefreshes_ = 0;
    LeaseReason releaseReason_ = LeaseReason::Operator;
    std::vector<LeaseChange> changes_;
};
