#pragma once

#include "installer/InstallPlan.h"

#include <QString>

class ZipReader;

// A temporary folder inside the server's folder (same file system, so its
// files can be renamed into place) holding the release's files, complete and
// checked, before anything of the running installation changes. Removed with
// everything in it when the object goes.
class StagingFolder {
public:
    explicit StagingFolder(const QString& serverFolder);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    const QString& path() const { return path_; }
    QString file(const QString& relativePath) const { return path_ + QLatin1Char('/') + relativePath; }

    // Writes every planned entry. A file keeps the mode of the file it will
    // replace; new files get 0644, the server executable always 0755.
    void fill(const ZipReader& archive, const InstallPlan& plan, const QString& serverFileName);

private:
    QString serverFolder_;
    QString path_;
};
