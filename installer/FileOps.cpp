/*
 * Wraps the POSIX calls the installer needs to create folders, write new files, read a file's
 * mode, rename and flush folders, and turns each failure into a PellixError naming the path and
 * the errno text. MakeFolders and WriteNewFile never reuse what they did not expect: an existing
 * non-folder stops the walk, and an existing file is never overwritten.
 */
#include "installer/FileOps.h"

#include "common/PellixError.h"
#include "common/SafeFile.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

QString SystemErrorText()
{
    // errno must still hold the failing call's code, so this text is built right after that call
    // and before any other system call.
    return QString::fromLocal8Bit(std::strerror(errno));
}

QStringList MakeFolders(const QString& path)
{
    QStringList made;
    const QStringList parts = path.split(QLatin1Char('/'));
    QString current;
    // For "/srv/a/b" the parts are "", "srv", "a", "b", and current grows through "", "/srv",
    // "/srv/a" and "/srv/a/b".
    for (qsizetype i = 0; i < parts.size(); ++i) {
        current += (i == 0 ? QString() : QStringLiteral("/")) + parts[i];
        if (current.isEmpty())
            continue;   // leading "/"
        const QByteArray name = QFile::encodeName(current);
        struct stat st {};
        // lstat does not follow links, so a symbolic link at any level counts as not a folder and
        // is refused.
        if (::lstat(name.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                throw PellixError(QStringLiteral("Not a folder: %1").arg(current));
            continue;
        }
        if (::mkdir(name.constData(), 0755) != 0)
            throw PellixError(QStringLiteral("Unable to create folder %1 : %2").arg(current, SystemErrorText()));
        // Only folders this call created are listed, so an undo can remove exactly those,
        // innermost first.
        made.append(current);
    }
    return made;
}

void WriteNewFile(const QString& path, const QByteArray& content, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL with O_NOFOLLOW fails whenever anything, a dangling link included, already has the
    // name.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        throw PellixError(QStringLiteral("Unable to write to %1 : %2").arg(path, SystemErrorText()));
    const char* p = content.constData();
    qsizetype left = content.size();
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        // A write cut short by a signal is retried; any other zero or negative count ends the loop
        // as a failure.
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= n;
        }
    }
    // The umask must not take the execute bit off the server.
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // Taken before close, whose own failure would overwrite errno.
    const QString reason = ok ? QString() : SystemErrorText();
    // A close failure is reported only when every earlier step succeeded; otherwise the earlier
    // reason is the one thrown.
    if (::close(fd) != 0 && ok)
        throw PellixError(QStringLiteral("Unable to write to %1 : %2").arg(path, SystemErrorText()));
    if (!ok)
        throw PellixError(QStringLiteral("Unable to write to %1 : %2").arg(path, reason));
}

std::optional<mode_t> FileMode(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Keeps the permission, setuid, setgid and sticky bits and drops the type bits. stat follows
    // links, so a link to a regular file gives its target's mode.
    return st.st_mode & 07777;
}

void RenamePath(const QString& from, const QString& to)
{
    // On POSIX, rename replaces an existing target in one step.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw PellixError(QStringLiteral("Unable to move %1 to %2 : %3").arg(from, to, SystemErrorText()));
}

void SyncFolder(const QString& folder)
{
    // A rename that is not on disk may be taken back by a power cut, so a
    // flush that fails fails the step.
    if (!SyncFolder(QFile::encodeName(folder)))
        throw PellixError(QStringLiteral("Unable to flush folder %1 : %2").arg(folder, SystemErrorText()));
}
