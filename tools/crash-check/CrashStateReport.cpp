/*
 * Builds the one-line JSON report that a crash check reads after cutting a workload short. It
 * first runs the swap recovery a restart would run, then hashes the folder's files and reads
 * cdset.ini's three settings. Next it loads List.ini into an IniPoolStore to list each pool's
 * entries and holders, asks for leases for three new addresses, and reads back every history day.
 * A failed recovery, or a List.ini the store cannot load, is written into the report under its key
 * instead of ending it. Files are hashed before the store is opened and asked for leases.
 */
#include "tools/crash-check/CrashStateReport.h"
#include "common/PellixError.h"
#include "history/HistoryFiles.h"
#include "history/HistoryRecord.h"
#include "installer/SwapRecovery.h"
#include "pool/IniPoolStore.h"
#include "settings/SetupFile.h"
#include "tools/crash-check/CrashClock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The key-pair sections; the account section is read separately below.
const char* const keySections[] = {"Diablo2", "Diablo2_Exp", "WarCraft3", "WarCraft3_Exp"};

// The pool as the store reads it: entries per section and who holds what.
QJsonObject describePool(PoolStore& store)
{
    QJsonObject counts;
    QJsonArray held;
    for (const char* section : keySections) {
        const CdkeyRows rows = store.cdkeyRows(QLatin1String(section));
        // entryCount is taken as the store counts it; held rows are recorded as [section, key,
        // address].
        counts[QLatin1String(section)] = rows.entryCount;
        for (const CdkeyRow& row : rows.rows)
            if (!row.leaseIp.isEmpty())
                held.append(QJsonArray{QLatin1String(section), row.key, row.leaseIp});
    }
    const std::vector<AccountRow> accounts = store.accountRows(QStringLiteral("Steam"));
    // Accounts are counted by the rows returned.
    counts[QStringLiteral("Steam")] = int(accounts.size());
    for (const AccountRow& row : accounts)
        if (!row.leaseIp.isEmpty())
            held.append(QJsonArray{QStringLiteral("Steam"), row.id, row.leaseIp});
    return {{"counts", counts}, {"held", held}};
}

// What new PCs are given once the server is back: none of it may be a
// lease another PC was told it holds.
QJsonArray serveNext(PoolStore& store)
{
    QJsonArray given;
    for (int i = 1; i <= 3; ++i) {
        const QString ip = QStringLiteral("10.9.0.%1").arg(i);
        if (const auto account = store.leaseAccount(ip, QStringLiteral("Steam")))
            given.append(QJsonArray{QStringLiteral("Steam"), account->id, ip});
        const bool d2 = i != 3;
        if (const auto pair = store.leaseKeyPair(ip, d2 ? KeyPairGame::Diablo2 : KeyPairGame::WarCraft3)) {
            const QString game = d2 ? QStringLiteral("Diablo2") : QStringLiteral("WarCraft3");
            given.append(QJsonArray{game, pair->base, ip});
            given.append(QJsonArray{game + QStringLiteral("_Exp"), pair->exp, ip});
        }
    }
    return given;
}

QJsonObject describeHistory(const QString& folder)
{
    QJsonObject days;
    // chopped(1) drops the last character of HistoryLine's text, the same cut the workloads make
    // for their marks, so the lines compare directly.
    for (const QDate day : HistoryDays(folder)) {
        const HistoryDay read = ReadHistoryDay(folder, day);
        QJsonArray lines;
        for (const HistoryRecord& record : read.records)
            lines.append(QString::fromUtf8(HistoryLine(record).chopped(1)));
        // skippedLines counts the lines the reader could not read.
        days[HistoryFileName(day)] = QJsonObject{{"records", lines}, {"skipped", read.skippedLines}};
    }
    return days;
}

// The folder's own files after the start's recovery, by their SHA-256.
QJsonObject describeFiles(const QString& folder)
{
    QJsonObject files;
    // Lists only the folder's own files, hidden ones included, so the history subfolder is not
    // hashed. Files ending in .log and files that cannot be opened are skipped.
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(info.filePath());
        if (info.suffix() == QLatin1String("log") || !file.open(QIODevice::ReadOnly))
            continue;
        files[info.fileName()] = QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
    }
    return files;
}

} // namespace

QByteArray DescribeCrashState(const QString& folder)
{
    QJsonObject state;
    // What the next start does first: undo a release swap a cut interrupted.
    try {
        // Runs first, so the files, settings and pool are read as the next start would see them.
        RecoverInterruptedSwap(folder);
    } catch (const PellixError& error) {
        state[QStringLiteral("recovery")] = error.message();
    }
    state[QStringLiteral("files")] = describeFiles(folder);
    const QString listPath = folder + QStringLiteral("/List.ini");
    const QString setupPath = folder + QStringLiteral("/cdset.ini");
    if (QFile::exists(setupPath)) {
        const SetupFile setup(setupPath);
        state[QStringLiteral("setup")] = QJsonArray{setup.randomKeyOrder(), setup.checksLeaseTimeOut(), setup.timeOutHours()};
    }
    if (QFile::exists(listPath)) {
        try {
            // A clock set by hand, so the read does not depend on when the check runs.
            CrashClock clock(QDateTime(QDate(2026, 12, 13), QTime(9, 0, 0)));
            IniPoolStore store(listPath, SetupFile(setupPath), clock);
            QJsonObject pool = describePool(store);
            pool[QStringLiteral("next")] = serveNext(store);
            state[QStringLiteral("pool")] = pool;
        } catch (const PellixError& error) {
            state[QStringLiteral("pool")] = QJsonObject{{"error", error.message()}};
        }
    }
    state[QStringLiteral("history")] = describeHistory(folder + QStringLiteral("/history"));
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}
