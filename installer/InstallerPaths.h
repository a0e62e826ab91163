#pragma once

#include "common/SingleInstanceLock.h"

#include <QString>

// Names the installer uses inside the server's folder. Archive entries may
// not use the prefix, so a release can never overwrite the installer's own
// work folders.
inline constexpr char InstallerWorkPrefix[] = ".cdup-";
inline constexpr char StagingFolderPattern[] = ".cdup-staging-XXXXXX";
inline constexpr char BackupFolderName[] = ".cdup-backup";

// The single-instance lock names: the server's, and the installer's own
// (one installer at a time; the server's hand-off looks at it too).
inline constexpr char InstallerLockName[] = "Varnok Cdkey Server Update";

// The machine-wide folder of the lock files: the one the server uses.
QString LockFolder();
QString ServerLockFile();
QString InstallerLockFile();
