#include "installer/FileSwap.h"
#include "installer/FileOps.h"
#include "installer/InstallPlan.h"
#include "installer/InstallerPaths.h"
#include "installer/StagingFolder.h"

#include "common/PellixError.h"

#include <QDir>
#include <QFile>

#include <cstdio>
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

void FileSwap::keepOld(const QString& relativePath)
{
    const QString old = target(relativePath);
    const QString kept = backup(relativePath);
    MakeFolders(kept.section(QLatin1Char('/'), 0, -2));
    // A hard link keeps the old file under its name until the rename
    // replaces it; a copy serves where links are not possible.
    if (::link(QFile::encodeName(old).constData(), QFile::encodeName(kept).constData()) != 0
        && !QFile::copy(old, kept))
        throw PellixError(QStringLiteral("Unable to keep a backup of %1 in %2 : %3").arg(old, kept, SystemErrorText()));
}

void FileSwap::apply(const StagingFolder& staging, const InstallPlan& plan)
{
    // The backup of the release before the previous one is of no more use.
    QDir(backupFolder()).removeRecursively();
    MakeFolders(backupFolder());
    for (const PlannedEntry& planned : plan.entries) {
        const QString path = target(planned.relativePath);
        if (planned.isDirectory) {
            createdFolders_ += MakeFolders(path);
            continue;
        }
        createdFolders_ += MakeFolders(path.section(QLatin1Char('/'), 0, -2));
        struct stat st {};
        const bool exists = ::lstat(QFile::encodeName(path).constData(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode))
            throw PellixError(QStringLiteral("A folder is in the way of %1").arg(path));
        if (exists)
            keepOld(planned.relativePath);
        RenamePath(staging.file(planned.relativePath), path);
        moved_.push_back({planned.relativePath, exists});
    }
    SyncFolder(folder_);
}

QStringList FileSwap::rollback()
{
    QStringList problems;
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        const QByteArray path = QFile::encodeName(target(it->relativePath));
        const bool ok = it->hadOld
            ? std::rename(QFile::encodeName(backup(it->relativePath)).constData(), path.constData()) == 0
            : ::unlink(path.constData()) == 0;
        if (!ok)
            problems.append(QStringLiteral("%1 : %2").arg(target(it->relativePath), SystemErrorText()));
    }
    moved_.clear();
    for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it)
        ::rmdir(QFile::encodeName(*it).constData());   // only if empty
    createdFolders_.clear();
    if (problems.isEmpty())
        QDir(backupFolder()).removeRecursively();
    SyncFolder(folder_);
    return problems;
}
