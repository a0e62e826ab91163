/*
 * Implements the pool store over the INI pool file through KeyPool. Every operation runs through
 * transact, which opens a PoolFile, applies the change, commits it, emits the lease changes the
 * file recorded, and retires it. Inside a batch begun with beginBatch, changes instead go to one
 * shared PoolFile, opened on first use and committed once by commitBatch. Lease requests pick keys
 * or accounts and record leases, release calls set a LeaseReason before releasing, and the row
 * reads open the file and retire it without committing.
 */
#include "pool/IniPoolStore.h"
#include "common/SafeFile.h"
#include "pool/GameIdentifiers.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "pool/OperatorEdits.h"
#include "pool/PoolExport.h"

#include <QFileInfo>

IniPoolStore::IniPoolStore(QString listPath, SetupFile setup, const Clock& clock, QObject* parent)
    : PoolStore(parent), pool_(std::move(listPath), std::move(setup), clock), clock_(clock)
{
    // KeyPool's changed signal is forwarded as the store's own.
    connect(&pool_, &KeyPool::changed, this, &PoolStore::changed);
}

bool IniPoolStore::beginBatch()
{
    batching_ = true;
    // Nothing is opened yet; batchFile opens the file lazily, so an empty batch commits nothing.
    batch_.reset();
    return true;
}

PoolFile& IniPoolStore::batchFile()
{
    if (!batch_)
        batch_.emplace(pool_.open());
    return *batch_;
}

void IniPoolStore::commitBatch()
{
    // The flag is cleared and the file moved out of batch_ before the commit, so later calls run
    // as single transactions whatever the commit does.
    batching_ = false;
    if (!batch_)
        return;
    PoolFile file = std::move(*batch_);
    batch_.reset();
    // The order matters: lease events are emitted only after the commit, so listeners hear only of
    // changes the file now holds, and then the file goes back to pool_.
    pool_.commit(file);
    reportLeaseChanges(file);
    pool_.retire(std::move(file));
}

template <class F>
auto IniPoolStore::transact(F&& change)
{
    // Inside a batch the change only edits the shared file; the commit and the lease report wait
    // for commitBatch.
    if (batching_)
        return change(batchFile());
    PoolFile file = pool_.open();
    // The void and value-returning branches differ only in keeping the change's result across the
    // commit, report and retire.
    if constexpr (std::is_void_v<decltype(change(file))>) {
        change(file);
        pool_.commit(file);
        reportLeaseChanges(file);
        pool_.retire(std::move(file));
    } else {
        auto result = change(file);
        pool_.commit(file);
        reportLeaseChanges(file);
        pool_.retire(std::move(file));
        return result;
    }
}

void IniPoolStore::reportLeaseChanges(PoolFile& file)
{
    const std::vector<PoolFile::LeaseChange> changes = file.takeLeaseChanges();
    if (changes.empty())
        return;
    // All changes of one commit share a single timestamp taken from the injected clock.
    const QDateTime now = clock_.localNow();
    LeaseEvents events;
    events.reserve(qsizetype(changes.size()));
    for (const PoolFile::LeaseChange& c : changes)
        events.append({now, c.action, c.reason, c.ip, c.pool, c.plain, QString()});
    emit leaseEvents(events);
}

namespace {

// The pairs of the pool ip holds: its leases whose entry the pool lists.
int heldPairs(const IniFile& ini, const QString& baseSection, const QString& ip)
{
    // Counts the UseCdkey entries mapped to ip whose key still exists in the base section; a bool
    // adds 0 or 1. Two leases whose keys were since deleted count as zero.
    int held = 0;
    for (const QString& entry : ini.keyNames(SectionUseCdkey))
        held += ini.readString(SectionUseCdkey, entry) == ip && ini.keyExists(baseSection, entry);
    return held;
}

} // namespace

KeyPairOutcome IniPoolStore::leaseKeyPairUpTo(const QString& ip, KeyPairGame game, int maxPairs)
{
    // Only Diablo II checks its per-ip cap, and a maxPairs of 0 or less means no cap. For example,
    // with maxPairs 1 and one pair held, the call returns a held count of 1 and leases nothing.
    const bool diablo = game == KeyPairGame::Diablo2;
    const QString baseSection = diablo ? GameDiablo2 : GameWarCraft3;
    const QString expSection = diablo ? GameDiablo2Exp : GameWarCraft3Exp;
    return transact([&](PoolFile& file) -> KeyPairOutcome {
        // Warcraft III gives back the pair it holds before it leases one.
        if (diablo && maxPairs > 0) {
            const int held = heldPairs(file.ini(), baseSection, ip);
            if (held >= maxPairs)
                return {std::nullopt, held};
        }
        // The reason is set before any release below, so those releases are reported as relets.
        file.setReleaseReason(LeaseReason::Relet);
        if (!diablo)
            pool_.releaseAccountsOf(file, ip);
        file.requestCdkeyListRefresh();
        const bool random = pool_.setup().randomKeyOrder();
        const std::optional<KeyPool::PickedKey> base = pool_.pickKey(file, baseSection, random);
        if (!base)
            return {};
        const std::optional<KeyPool::PickedKey> exp = pool_.pickKey(file, expSection, random);
        if (!exp)
            return {};   // a lone base key is not leased
        // Both leases are recorded only after both keys were picked, so a failed pick leaves no
        // half pair behind.
        pool_.recordKeyLease(file, baseSection, base->entryName, ip);
        pool_.recordKeyLease(file, expSection, exp->entryName, ip);
        return {KeyPairLease{base->plain, exp->plain}, std::nullopt};
    });
}

