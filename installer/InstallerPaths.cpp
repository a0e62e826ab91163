#include "installer/InstallerPaths.h"

#include "BuildConfig.h"
#include "common/SingleInstance.h"

#include <QDir>
#include <QFileInfo>

QString LockFolder()
{
    // Must match the server's own choice, or the installer would look for
    // the running server in the wrong place.
    const QString configured = QString::fromUtf8(BuildConfig::LockDir);
    return QFileInfo(configured).isDir() ? configured : QDir::tempPath();
}

QString ServerLockFile()
{
    return SingleInstanceLock::lockFilePath(QLatin1String(ServerLockName), LockFolder());
}

QString InstallerLockFile()
{
    return SingleInstanceLock::lockFilePath(QLatin1String(InstallerLockName), LockFolder());
}
