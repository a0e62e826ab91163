/*
 * Resolves the lock folder and the lock-file paths, so the installer and the server look in the
 * same machine-wide folder.
 */
#include "installer/InstallerPaths.h"

#include "BuildConfig.h"
#include "common/SingleInstanceLock.h"

#include <QDir>
#include <QFileInfo>

QString LockFolder()
{
    return MachineLockFolder();
}

QString ServerLockFile()
{
    return SingleInstanceLock::lockFilePath(QLatin1String(ServerLockName), LockFolder());
}

QString InstallerLockFile()
{
    return SingleInstanceLock::lockFilePath(QLatin1String(InstallerLockName), LockFolder());
}