std::optional<AccountLease> IniPoolStore::leaseAccount(const QString& ip, const QString& game)
{
    return transact([&](PoolFile& file) -> std::optional<AccountLease> {
        // Any release this lease triggers is reported as a relet; the auto-login list is asked to
        // refresh.
        file.setReleaseReason(LeaseReason::Relet);
        file.requestAutoLoginListRefresh();
        const std::optional<KeyPool::PickedAccount> picked = pool_.pickAccount(file, game);
        if (!picked)
            return std::nullopt;
        DebugLog(0, QStringLiteral("ack_loginid: %1, %2, %3").arg(picked->id, picked->pass, picked->uniqueNumber));
        pool_.recordAccountLease(file, game, picked->entryName, ip);
        return AccountLease{picked->id, picked->pass, picked->uniqueNumber};
    });
}

void IniPoolStore::releaseClient(const QString& ip, LeaseReason reason)
{
    transact([&](PoolFile& file) {
        file.setReleaseReason(reason);
        pool_.releaseKeysOf(file, ip);
        pool_.releaseAccountsOf(file, ip);
    });
}

void IniPoolStore::timeOutSweep()
{
    if (!pool_.setup().checksLeaseTimeOut())
        return;   // nothing to judge: spare the load of List.ini every minute
    transact([&](PoolFile& file) {
        file.setReleaseReason(LeaseReason::TimeOut);
        pool_.releaseTimedOutLeases(file);
    });
}

std::optional<QString> IniPoolStore::exportPool()
{
    // A missing pool file gives no export at all, rather than an empty one.
    if (!QFileInfo::exists(listPath()))
        return std::nullopt;
    // In a batch, with its changes: the reply leaves after their save.
    if (batching_)
        return IniToJson(batchFile().ini());
    return IniToJson(listPath());
}

bool IniPoolStore::exists() const
{
    return QFileInfo::exists(listPath());
}

CdkeyRows IniPoolStore::cdkeyRows(const QString& section)
{
    if (batching_)
        return OperatorEdits::ReadCdkeyRows(batchFile(), section);
    // Given back unchanged: the next request needs no parse of its own.
    PoolFile file = pool_.open();
    CdkeyRows rows = OperatorEdits::ReadCdkeyRows(file, section);
    // Nothing changed, so the file is only handed back and never committed.
    pool_.retire(std::move(file));
    return rows;
}

std::vector<AccountRow> IniPoolStore::accountRows(const QString& section)
{
    if (batching_)
        return OperatorEdits::ReadAccountRows(batchFile(), section);
    PoolFile file = pool_.open();
    std::vector<AccountRow> rows = OperatorEdits::ReadAccountRows(file, section);
    pool_.retire(std::move(file));
    return rows;
}

bool IniPoolStore::hasAccountSection(const QString& section)
{
    // Inside a batch the check sees the batch's uncommitted sections; outside it, the file is
    // freshly opened.
    return (batching_ ? batchFile().ini() : pool_.open().ini()).sectionExists(section);
}

void IniPoolStore::setCdkeyEnabled(const QString& section, const QString& entryName, bool enabled)
{
    transact([&](PoolFile& file) { OperatorEdits::SetCdkeyEnabled(file, section, entryName, enabled); });
}

SavedLines IniPoolStore::saveCdkeyLines(const QString& section, const QStringList& lines,
                                        const std::vector<CdkeyRow>& listed)
{
    // The SavedLines result travels back through transact's value-returning branch.
    return transact([&](PoolFile& file) { return OperatorEdits::SaveCdkeyLines(file, section, lines, listed); });
}

QString IniPoolStore::addAccount(const QString& section, const QString& id, const QString& password,
                                 uint32_t uniqueNumber)
{
    return transact([&](PoolFile& file) { return OperatorEdits::AddAccount(file, section, id, password, uniqueNumber); });
}

void IniPoolStore::deleteCdkeys(const QString& section, const QStringList& entryNames)
{
    transact([&](PoolFile& file) { OperatorEdits::DeleteCdkeys(file, section, entryNames); });
}

void IniPoolStore::deleteAccounts(const QString& section, const QStringList& entryNames)
{
    transact([&](PoolFile& file) { OperatorEdits::DeleteAccounts(file, section, entryNames); });
}

void IniPoolStore::releaseCdkey(const QString& entryName)
{
    transact([&](PoolFile& file) {
        // Operator releases are reported with the Operator reason, not Relet.
        file.setReleaseReason(LeaseReason::Operator);
        OperatorEdits::ReleaseCdkey(file, entryName);
    });
}

void IniPoolStore::releaseAccount(const QString& section, const QString& entryName)
{
    transact([&](PoolFile& file) {
        file.setReleaseReason(LeaseReason::Operator);
        OperatorEdits::ReleaseAccount(file, section, entryName);
    });
}

StoreStatus IniPoolStore::status() const
{
    // The first field is always true here; a warning and its detail, including a chmod command,
    // are added only when other users can read the pool file.
    StoreStatus status{true, QStringLiteral("List.ini"), QStringLiteral("The pool is the file %1.").arg(listPath())};
    if (FileReadableByOthers(listPath())) {
        const QString name = QFileInfo(listPath()).fileName();
        status.warnings << QStringLiteral("%1 권한 경고").arg(name);
        status.warningDetails << QStringLiteral("%1: 이 컴퓨터의 다른 사용자도 읽을 수 있습니다 (chmod 600 %1)").arg(name);
    }
    return status;
}
