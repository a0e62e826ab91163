/*
 * Mounts an empty tmpfs over the build's lock folder inside a new, private mount namespace, at
 * most once per process.
 */
#include "tests/installer/PrivateLockFolder.h"
#include "tests/support/TestSupport.h"

#include "BuildConfig.h"

#include <QFileInfo>

#include <sched.h>
#include <sys/mount.h>

bool PrivateLockFolder()
{
    static const bool done = [] {
        const QByteArray folder(BuildConfig::LockDir);
        // && stops at the first failure; making / private keeps the tmpfs out of other namespaces.
        return IsRoot() && QFileInfo(QString::fromUtf8(folder)).isDir() && ::unshare(CLONE_NEWNS) == 0
            && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
            && ::mount("tmpfs", folder.constData(), "tmpfs", 0, "mode=1777") == 0;
    }();
    return done;
}
