#pragma once

#include <QString>
#include <QStringList>
#include <vector>

struct InstallPlan;
class StagingFolder;

// Moves the staged release into the server's folder one file at a time, each
// by an atomic rename, so every file is at every moment either the old or the
// new one. The file each rename replaces is first linked into the backup
// folder; rollback() puts every one back and removes what was new.
// After a successful update the backup folder holds the previous release.
class FileSwap {
public:
    explicit FileSwap(const QString& serverFolder);

    // Throws PellixError at the first failure; what was moved until then
    // stays recorded for rollback().
    void apply(const StagingFolder& staging, const InstallPlan& plan);

    // Undoes apply(). Returns the problems met (empty when all went back).
    QStringList rollback();

    QString backupFolder() const;

private:
    struct Moved {
        QString relativePath;
        bool hadOld;
    };

    QString target(const QString& relativePath) const;
    QString backup(const QString& relativePath) const;
    void keepOld(const QString& relativePath);

    QString folder_;
    std::vector<Moved> moved_;
    QStringList createdFolders_;
};
