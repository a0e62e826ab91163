#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Starts a program detached (own session, not waited for) with arguments in
// a working folder; false when it could not be started.
using InstallerStarter = std::function<bool(const QString& program, const QStringList& arguments,
                                            const QString& workFolder)>;
bool StartInstallerDetached(const QString& program, const QStringList& arguments, const QString& workFolder);

// What the hand-off needs of the running server. Read-only, so the download
// thread may use it while the main thread goes on.
struct SelfUpdateContext {
    QString exePath;          // the server's folder, with a trailing separator
    QString serverFileName;   // the running executable's file name, without folder
    InstallerStarter start = StartInstallerDetached;
};

// The installer's file beside the server.
inline constexpr char InstallerFileName[] = "cdup";

enum class HandOffRoute { PlainDownload, DownloadThread };

// Hands over to the update installer for the archive at `archivePath`: writes
// the resource "UPDATE" as exePath + "cdup" and starts it detached in exePath
// with the server's and the archive's file names. The server goes on running.
// Throws PellixError, writing and starting nothing, when the archive is not
// a complete ZIP archive in exePath or an installer started earlier still runs.
void RunInstallerHandOff(const SelfUpdateContext& context, const QString& archivePath, HandOffRoute route);

// Keeps the signature the listing gives for `archiveName` (base64 text) as
// exePath + archiveName + ".sig", where the hand-off and the installer look
// for it. Throws PellixError, writing nothing, when there is none or it is
// not 64 bytes of base64: the update is refused before anything downloads.
void KeepListedSignature(const SelfUpdateContext& context, const QString& archiveName, const QString& signature);

// The receiver of the download thread's status messages, on that thread: a
// "download_complete" message hands over for its "file"; anything else is
// ignored. A hand-off that cannot go ahead is logged; the next update run
// tries again.
void handleDownloadStatus(const SelfUpdateContext& context, const QString& Status_);
