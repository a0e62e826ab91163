#pragma once

#include "installer/SwapJournal.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

struct InstallPlan;
class StagingFolder;

// Moves the staged release into the server's folder one file at a time, each
// by an atomic rename, so every file is at every moment either the old or the
// new one. The file each rename replaces is first linked into the backup
// folder; rollback() puts every one back and removes what was new.
// After a successful update the backup folder holds the previous release.
//
// From before the first rename until after the last (of the swap or of its
// rollback), a journal in the folder names every file's old and new copy, so
// a power cut between two renames is undone at the next start
// (RecoverInterruptedSwap) instead of leaving a mixed release.
class FileSwap {
public:
    explicit FileSwap(const QString& serverFolder);

    // Throws PellixError at the first failure; what was moved until then
    // stays recorded for rollback().
    void apply(const StagingFolder& staging, const InstallPlan& plan);

    // Undoes apply(). Returns the problems met (empty when all went back).
    QStringList rollback();

    QString backupFolder() const;

    // Runs after each step that changes the folder (the journal written, each
    // rename) in apply() and rollback(): a test throws from it to leave the
    // folder as a power cut there would.
    void setAfterStep(std::function<void()> afterStep) { afterStep_ = std::move(afterStep); }

private:
    struct Moved {
        QString relativePath;
        bool hadOld;
    };

    QString target(const QString& relativePath) const;
    QString backup(const QString& relativePath) const;
    QString relative(const QString& path) const;
    void keepOld(const QString& relativePath);
    void step() const;

    QString folder_;
    std::vector<Moved> moved_;
    QStringList createdFolders_;
    SwapJournal journal_;
    bool journalWritten_ = false;
    std::function<void()> afterStep_;
};
