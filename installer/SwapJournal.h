#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The record of a file swap in progress, kept in the server's folder from
// before the swap's first rename until after its last (and the same for a
// rollback), so that a power cut between two renames can be put right at
// the next start: every file named here goes back to its old copy, and
// every file that had none is removed. Paths are relative to the folder.
struct SwapJournalEntry {
    QString target;    // the release file
    QString oldCopy;   // where the file it replaced is kept; empty when it had none
    QString newCopy;   // where the new file came from
};

struct SwapJournal {
    std::vector<SwapJournalEntry> files;   // in swap order
    QStringList createdFolders;            // outermost first
};

inline constexpr char SwapJournalFileName[] = ".cdup-swap";

// Written crash-safely (flushed, renamed into place, folder flushed).
// Throws PellixError.
void WriteSwapJournal(const QString& serverFolder, const SwapJournal& journal);

// Nothing when there is no journal. Throws PellixError for a journal that is
// not one this installer wrote whole, or that names a path outside the folder.
std::optional<SwapJournal> ReadSwapJournal(const QString& serverFolder);

// Removes the journal and flushes the folder. Throws PellixError.
void RemoveSwapJournal(const QString& serverFolder);
