#pragma once

#include <QString>
#include <QStringList>
#include <functional>

struct SwapJournal;

// Puts the old copy of every file the journal names back in place, removes
// the files that had none and the folders the swap made, and flushes the
// folders; then, when all went back, removes the backup, the staging folder
// and the journal. Each step may be repeated, so a cut during it leaves the
// journal for the next start to finish. Returns the problems met (empty
// when the folder holds the old release again). `afterRename` runs after
// each file is put back (a test cuts the work short there).
QStringList UndoRecordedSwap(const QString& serverFolder, const SwapJournal& journal,
                             const std::function<void()>& afterRename = {});

// At a start after a power cut: when the journal says a swap or its
// rollback was cut short, the previous release is put back whole (it ran;
// the new one was never seen serving). Returns the lines for the log, none
// when there was nothing to do. Throws PellixError when the folder could not
// be put right; the journal then stays for the next start.
QStringList RecoverInterruptedSwap(const QString& serverFolder);

// The same at the server's start, before anything of the release is loaded,
// under the installer's lock: while an installer runs, the swap is its own.
QStringList RecoverInterruptedSwapAtServerStart(const QString& serverFolder);
