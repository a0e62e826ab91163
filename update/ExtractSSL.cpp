/*
 * Unpacks the ZIP resource into exePath + "ssl32", creating the folder and deleting each entry's
 * old file before extracting it. Every std::exception is caught and logged, so callers never see
 * one.
 */
#include "update/ExtractSSL.h"
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "common/ZipReader.h"

#include <QDir>
#include <QFile>

QString SslFolder(const QString& exePath)
{
    // The path is simply concatenated, so exePath must end with a separator: "dir/" gives
    // "dir/ssl32".
    return exePath + QStringLiteral("ssl32");
}

void ExtractSSL(const QString& exePath, const QString& resourcePath)
{
    try {
        QFile resource(resourcePath);
        if (!resource.open(QIODevice::ReadOnly))
            throw PellixError(QStringLiteral("Resource SSL not found"));
        const ZipReader archive(resource.readAll());
        const QString folder = SslFolder(exePath);
        if (!QDir().mkpath(folder))
            throw PellixError(QStringLiteral("Cannot create folder %1").arg(folder));
        for (const ZipEntry& entry : archive.entries()) {
            // The old file is removed under the sanitised entry name. The result of the removal is
            // ignored, so a file that does not exist yet is fine.
            QFile::remove(QDir(folder).filePath(ZipSafeRelativePath(entry.name)));
            archive.extractTo(entry, folder);
        }
    } catch (const std::exception& error) {
        DebugLog(0, QStringLiteral("Extract_Movie_File : ") + ErrorMessage(error));
    }
}
