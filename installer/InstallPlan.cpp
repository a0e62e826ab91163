/*
 * Turns an archive's entry list into the plan of what to install: each name is normalised and
 * checked for reserved or repeated names, and files that belong to the room are set aside. Plan
 * entries point into the reader's own entries, so the reader must outlive the plan.
 */
#include "installer/InstallPlan.h"
#include "installer/InstallerPaths.h"

#include "common/LogFile.h"
#include "common/PellixError.h"
#include "common/ZipReader.h"

#include <QSet>
#include <QStringList>

bool IsRoomFile(const QString& relativePath)
{
    // Compared without letter case: archives are often made on Windows,
    // where "list.ini" and "List.ini" are one file.
    for (const char* name : {"List.ini", "cdset.ini", "game.json", ".pellix-install", ".pellix-release", ".pellix-installed"})
        if (relativePath.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    // The lease history and the log file with its rotated copies.
    const QString top = relativePath.section(QLatin1Char('/'), 0, 0);
    // Any top-level file or folder named "history" in any letter case.
    if (top.compare(QLatin1String("history"), Qt::CaseInsensitive) == 0)
        return true;
    // Any top-level name beginning with LogFileName, in any letter case, so its rotated copies
    // match as well.
    return top.startsWith(QLatin1String(LogFileName), Qt::CaseInsensitive);
}

InstallPlan PlanInstall(const ZipReader& archive, const QString& serverFileName)
{
    InstallPlan plan;
    QSet<QString> seen;
    bool hasServer = false;
    for (const ZipEntry& entry : archive.entries()) {
        QString path = ZipSafeRelativePath(entry.name);
        // Trailing slashes go so that "bin/" and "bin" are the same path for the duplicate check.
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (path.isEmpty())
            continue;   // "./" and the like: nothing to write
        // Only the first path part is checked: ".cdup-backup/x" is refused, while "a/.cdup-x"
        // passes.
        if (path.section(QLatin1Char('/'), 0, 0).startsWith(QLatin1String(InstallerWorkPrefix)))
            throw PellixError(QStringLiteral("Reserved entry name in archive: %1").arg(entry.name));
        // The duplicate check runs before the room-file check, so a room file named twice is
        // refused too. The set compares case-sensitively.
        if (seen.contains(path))
            throw PellixError(QStringLiteral("Entry appears twice in archive: %1").arg(entry.name));
        seen.insert(path);
        if (IsRoomFile(path)) {
            plan.leftOut.append(path);
            continue;
        }
        const bool isDirectory = entry.isDirectory();
        // Only an exact top-level file name counts: "bin/server" does not satisfy serverFileName
        // "server".
        if (!isDirectory && path == serverFileName)
            hasServer = true;
        plan.entries.push_back({&entry, path, isDirectory});
    }
    if (!hasServer)
        throw PellixError(QStringLiteral("Archive does not hold %1").arg(serverFileName));
    return plan;
}
