#pragma once

#include "pool/PoolStore.h"

// The pool of a room whose pool settings cannot run: every request gets
// nothing and every edit is refused with the reason, until cdset.ini is
// mended and the server started again. A room meant for the chain's shared
// pool must never fall back to leasing from an old List.ini of its own.
class UnavailablePoolStore final : public PoolStore {
    Q_OBJECT
public:
    explicit UnavailablePoolStore(QString reason, QObject* parent = nullptr)
        : PoolStore(parent), reason_(std::move(reason)) {}

    KeyPairOutcome leaseKeyPairUpTo(const QString&, KeyPairGame, int) override { return {}; }
    std::optional<AccountLease> leaseAccount(const QString&, const QString&) override { return std::nullopt; }
    void releaseClient(const QString&, LeaseReason) override {}
    void timeOutSweep() override {}
    std::optional<QString> exportPool() override { return std::nullopt; }

    bool exists() const override { return false; }
    CdkeyRows cdkeyRows(const QString&) override { return {}; }
    std::vector<AccountRow> accountRows(const QString&) override { return {}; }
    void setCdkeyEnabled(const QString&, const QString&, bool) override { refuse(); }
    SavedLines saveCdkeyLines(const QString&, const QStringList&, const std::vector<CdkeyRow>&) override { refuse(); }
    QString addAccount(const QString&, const QString&, const QString&, uint32_t) override { refuse(); }
    void deleteCdkeys(const QString&, const QStringList&) override { refuse(); }
    void deleteAccounts(const QString&, const QStringList&) override { refuse(); }
    void releaseCdkey(const QString&) override { refuse(); }
    void releaseAccount(const QString&, const QString&) override { refuse(); }

    StoreStatus status() const override { return {false, QStringLiteral("pool settings invalid"), reason_, true}; }

private:
    [[noreturn]] void refuse() const;
    QString reason_;
};
