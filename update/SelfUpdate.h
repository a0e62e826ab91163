#pragma once

#include "common/PellixError.h"
#include "installer/ReleaseStatement.h"
#include "update/HttpDownload.h"

#include <QString>
#include <QStringList>
#include <functional>

// An update turned down because of what the distribution side sent (a
// statement that is unsigned, another room's, older than what is installed,
// or an archive that does not match it): the running version stays.
class UpdateRefusal : public PellixError {
public:
    using PellixError::PellixError;
};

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
// Throws UpdateRefusal (and removes the archive) when it is not in exePath
// with a verified release statement of its size beside it, PellixError when
// an installer started earlier still runs; it then writes and starts nothing.
// The archive is not read here: its SHA-256 was checked as it arrived, and
// the installer checks everything again on the bytes it installs.
void RunInstallerHandOff(const SelfUpdateContext& context, const QString& archivePath, HandOffRoute route);

// What the listing element says of the release it offers, checked.
struct ListedRelease {
    ReleaseVerdict verdict = ReleaseVerdict::Older;
    ReleaseStatement statement;
};

// Checks the listing's release statement for `archiveName` (base64 texts of
// the statement and of its signature): signed by the built-in key, for
// `siteCode` and `version`, and judged against the highest release installed
// beside the server. For a newer release it keeps the statement and its
// signature as exePath + archiveName + ".statement" / ".sig", where the
// download, the hand-off and the installer look for them. Throws
// UpdateRefusal, writing nothing, otherwise; an already installed release is
// no refusal (its verdict says so) and writes nothing either.
ListedRelease CheckListedRelease(const SelfUpdateContext& context, const QString& siteCode, const QString& version,
                                 const QString& archiveName, const QString& statement, const QString& signature);

// The download limits of the archive at `archivePath`: its size and SHA-256
// from the verified statement beside it. Without a usable statement the
// settings stay as they are (the hand-off refuses such an archive).
DownloadSettings ExpectSignedArchive(DownloadSettings settings, const QString& archivePath);

// Removes an archive that was refused or not completed, with its statement
// and signature, at once: nothing of it stays in the folder.
void RemoveArchiveAndStatement(const QString& archivePath);

// The receiver of the download thread's status messages, on that thread: a
// "download_complete" message hands over for its "file"; a "download_error"
// is logged as one line. A hand-off that cannot go ahead is logged; the
// next update run tries again. `refused` (may be empty) is told the reason
// of a refusal, on this thread.
void handleDownloadStatus(const SelfUpdateContext& context, const QString& Status_,
                          const std::function<void(const QString& reason)>& refused = {});
