/*
 * Decides whether a downloaded update archive may replace the running server and hands it to the
 * installer. CheckListedRelease verifies the listing's signed statement and stores it beside the
 * archive; ExpectSignedArchive turns that stored statement into download limits;
 * handleDownloadStatus reacts to the download thread's messages and, on completion, calls
 * RunInstallerHandOff, which checks the archive against the statement before writing and starting
 * the installer. RemoveArchiveAndStatement clears all three files whenever an archive is refused
 * or abandoned.
 */
#include "update/SelfUpdate.h"

#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "common/SingleInstanceLock.h"
#include "common/Delay.h"
#include "installer/ArchiveSignature.h"
#include "installer/InstallerPaths.h"
#include "installer/UpdatePayload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <nlohmann/json.hpp>

namespace {

// The PlainDownload route runs on the main thread, DownloadThread on the download thread.
void Pause(HandOffRoute route, uint32_t ms)
{
    // The main thread keeps serving its timers meanwhile; the download
    // thread has nothing else to do.
    if (route == HandOffRoute::PlainDownload)
        Delay(ms);
    else
        QThread::msleep(ms);
}

QString Refused(const QString& archiveName, const QString& reason)
{
    return QStringLiteral("Update archive %1 refused, the running version stays : %2").arg(archiveName, reason);
}

// Only what the room's publisher signed may replace the running server;
// anything else is refused here, before the installer is even written.
void CheckArchive(const SelfUpdateContext& context, const QString& archivePath)
{
    // The first two checks throw a plain PellixError and remove nothing; only failures inside the
    // try become an UpdateRefusal.
    const QFileInfo archive(archivePath);
    if (QDir(archive.absolutePath()) != QDir(context.exePath))
        throw PellixError(QStringLiteral("Update archive %1 is not in %2").arg(archivePath, context.exePath));
    if (!archive.isFile())
        throw PellixError(QStringLiteral("Update archive %1 does not exist").arg(archivePath));
    try {
        const ReleaseStatement statement = ReadSignedStatement(archivePath);
        if (archive.fileName() != context.serverFileName + QLatin1Char('.') + statement.version + QLatin1String(".zip"))
            throw PellixError(QStringLiteral("its release statement is for version %1").arg(statement.version));
        // The size is compared with the statement; the SHA-256 is not read here.
        if (archive.size() != statement.size)
            throw PellixError(QStringLiteral("it has %1 bytes, its release statement says %2")
                                  .arg(archive.size()).arg(statement.size));
    } catch (const PellixError& error) {
        // Archive, statement and signature are removed together before the refusal is raised.
        RemoveArchiveAndStatement(archivePath);
        throw UpdateRefusal(Refused(archive.fileName(), error.message()));
    }
}

QByteArray DecodeBase64(const QString& text)
{
    // With AbortOnBase64DecodingErrors any bad character yields an empty array, which the caller's
    // size checks then reject.
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

void CheckNoInstallerRunning()
{
    // A non-zero holder PID means an earlier installer still holds its lock.
    if (const long pid = SingleInstanceLock::holderPid(InstallerLockFile()))
        throw PellixError(QStringLiteral("An update installer is still running (PID %1)").arg(pid));
}

} // namespace

bool StartInstallerDetached(const QString& program, const QStringList& arguments, const QString& workFolder)
{
    return QProcess::startDetached(program, arguments, workFolder);
}

void RunInstallerHandOff(const SelfUpdateContext& context, const QString& archivePath, HandOffRoute route)
{
    CheckArchive(context, archivePath);
    CheckNoInstallerRunning();

    // exePath ends with a separator, so the installer lands beside the server.
    const QString installer = context.exePath + QLatin1String(InstallerFileName);
    QFile::remove(installer);   // a failed delete is ignored: the write below replaces it
    Pause(route, 100);
    WriteFileAtomically(installer, UpdateInstallerResource());
    // Mode 0755: the detached installer must be executable by owner, group and others.
    if (!QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        throw PellixError(QStringLiteral("Unable to make %1 executable").arg(installer));
    Pause(route, 100);

    const QString archiveName = QFileInfo(archivePath).fileName();
    const QString parameters = QStringLiteral("%1 %2").arg(context.serverFileName, archiveName);
    // The argument line is logged only on the main-thread route.
    if (route == HandOffRoute::PlainDownload)
        DebugLogRaw(parameters);
    // A start that fails is only logged, not thrown: the server goes on and the next run tries
    // again.
    if (!context.start(installer, {context.serverFileName, archiveName}, context.exePath))
        DebugLog(0, QStringLiteral("RunInstallerHandOff : unable to start %1").arg(installer));
}

ListedRelease CheckListedRelease(const SelfUpdateContext& context, const QString& siteCode, const QString& version,
                                 const QString& archiveName, const QString& statement, const QString& signature)
{
    const QByteArray signatureBytes = DecodeBase64(signature);
    const QByteArray statementBytes = DecodeBase64(statement);
    // The raw statement text is limited to twice MaxStatementBytes; an empty signature, a
    // signature of the wrong length or an empty statement refuses before any verification.
    if (signature.isEmpty() || signatureBytes.size() != SignatureSize || statementBytes.isEmpty()
        || statement.size() > MaxStatementBytes * 2)
        throw UpdateRefusal(QStringLiteral("The download listing gives no valid signed release statement for %1; "
                                           "update refused, the running version stays").arg(archiveName));
    ListedRelease listed;
    try {
        listed.statement = VerifyReleaseStatement(statementBytes, signatureBytes);
        if (listed.statement.site != siteCode)
            throw PellixError(QStringLiteral("its release statement is for site %1").arg(listed.statement.site));
        if (listed.statement.version != version)
            throw PellixError(QStringLiteral("its release statement is for version %1").arg(listed.statement.version));
        const quint64 highest = ReadInstalledRelease(context.exePath);
        // Only Older throws; Newer stores the statement and signature below, and any other verdict
        // returns without writing.
        listed.verdict = JudgeRelease(listed.statement.release, highest);
        if (listed.verdict == ReleaseVerdict::Older)
            throw PellixError(QStringLiteral("release %1 is older than the installed release %2")
                                  .arg(listed.statement.release).arg(highest));
    } catch (const PellixError& error) {
        throw UpdateRefusal(Refused(archiveName, error.message()));
    }
    if (listed.verdict == ReleaseVerdict::Newer) {
        WriteFileAtomically(context.exePath + archiveName + QLatin1String(StatementSuffix), statementBytes);
        WriteFileAtomically(context.exePath + archiveName + QLatin1String(SignatureSuffix), signatureBytes);
    }
    return listed;
}

DownloadSettings ExpectSignedArchive(DownloadSettings settings, const QString& archivePath)
{
    try {
        const ReleaseStatement statement = ReadSignedStatement(archivePath);
        settings.expectedBytes = statement.size;
        settings.expectedSha256 = statement.sha256;
    } catch (const PellixError&) {
        // Not listed with a statement: the hand-off refuses whatever arrives.
    }
    return settings;
}

void RemoveArchiveAndStatement(const QString& archivePath)
{
    // The empty suffix removes the archive itself.
    for (const char* suffix : {"", StatementSuffix, SignatureSuffix})
        QFile::remove(archivePath + QLatin1String(suffix));
}

void handleDownloadStatus(const SelfUpdateContext& context, const QString& Status_,
                          const std::function<void(const QString& reason)>& refused)
{
    // Parsing without exceptions yields a discarded value for bad JSON, which is_object rejects.
    const auto status = nlohmann::json::parse(Status_.toStdString(), nullptr, false);
    if (!status.is_object())
        return;
    // A member that is missing or not a string reads as an empty QString.
    const auto text = [&status](const char* member) {
        const auto value = status.find(member);
        return value != status.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
    };
    const QString command = text("command");
    const QString archivePath = text("file");
    if (command == QLatin1String("download_error")) {
        const QString reason = text("error");
        const auto flag = status.find("refused");
        // Both branches remove the files; the refused flag only chooses the log line and whether
        // the callback hears it.
        if (flag != status.end() && flag->is_boolean() && flag->get<bool>()) {
            RemoveArchiveAndStatement(archivePath);
            const QString line = Refused(QFileInfo(archivePath).fileName(), reason);
            DebugLog(0, QStringLiteral("Do_OnGoogleDrive_DownLoadStatus : ") + line);
            if (refused)
                refused(line);
        } else {
            RemoveArchiveAndStatement(archivePath);   // the next run fetches the statement again
            DebugLog(0, QStringLiteral("Do_OnGoogleDrive_DownLoadStatus : download of %1 abandoned, retried next run : %2")
                            .arg(QFileInfo(archivePath).fileName(), reason));
        }
        return;
    }
    if (command != QLatin1String("download_complete"))
        return;
    try {
        // UpdateRefusal reaches the callback; any other error, such as an installer still running,
        // is only logged.
        RunInstallerHandOff(context, archivePath, HandOffRoute::DownloadThread);
    } catch (const UpdateRefusal& refusal) {
        DebugLog(0, QStringLiteral("Do_OnGoogleDrive_DownLoadStatus : ") + refusal.message());
        if (refused)
            refused(refusal.message());
    } catch (const std::exception& error) {
        DebugLog(0, QStringLiteral("Do_OnGoogleDrive_DownLoadStatus : ") + ErrorMessage(error));
    }
}
