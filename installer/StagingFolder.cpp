/*
 * Creates a uniquely named temporary folder inside the server's folder with mkdtemp, fills it from
 * the archive following the install plan, and deletes it with everything in it when the object is
 * destroyed.
 */
#include "installer/StagingFolder.h"
#include "installer/FileOps.h"
#include "installer/InstallerPaths.h"

#include "common/PellixError.h"
#include "common/ZipReader.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <sys/stat.h>

StagingFolder::StagingFolder(const QString& serverFolder) : serverFolder_(serverFolder)
{
    // mkdtemp rewrites the pattern's trailing placeholder characters in place, so afterwards the
    // buffer holds the path it created.
    QByteArray pattern = QFile::encodeName(serverFolder + QLatin1Char('/') + QLatin1String(StagingFolderPattern));
    if (!::mkdtemp(pattern.data()))
        throw PellixError(QStringLiteral("Unable to create a work folder in %1 : %2").arg(serverFolder, SystemErrorText()));
    path_ = QFile::decodeName(pattern);
}

StagingFolder::~StagingFolder()
{
    QDir(path_).removeRecursively();
}

void StagingFolder::fill(const ZipReader& archive, const InstallPlan& plan, const QString& serverFileName)
{
    for (const PlannedEntry& planned : plan.entries) {
        const QString target = file(planned.relativePath);
        if (planned.isDirectory) {
            MakeFolders(target);
            continue;
        }
        // Each file's parent folder is made whether or not the plan lists it. For "a/b.txt" the
        // parent is "a"; for "b.txt" it is the staging folder itself.
        MakeFolders(target.section(QLatin1Char('/'), 0, -2));
        const QByteArray content = archive.read(*planned.entry);   // checks size and CRC-32
        // For example, a replaced file that had mode 0750 keeps 0750, while the server executable
        // is set to 0755 whatever mode it had before.
        mode_t mode = 0644;
        if (planned.relativePath == serverFileName)
            mode = 0755;
        else if (const auto existing = FileMode(serverFolder_ + QLatin1Char('/') + planned.relativePath))
            mode = *existing;
        WriteNewFile(target, content, mode);
    }
}
