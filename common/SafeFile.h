#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `data` so that a crash or kill at any
// moment leaves either the old or the new file, never a torn one: the data
// goes to a temporary file in the same folder, is flushed to disk and then
// renamed over the target. An existing file that may not be written
// (read-only mount, no permission) is refused. An existing file keeps its
// mode; a new one is created owner-only (0600).
// Throws PellixError("Unable to write to <path>") on any failure; the file on
// disk is then unchanged.
void WriteFileAtomically(const QString& path, const QByteArray& data);

// True when the file exists and users other than its owner may read it
// (a read bit for the group or for others).
bool FileReadableByOthers(const QString& path);

// Reads a whole file; returns false when it does not exist or cannot be read.
bool ReadWholeFile(const QString& path, QByteArray& data);
