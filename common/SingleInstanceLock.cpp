#include "common/SingleInstanceLock.h"

#include "BuildConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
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
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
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
