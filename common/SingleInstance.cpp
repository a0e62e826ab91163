#include "common/SingleInstance.h"

#include "BuildConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>

#include <cerrno>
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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
