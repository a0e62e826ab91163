#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Replaces the file at `path` with `data` so that a crash or kill at any
// moment leaves either the old or the new file, never a torn one: the data
// goes to a temporary file in the same folder, is flushed to disk and then
// renamed over the target. An existing file that may not be written
// (read-only mount, no permission) is refused. An existing file keeps its
// mode; a new one is created owner-only (0600).
// Throws PellixError("Unable to write to <path>") on any failure, the folder's
// flush after the rename included (the new file may then be gone after a
// power cut, so the save is not done).
void WriteFileAtomically(const QString& path, const QByteArray& data);

// Flushes a folder's entries (a file created, renamed or removed in it) to
// disk; false when the folder cannot be opened or flushed.
bool SyncFolder(const QByteArray& folder);

// The calls through which a save reaches the disk. A test swaps in its own
// for the life of a ScopedSafeFileCalls, to fail one or see their order.
struct SafeFileCalls {
    int (*openFolder)(const char* path);
    int (*sync)(int fd);
    int (*changeMode)(int fd, mode_t mode);
};

class ScopedSafeFileCalls {
public:
    explicit ScopedSafeFileCalls(const SafeFileCalls& calls);
    ~ScopedSafeFileCalls();
    ScopedSafeFileCalls(const ScopedSafeFileCalls&) = delete;
    ScopedSafeFileCalls& operator=(const ScopedSafeFileCalls&) = delete;

    // The system's calls.
    static SafeFileCalls system();

private:
    SafeFileCalls previous_;
};

// True when the file exists and users other than its owner may read it
// (a read bit for the group or for others).
bool FileReadableByOthers(const QString& path);

// Reads a whole file; returns false when it does not exist or cannot be read.
bool ReadWholeFile(const QString& path, QByteArray& data);
