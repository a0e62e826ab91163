#pragma once

#include "pool/KeyPool.h"
#include "pool/PoolStore.h"

#include <optional>

class Clock;

// A single room's pool in List.ini beside the executable: every call loads
// the file once, changes it in memory and commits it once (temporary file,
// flush, rename), so a request happens whole or not at all. In a batch the
// requests share one load and one commit. Nothing of the
// file is kept between calls; a hand edit applies to the next request.
class IniPoolStore final : public PoolStore {
    Q_OBJECT
public:
    IniPoolStore(QString listPath, SetupFile setup, const Clock& clock, QObject* parent = nullptr);

    // The operations below the seam, for tests and the benchmark.
    KeyPool& keyPool() { return pool_; }
    const QString& listPath() const { return pool_.listPath(); }

    KeyPairOutcome leaseKeyPairUpTo(const QString& ip, KeyPairGame game, int maxPairs) override;
    std::optional<AccountLease> leaseAccount(const QString& ip, const QString& game) override;
    void releaseClient(const QString& ip, LeaseReason reason) override;
    void timeOutSweep() override;
    std::optional<QString> exportPool() override;

    bool exists() const override;
    CdkeyRows cdkeyRows(const QString& section) override;
    std::vector<AccountRow> accountRows(const QString& section) override;
    bool hasAccountSection(const QString& section) override;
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
    bool isAvailable() const override { return true; }

    bool beginBatch() override;
    void commitBatch() override;

private:
    // Load, change, commit; then the refreshes and the lease events.
    template <class F>
    auto transact(F&& change);
    void reportLeaseChanges(PoolFile& file);

    // The open batch's file, loaded by its first request.
    PoolFile& batchFile();

    KeyPool pool_;
    const Clock& clock_;
    bool batching_ = false;
    std::optional<PoolFile> batch_;
};
