#include "installer/FileSwap.h"
#include "installer/FileOps.h"
#include "installer/InstallPlan.h"
#include "installer/InstallerPaths.h"
#include "installer/StagingFolder.h"
#include "installer/SwapRecovery.h"

#include "common/PellixError.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

FileSwap::FileSwap(const QString& serverFolder) : folder_(serverFolder) {}

QString FileSwap::backupFolder() const
{
    return folder_ + QLatin1Char('/') + QLatin1String(BackupFolderName);
}

QString FileSwap::target(const QString& relativePath) const
{
    return folder_ + QLatin1Char('/') + relativePath;
}

QString FileSwap::backup(const QString& relativePath) const
{
    return backupFolder() + QLatin1Char('/') + relativePath;
}

void FileSwap::step() const
{
    if (afterStep_)
        afterStep_();
}

QString FileSwap::relative(const QString& path) const
{
    return QDir(folder_).relativeFilePath(path);
}

void FileSwap::keepOld(const QString& relativePath)
{
    const QString old = target(relativePath);
    const QString kept = backup(relativePath);
    MakeFolders(kept.section(QLatin1Char('/'), 0, -2));
    // A hard link keeps the old file under its name until the rename
    // replaces it; a flushed copy serves where links are not possible.
    if (::link(QFile::encodeName(old).constData(), QFile::encodeName(kept).constData()) == 0)
        return;
    QFile source(old);
    const std::optional<mode_t> mode = FileMode(old);
    if (!mode || !source.open(QIODevice::ReadOnly))
        throw PellixError(QStringLiteral("Unable to keep a backup of %1 in %2 : %3").arg(old, kept, SystemErrorText()));
    WriteNewFile(kept, source.readAll(), *mode);
}

void FileSwap::apply(const StagingFolder& staging, const InstallPlan& plan)
{
    // The backup of the release before the previous one is of no more use.
    QDir(backupFolder()).removeRecursively();
    MakeFolders(backupFolder());
    // Every old file is kept, and its link on disk, before the journal says
    // the swap began: the undo at the next start relies on the kept copies.
    std::vector<Moved> planned;
    QStringList keptIn{backupFolder()};
    for (const PlannedEntry& entry : plan.entries) {
        const QString path = target(entry.relativePath);
        if (entry.isDirectory) {
            createdFolders_ += MakeFolders(path);
            continue;
        }
        createdFolders_ += MakeFolders(path.section(QLatin1Char('/'), 0, -2));
        struct stat st {};
        const bool exists = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            throw PellixError(QStringLiteral("A folder is in the way of %1").arg(path));
        if (exists) {
            keepOld(entry.relativePath);
            const QString folder = backup(entry.relativePath).section(QLatin1Char('/'), 0, -2);
            if (!keptIn.contains(folder))
                keptIn.append(folder);
        }
        planned.push_back({entry.relativePath, exists});
        journal_.files.push_back({entry.relativePath, exists ? relative(backup(entry.relativePath)) : QString(),
                                  relative(staging.file(entry.relativePath))});
    }
    for (const QString& folder : keptIn)
        SyncFolder(folder);
    for (const QString& folder : createdFolders_)
        journal_.createdFolders.append(relative(folder));
    WriteSwapJournal(folder_, journal_);
    journalWritten_ = true;
    step();

    QStringList targetFolders{folder_};
    for (const Moved& file : planned) {
        const QString path = target(file.relativePath);
        RenamePath(staging.file(file.relativePath), path);
        moved_.push_back(file);
        if (!targetFolders.contains(path.section(QLatin1Char('/'), 0, -2)))
            targetFolders.append(path.section(QLatin1Char('/'), 0, -2));
        step();
    }
    for (const QString& folder : targetFolders)
        SyncFolder(folder);
    RemoveSwapJournal(folder_);
    journalWritten_ = false;
}

QStringList FileSwap::rollback()
{
    if (moved_.empty() && !journalWritten_) {
        // Nothing was renamed: only the folders made and the backup go.
        for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
            ::rmdir(QFile::encodeName(*it).constData());   // only if empty
        createdFolders_.clear();
        QDir(backupFolder()).removeRecursively();
        return {};
    }
    if (!journalWritten_) {
        // The swap ended and its journal went: record the way back first.
        try {
            WriteSwapJournal(folder_, journal_);
        } catch (const PellixError& error) {
            // Put back all the same: a mixed release is worse than one a
            // power cut might leave mixed.
            moved_.clear();
            createdFolders_.clear();
            QStringList problems = UndoRecordedSwap(folder_, journal_, afterStep_);
            problems.prepend(error.message());
            return problems;
        }
        journalWritten_ = true;
        step();
    }
    moved_.clear();
    createdFolders_.clear();
    const QStringList problems = UndoRecordedSwap(folder_, journal_, afterStep_);
    journalWritten_ = !problems.isEmpty();
    return problems;
}
