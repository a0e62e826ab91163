#include "pool/PoolFileAhead.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool PoolFileAhead::ReadPool(const QString& path, QByteArray& bytes)
{
    // What IniFile(path) reads, in a third of the system calls a QFile makes
    // (this read is on every request's path): a file that is missing or
    // cannot be read, a folder included, is an empty pool that does not exist.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    QByteArray data;
    if (ok) {
        data.resize(qsizetype(st.st_size) + 1);   // one more: a file that grew is read to its end
        qsizetype length = 0;
        for (;;) {
            if (length == data.size())
                data.resize(length * 2);
            const ssize_t n = ::read(fd, data.data() + length, size_t(data.size() - length));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            length += n;
        }
        data.truncate(length);
    }
    ::close(fd);
    if (ok)
        bytes = std::move(data);
    return ok;
}

void PoolFileAhead::prepare()
{
    retired_.clear();
    QByteArray bytes;
    if (!ReadPool(path_, bytes)) {
        prepared_.reset();
        return;
    }
    if (prepared_ && prepared_->bytes == bytes)
        return;
    prepared_.reset();
    IniFile ini = IniFile::fromBytes(bytes, path_);
    prepared_ = Parsed{std::move(bytes), std::move(ini)};
}

void PoolFileAhead::retire(PoolFile&& file)
{
    if (retired_.size() >= 4)
        retired_.clear();
    retired_.push_back(std::move(file));
}

PoolFile PoolFileAhead::open()
{
    std::optional<Parsed> parsed = std::move(prepared_);
    prepared_.reset();
    QByteArray bytes;
    if (!ReadPool(path_, bytes))
        return PoolFile(path_);
    if (parsed && parsed->bytes == bytes)
        return PoolFile(std::move(parsed->ini));
    return PoolFile(IniFile::fromBytes(bytes, path_));
}
