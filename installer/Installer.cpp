/*
 * Runs one update from start to end. It takes the installer's single-instance lock and undoes any
 * swap a power cut interrupted. Then it reads and verifies the signed archive, plans and stages
 * its files, stops the running server, swaps the files in and starts the new server. Installation
 * holds the state these steps share: the verified statement, the highest installed release, and
 * whether a server was stopped, which decides whether restoreAfter starts the previous one again.
 * Any failure once the swap has begun goes through FileSwap::rollback before it is rethrown, and
 * RunInstaller turns every exception into exit code 1 with a logged line.
 */
#include "installer/Installer.h"
#include "installer/ArchiveSignature.h"
#include "installer/FileSwap.h"
#include "installer/InstallPlan.h"
#include "installer/InstallerPaths.h"
#include "installer/ReleaseStatement.h"
#include "installer/ServerProcess.h"
#include "installer/StagingFolder.h"
#include "installer/SwapRecovery.h"

#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "common/SingleInstanceLock.h"
#include "common/ZipReader.h"

#include <QDir>

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

void Log(const QString& text)
{
    DebugLog(0, QStringLiteral("cdup : ") + text);
}

// Both arguments must be plain names in the current folder; "a/b", "." and ".." are refused, so
// neither can point outside it.
bool IsBareFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
        && name != QLatin1String("..");
}

long Seconds(std::chrono::milliseconds ms)
{
    // Rounds up to whole seconds: 8000 ms gives 8, 8001 ms gives 9, and 1 ms gives 1.
    return long((ms.count() + 999) / 1000);
}

class Installation {
public:
    Installation(QString folder, QString serverName, QString archiveName, bool rollBack,
                 const InstallerTimings& timings)
        : folder_(std::move(folder)), serverName_(std::move(serverName)), archiveName_(std::move(archiveName)),
          rollBack_(rollBack), timings_(timings) {}

    void run()
    {
        // The archive is verified, planned and staged before the server is stopped, so a bad
        // archive leaves the running server untouched.
        const ZipReader archive = openArchive();
        const InstallPlan plan = PlanInstall(archive, serverName_);
        for (const QString& name : plan.leftOut)
            Log(QStringLiteral("Check_Archive : %1 belongs to the room, left out").arg(name));
        Log(QStringLiteral("Check_Archive : %1, %2 entries").arg(archiveName_).arg(plan.entries.size()));

        StagingFolder staging(folder_);
        staging.fill(archive, plan, serverName_);
        Log(QStringLiteral("Extract : %1").arg(staging.path()));

        stopRunningServer();

        FileSwap swap(folder_);
        try {
            // apply throws at its first failure, and restoreAfter undoes whatever it had moved by
            // then.
            swap.apply(staging, plan);
        } catch (const PellixError& error) {
            restoreAfter(swap, error.message());
            throw PellixError(QStringLiteral("%1; the previous version was put back").arg(error.message()));
        }
        Log(QStringLiteral("Replace : %1 files in place, previous ones in %2").arg(plan.entries.size()).arg(swap.backupFolder()));

        // Success means the new server took the lock. recordInstalled only logs its own failures,
        // so the exit code stays 0 either way.
        const QString problem = startServer(QStringLiteral("new"));
        if (problem.isEmpty())
            return recordInstalled();
        restoreAfter(swap, problem);
        throw PellixError(QStringLiteral("%1; the previous version was put back").arg(problem));
    }

private:
    // The archive is read once: the bytes whose statement was checked are
    // the ones installed.
    ZipReader openArchive()
    {
        QByteArray bytes;
        try {
            // Fills statement_, which checkRelease reads next.
            bytes = ReadSignedArchive(folder_ + QLatin1Char('/') + archiveName_, statement_);
        } catch (const PellixError& error) {
            throw PellixError(QStringLiteral("Unsigned archive %1 refused : %2").arg(archiveName_, error.message()));
        }
        checkRelease();
        try {
            // The reader parses the very bytes whose size and hash were checked.
            return ZipReader(std::move(bytes));
        } catch (const PellixError& error) {
            throw PellixError(QStringLiteral("Unusable archive %1 : %2").arg(archiveName_, error.message()));
        }
    }

    // The statement must be this archive's, and only move forward.
    void checkRelease()
    {
        // For example, server name "cdkeyd" and version "2.4" require the archive name
        // "cdkeyd.2.4.zip", so a statement placed beside another archive is refused.
        if (archiveName_ != serverName_ + QLatin1Char('.') + statement_.version + QLatin1String(".zip"))
            throw PellixError(QStringLiteral("Archive %1 refused : its release statement is for version %2")
                                  .arg(archiveName_, statement_.version));
        // Throws when the record exists but is unreadable, which stops the update.
        highest_ = ReadInstalledRelease(folder_);
        const ReleaseVerdict verdict = JudgeRelease(statement_.release, highest_);
        // With --roll-back, an equal or lower release is accepted. highest_ is still read so that
        // recordInstalled leaves a higher record alone.
        if (rollBack_) {
            Log(QStringLiteral("Check_Release : roll-back by the operator to release %1 (highest installed %2)")
                    .arg(statement_.release).arg(highest_));
            return;
        }
        // An equal release is refused as well as an older one, since only Newer passes.
        if (verdict != ReleaseVerdict::Newer)
            throw PellixError(QStringLiteral("Archive %1 refused : release %2 is not above the installed release %3")
                                  .arg(archiveName_).arg(statement_.release).arg(highest_));
        Log(QStringLiteral("Check_Release : release %1 above %2").arg(statement_.release).arg(highest_));
    }

