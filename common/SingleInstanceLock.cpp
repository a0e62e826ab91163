#include "common/SingleInstanceLock.h"

#include "BuildConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Why an open lock file is not ours to use, or nothing.
QString untrustedFileReason(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("cannot be examined (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to user %1, not to this one (%2)").arg(st.st_uid).arg(::geteuid());
    if (st.st_nlink != 1)
        return QStringLiteral("has %1 hard links, a lock file has one").arg(st.st_nlink);
    return {};
}

} // namespace

QString MachineLockFolder()
{
    const QString configured = QString::fromUtf8(BuildConfig::LockDir);
    return QFileInfo(configured).isDir() ? configured : QDir::tempPath();
}

QString SingleInstanceLock::lockFilePath(const QString& name, const QString& folder)
{
    QString file = name;
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(folder).filePath(file + QStringLiteral(".lock"));
}

SingleInstanceLock::SingleInstanceLock(const QString& name, const QString& folder)
    : path_(lockFilePath(name, folder))
{
    const QByteArray path = QFile::encodeName(path_);
    // O_NONBLOCK: a planted FIFO must not hold the start.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int error = errno;
        refusal_ = error == ELOOP
            ? QStringLiteral("the lock file %1 is a symbolic link, which another account may have planted; "
                             "nothing was written, remove the link and start again").arg(path_)
            : QStringLiteral("the lock file %1 cannot be opened (%2)")
                  .arg(path_, QString::fromLocal8Bit(std::strerror(error)));
        return;
    }
    refusal_ = untrustedFileReason(fd);
    if (!refusal_.isEmpty()) {
        ::close(fd);
        refusal_ = QStringLiteral("the lock file %1 %2; nothing was written, remove it and start again")
                       .arg(path_, refusal_);
        return;
    }
    // holderPid() of an installer or a script takes the lock shared for a
    // moment to see whether anyone holds it; a start that met such a look
    // would take it for a running copy and end. A running copy holds the
    // lock for good, a look for microseconds: try again for a quarter second.
    bool locked = false;
    for (int attempt = 0; attempt < 25 && !locked; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK)
            break;
    }
    if (!locked) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    const QByteArray pid = QByteArray::number(qlonglong(::getpid())) + '\n';
    if (::ftruncate(fd_, 0) == 0)
        (void)::pwrite(fd_, pid.constData(), size_t(pid.size()), 0);
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd_ >= 0) {
        (void)::ftruncate(fd_, 0);
        ::close(fd_);   // closing drops the lock
    }
}

long SingleInstanceLock::holderPid(const QString& filePath)
{
    const QByteArray path = QFile::encodeName(filePath);
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // A PID read from a file another account controls would be signalled.
    if (!untrustedFileReason(fd).isEmpty()) {
        ::close(fd);
        return 0;
    }
    long pid = 0;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char buffer[32] = {};
        const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
        if (n > 0)
            pid = std::strtol(buffer, nullptr, 10);
    }
    ::close(fd);
    return pid;
}
