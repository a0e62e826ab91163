#include "update/SelfUpdate.h"

#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "common/SingleInstanceLock.h"
#include "common/ZipReader.h"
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

void Pause(HandOffRoute route, uint32_t ms)
{
    // The main thread keeps serving its timers meanwhile; the download
    // thread has nothing else to do.
    if (route == HandOffRoute::PlainDownload)
        Delay(ms);
    else
        QThread::msleep(ms);
}

// The installer refuses anything but a complete archive in the server's
// folder; checking here keeps a cut or damaged download from stopping
// nothing but costing a server restart attempt.
void CheckArchive(const SelfUpdateContext& context, const QString& archivePath)
{
    const QFileInfo archive(archivePath);
    if (QDir(archive.absolutePath()) != QDir(context.exePath))
        throw PellixError(QStringLiteral("Update archive %1 is not in %2").arg(archivePath, context.exePath));
    if (!archive.isFile())
        throw PellixError(QStringLiteral("Update archive %1 does not exist").arg(archivePath));
    // Only what the room's publisher signed may replace the running server;
    // anything else is refused here, before the installer is even written.
    QByteArray bytes;
    try {
        bytes = ReadSignedArchive(archivePath);
    } catch (const PellixError& error) {
        throw PellixError(QStringLiteral("Update archive %1 refused, the running version stays : %2")
                              .arg(archive.fileName(), error.message()));
    }
    try {
        const ZipReader reader(std::move(bytes));
        for (const ZipEntry& entry : reader.entries())
            if (!entry.isDirectory())
                reader.read(entry);   // size and CRC-32 of every entry
        if (!reader.find(context.serverFileName))
            throw PellixError(QStringLiteral("it does not hold %1").arg(context.serverFileName));
    } catch (const PellixError& error) {
        throw PellixError(QStringLiteral("Update archive %1 is not usable : %2").arg(archivePath, error.message()));
    }
}

void CheckNoInstallerRunning()
{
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

    const QString installer = context.exePath + QLatin1String(InstallerFileName);
    QFile::remove(installer);   // a failed delete is ignored: the write below replaces it
    Pause(route, 100);
    WriteFileAtomically(installer, UpdateInstallerResource());
    if (!QFile::setPermissions(installer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther))
        throw PellixError(QStringLiteral("Unable to make %1 executable").arg(installer));
    Pause(route, 100);

    const QString archiveName = QFileInfo(archivePath).fileName();
    const QString parameters = QStringLiteral("%1 %2").arg(context.serverFileName, archiveName);
    if (route == HandOffRoute::PlainDownload)
        DebugLogRaw(parameters);
    if (!context.start(installer, {context.serverFileName, archiveName}, context.exePath))
        DebugLog(0, QStringLiteral("RunInstallerHandOff : unable to start %1").arg(installer));
}

void KeepListedSignature(const SelfUpdateContext& context, const QString& archiveName, const QString& signature)
{
    const auto decoded = QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (signature.isEmpty() || !decoded || decoded.decoded.size() != SignatureSize)
        throw PellixError(QStringLiteral("The download listing gives no valid signature for %1; update refused, "
                                         "the running version stays").arg(archiveName));
    WriteFileAtomically(context.exePath + archiveName + QLatin1String(SignatureSuffix), decoded.decoded);
}

void handleDownloadStatus(const SelfUpdateContext& context, const QString& Status_)
{
    const auto status = nlohmann::json::parse(Status_.toStdString(), nullptr, false);
    if (!status.is_object())
        return;
    const auto command = status.find("command");
    if (command == status.end() || !command->is_string() || command->get<std::string>() != "download_complete")
        return;
    const auto file = status.find("file");
    const QString archivePath = file != status.end() && file->is_string()
        ? QString::fromStdString(file->get<std::string>()) : QString();
    try {
        RunInstallerHandOff(context, archivePath, HandOffRoute::DownloadThread);
    } catch (const std::exception& error) {
        DebugLog(0, QStringLiteral("Do_OnGoogleDrive_DownLoadStatus : ") + ErrorMessage(error));
    }
}