    void recordInstalled()
    {
        try {
            // The record only rises: rolling back to release 5 with highest 7 leaves 7.
            if (statement_.release > highest_)
                RecordInstalledRelease(folder_, statement_.release);
            // The marker holds the installed version text and a line end.
            WriteFileAtomically(folder_ + QLatin1Char('/') + QLatin1String(InstalledMarkerFileName),
                                statement_.version.toLatin1() + '\n');
        } catch (const PellixError& error) {
            // The new server runs; the record stays at the older number, which
            // only lets the same release be offered once more.
            Log(QStringLiteral("Record_Release : ") + error.message());
        }
    }

    void stopRunningServer()
    {
        // 0 means no server is running. If StopServer fails, the folder still holds the old
        // release, because the swap has not begun.
        const pid_t pid = RunningServerPid();
        if (pid == 0) {
            Log(QStringLiteral("Stop_Server : no server running"));
            return;
        }
        Log(QStringLiteral("Stop_Server : PID %1").arg(pid));
        if (!StopServer(pid, timings_.stopBound))
            throw PellixError(QStringLiteral("The server (PID %1) did not stop within %2 s; nothing was changed")
                                  .arg(pid).arg(Seconds(timings_.stopBound)));
        // Remembered so that restoreAfter restarts the previous server only when one was running
        // before.
        serverWasRunning_ = true;
        Log(QStringLiteral("Stop_Server : PID %1 ended").arg(pid));
    }

    // Empty text when the server in the folder now holds the lock, else why not.
    QString startServer(const QString& which)
    {
        pid_t child = 0;
        try {
            // A failed start is returned as text like the other outcomes, so the caller rolls back
            // in every case.
            child = StartServerDetached(folder_, serverName_);
        } catch (const PellixError& error) {
            return error.message();
        }
        Log(QStringLiteral("Start_Server : %1 version, PID %2").arg(which).arg(child));
        switch (WaitForServerLock(child, timings_.startBound)) {
        case StartOutcome::TookLock:
            Log(QStringLiteral("Start_Server : PID %1 is serving").arg(child));
            return {};
        case StartOutcome::Ended:
            return QStringLiteral("The %1 server (PID %2) ended at start").arg(which).arg(child);
        case StartOutcome::TimedOut:
            // A child that has not taken the lock in time is ended so that it cannot take the lock
            // later, after the rollback.
            EndChild(child);
            return QStringLiteral("The %1 server (PID %2) did not take the lock within %3 s")
                .arg(which).arg(child).arg(Seconds(timings_.startBound));
        }
        // Reached only when the outcome is outside the three listed.
        return {};
    }

    void restoreAfter(FileSwap& swap, const QString& problem)
    {
        Log(QStringLiteral("Rollback : %1").arg(problem));
        // Leftover problems are logged, not thrown; the caller throws its own error afterwards.
        const QStringList left = swap.rollback();
        for (const QString& item : left)
            Log(QStringLiteral("Rollback : unable to put back %1").arg(item));
        if (!serverWasRunning_)
            return;
        const QString again = startServer(QStringLiteral("previous"));
        if (!again.isEmpty())
            Log(QStringLiteral("Rollback : %1").arg(again));
    }

    QString folder_;
    QString serverName_;
    QString archiveName_;
    bool rollBack_ = false;
    InstallerTimings timings_;
    ReleaseStatement statement_;
    quint64 highest_ = 0;
    bool serverWasRunning_ = false;
};

} // namespace

int RunInstaller(const QStringList& given, const InstallerTimings& timings)
{
    Log(given.join(QLatin1Char(' ')));
    QStringList arguments = given;
    // --roll-back is recognised only as the first argument.
    const bool rollBack = !arguments.isEmpty() && arguments.first() == QLatin1String(RollBackSwitch);
    if (rollBack)
        arguments.removeFirst();
    if (arguments.size() != 2 || !IsBareFileName(arguments[0]) || !IsBareFileName(arguments[1])) {
        Log(QStringLiteral("usage: cdup <server file name> <archive file name>, run in the server's folder (cdup --roll-back ... for the operator's roll-back)"));
        return kExitUsage;
    }
    SingleInstanceLock lock(QLatin1String(InstallerLockName), LockFolder());
    // The two failures are told apart: a non-empty refusal is logged as given, otherwise another
    // installer holds the lock and its PID is named.
    if (!lock.acquired() && !lock.refusal().isEmpty()) {
        Log(QStringLiteral("failed : ") + lock.refusal());
        return kExitFailed;
    }
    if (!lock.acquired()) {
        Log(QStringLiteral("failed : another update installer is running (PID %1)")
                .arg(SingleInstanceLock::holderPid(lock.filePath())));
        return kExitFailed;
    }
    try {
        // A swap a power cut interrupted is undone before anything else.
        for (const QString& line : RecoverInterruptedSwap(QDir::currentPath()))
            Log(QStringLiteral("Recover : ") + line);
        Installation(QDir::currentPath(), arguments[0], arguments[1], rollBack, timings).run();
    } catch (const std::exception& error) {
        Log(QStringLiteral("failed : ") + ErrorMessage(error));
        return kExitFailed;
    }
    Log(QStringLiteral("done : %1 updated from %2").arg(arguments[0], arguments[1]));
    return 0;
}
