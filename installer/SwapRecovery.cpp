/*
 * Undoes a file swap recorded in a journal, and cleans up only once the old release is fully back.
 * UndoRecordedSwap walks the journal's files backwards, restoring kept copies or removing files
 * that had none. It then removes created folders innermost first and flushes every folder it
 * touched. Only when nothing failed does it delete the backup, the staging folders and finally the
 * journal. RecoverInterruptedSwap turns any problem into a PellixError so the journal stays; the
 * server-start variant runs it only while it holds the installer's lock.
 */
#include "installer/SwapRecovery.h"
#include "installer/FileOps.h"
#include "installer/InstallerPaths.h"
#include "installer/SwapJournal.h"

#include "common/PellixError.h"
#include "common/SingleInstanceLock.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool pathExists(const QByteArray& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as present.
    return ::lstat(path.constData(), &st) == 0;
}

QString parentOf(const QString& path)
{
    return path.section(QLatin1Char('/'), 0, -2);
}

} // namespace

QStringList UndoRecordedSwap(const QString& serverFolder, const SwapJournal& journal,
                             const std::function<void()>& afterRename)
{
    const auto full = [&](const QString& relative) { return serverFolder + QLatin1Char('/') + relative; };
    QStringList problems;
    QStringList folders{serverFolder};
    // Walking in reverse swap order undoes the last rename first.
    for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
        const QString target = full(it->target);
        const QByteArray targetName = QFile::encodeName(target);
        bool ok = true;
        if (!it->oldCopy.isEmpty()) {
            // A kept copy that is gone was put back already.
            const QByteArray kept = QFile::encodeName(full(it->oldCopy));
            // rename replaces the target in one step, so the target holds either the new file or
            // the old one, never neither.
            ok = !pathExists(kept) || std::rename(kept.constData(), targetName.constData()) == 0;
        } else {
            // ENOENT counts as done, so repeating this after a cut succeeds.
            ok = ::unlink(targetName.constData()) == 0 || errno == ENOENT;
        }
        if (!ok)
            problems.append(QStringLiteral("%1 : %2").arg(target, SystemErrorText()));
        // Each parent folder is collected once, to be flushed after all renames.
        if (!folders.contains(parentOf(target)))
            folders.append(parentOf(target));
        if (afterRename)
            afterRename();
    }
    // Folders were recorded outermost first, so walking backwards removes inner folders before
    // their parents. A failed rmdir is not added to the problems.
    for (auto it = journal.createdFolders.rbegin(); it != journal.createdFolders.rend(); ++it) {
        ::rmdir(QFile::encodeName(full(*it)).constData());   // only if empty
        if (!folders.contains(parentOf(full(*it))))
            folders.append(parentOf(full(*it)));
    }
    // Flushing the folders makes the renames and removals durable before any cleanup deletes the
    // journal.
    for (const QString& folder : folders) {
        if (!QFileInfo(folder).isDir())
            continue;   // a folder of the swap's own, removed above
        try {
            SyncFolder(folder);
        } catch (const PellixError& error) {
            problems.append(error.message());
        }
    }
    // With any problem, the backup, the staging folders and the journal all stay, so the next
    // start retries from the same journal.
    if (!problems.isEmpty())
        return problems;
    QDir(full(QLatin1String(BackupFolderName))).removeRecursively();
    QSet<QString> staging;
    for (const SwapJournalEntry& file : journal.files) {
        // The staging folder is the first part of a newCopy path; for example, "X/bin/server"
        // gives "X". Only names with the installer's work prefix count, and the backup folder is
        // skipped because it was removed just above.
        const QString top = file.newCopy.section(QLatin1Char('/'), 0, 0);
        if (top.startsWith(QLatin1String(InstallerWorkPrefix)) && top != QLatin1String(BackupFolderName))
            staging.insert(top);
    }
    for (const QString& top : staging)
        QDir(full(top)).removeRecursively();
    try {
        // The journal goes last, so a cut at any earlier point leaves it for the next start.
        RemoveSwapJournal(serverFolder);
    } catch (const PellixError& error) {
        problems.append(error.message());
    }
    return problems;
}

QStringList RecoverInterruptedSwap(const QString& serverFolder)
{
    const std::optional<SwapJournal> journal = ReadSwapJournal(serverFolder);
    if (!journal)
        return {};
    const QStringList problems = UndoRecordedSwap(serverFolder, *journal);
    if (!problems.isEmpty())
        throw PellixError(QStringLiteral("An interrupted update could not be undone: %1")
                              .arg(problems.join(QStringLiteral("; "))));
    // The reported count is the number of file entries in the journal.
    return {QStringLiteral("An interrupted update was found: the previous release (%1 files) is back in place")
                .arg(journal->files.size())};
}

QStringList RecoverInterruptedSwapAtServerStart(const QString& serverFolder)
{
    // A plain existence check comes first, so a normal start takes no lock at all.
    if (!QFile::exists(serverFolder + QLatin1Char('/') + QLatin1String(SwapJournalFileName)))
        return {};
    const SingleInstanceLock lock(QLatin1String(InstallerLockName), LockFolder());
    // If the installer holds its lock, the swap belongs to it: the server leaves the journal alone
    // and logs nothing.
    if (!lock.acquired())
        return {};
    return RecoverInterruptedSwap(serverFolder);
}
