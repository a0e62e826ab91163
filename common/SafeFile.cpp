#include "common/SafeFile.h"
#include "common/PellixError.h"

#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openFolderForSync(const char* path)
{
    return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

SafeFileCalls calls = ScopedSafeFileCalls::system();

// Closes a descriptor and removes the temporary file unless released.
class TempFile {
public:
    explicit TempFile(QByteArray pattern) : path_(std::move(pattern))
    {
        fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    }
    ~TempFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!released_)
            ::unlink(path_.constData());
    }
    int fd() const { return fd_; }
    const char* path() const { return path_.constData(); }
    bool closeFile()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void release() { released_ = true; }

private:
    QByteArray path_;
    int fd_ = -1;
    bool released_ = false;
};

bool writeAll(int fd, const QByteArray& data)
{
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

} // namespace

SafeFileCalls ScopedSafeFileCalls::system()
{
    return {openFolderForSync, ::fsync, ::fchmod};
}

ScopedSafeFileCalls::ScopedSafeFileCalls(const SafeFileCalls& replacement) : previous_(calls)
{
    calls = replacement;
}

ScopedSafeFileCalls::~ScopedSafeFileCalls()
{
    calls = previous_;
}

bool SyncFolder(const QByteArray& folder)
{
    const int dfd = calls.openFolder(folder.constData());
    if (dfd < 0)
        return false;
    const bool synced = calls.sync(dfd) == 0;
    ::close(dfd);
    return synced;
}

void WriteFileAtomically(const QString& path, const QByteArray& data)
{
    const PellixError failure(QStringLiteral("Unable to write to %1").arg(path));
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());

    struct stat st {};
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || ::access(target.constData(), W_OK) != 0))
        throw failure;

    TempFile temp(folder + "/." + QFile::encodeName(QFileInfo(path).fileName()) + ".XXXXXX");
    if (temp.fd() < 0)
        throw failure;
    // Keep the mode (and, as root, the owner) the file had. A new file holds
    // the room's keys and accounts or its settings: the owner's alone. Set
    // before the flush, which then carries them to disk with the data.
    const mode_t mode = exists ? (st.st_mode & 07777) : mode_t(0600);
    if (calls.changeMode(temp.fd(), mode) != 0)
        throw failure;
    if (exists && ::geteuid() == 0)
        (void)::fchown(temp.fd(), st.st_uid, st.st_gid);
    if (!writeAll(temp.fd(), data) || calls.sync(temp.fd()) != 0)
        throw failure;
    if (!temp.closeFile())
        throw failure;
    if (::rename(temp.path(), target.constData()) != 0)
        throw failure;
    temp.release();
    // Until the folder is flushed a power cut may bring the old file back:
    // the caller must not report the save as done.
    if (!SyncFolder(folder))
        throw failure;
}

bool FileReadableByOthers(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

bool ReadWholeFile(const QString& path, QByteArray& data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    data = file.readAll();
    return file.error() == QFileDevice::NoError;
}
