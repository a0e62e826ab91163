#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <sys/types.h>

// Small POSIX helpers of the installer. Each throws PellixError naming the
// path and the system's reason.

QString SystemErrorText();   // strerror(errno)

// Creates the folder and any missing parents; returns the folders it made,
// outermost first.
QStringList MakeFolders(const QString& path);

// Creates a file that must not exist yet, writes it, flushes it to disk.
void WriteNewFile(const QString& path, const QByteArray& content, mode_t mode);

// Permission bits of an existing regular file.
std::optional<mode_t> FileMode(const QString& path);

void RenamePath(const QString& from, const QString& to);
// Flushes the folder's entries to disk; throws when it cannot.
void SyncFolder(const QString& folder);
