/*
 * Appends lines to a log file through a raw descriptor and keeps numbered copies when a cap is
 * passed. writeLine holds the mutex, reopens on demand, calls rotate when the next line would pass
 * capBytes_, then loops write() until the whole line is out. rotate compares inodes so that a file
 * another process already renamed is only reopened.
 */
#include "common/LogFile.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

LogFile::LogFile(QString path, qint64 capBytes, int keep)
    : path_(std::move(path)), encodedPath_(QFile::encodeName(path_)), capBytes_(capBytes), keep_(keep)
{
    std::lock_guard lock(mutex_);
    openFile();
}

LogFile::~LogFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool LogFile::openFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Owner-only: lines name the room's PCs and, masked, its keys.
    fd_ = ::open(encodedPath_.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    struct stat st {};
    // The count starts at the file's current size, so bytes from earlier runs count toward the
    // cap; a failing fstat starts it at zero.
    size_ = (fd_ >= 0 && ::fstat(fd_, &st) == 0) ? qint64(st.st_size) : 0;
    return fd_ >= 0;
}

void LogFile::rotate()
{
    // Another process may have rotated already: our descriptor then points
    // at "pellix.log.1" and the name at a fresh file.
    struct stat ours {}, named {};
    // Same inode and device means the name still leads to our file, so this process renames;
    // otherwise only the reopen below runs.
    const bool same = ::fstat(fd_, &ours) == 0 && ::stat(encodedPath_.constData(), &named) == 0
        && ours.st_ino == named.st_ino && ours.st_dev == named.st_dev;
    if (same) {
        const auto numbered = [this](int n) { return encodedPath_ + '.' + QByteArray::number(n); };
        ::unlink(numbered(keep_).constData());
        for (int n = keep_ - 1; n >= 1; --n)
            ::rename(numbered(n).constData(), numbered(n + 1).constData());
        if (keep_ >= 1)
            ::rename(encodedPath_.constData(), numbered(1).constData());
        else
            ::unlink(encodedPath_.constData());
    }
    openFile();
}

void LogFile::writeLine(const QByteArray& line)
{
    std::lock_guard lock(mutex_);
    if (fd_ < 0 && !openFile())
        return;
    const QByteArray bytes = line + '\n';
    // With size_ > 0, a line longer than the cap still goes into an empty file instead of rotating
    // that file away empty.
    if (size_ > 0 && size_ + bytes.size() > capBytes_) {
        rotate();
        if (fd_ < 0)
            return;
    }
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may take part of the line; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;   // disk full or gone: logging never fails the caller
        }
        p += n;
        left -= n;
        size_ += n;
    }
}
