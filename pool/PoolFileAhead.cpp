#include "pool/PoolFileAhead.h"

#include <QFile>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A document changed in memory request after request keeps the lines it
// removed; it is parsed afresh from its bytes (while idle) after this many
// operations.
constexpr int MaxReuses = 64;

// The filesystem stamps a change with the kernel's coarse clock: a change
// later within the same tick (a few milliseconds) gets the same stamp.
constexpr qint64 TickNs = 20'000'000;

qint64 nanoseconds(const struct timespec& t)
{
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

bool PoolFileAhead::isRacy(const Stamp& stamp)
{
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now) - std::max(stamp.modifiedNs, stamp.changedNs) < TickNs;
}

std::optional<PoolFileAhead::Stamp> PoolFileAhead::stampOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Stamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), nanoseconds(st.st_mtim),
                 nanoseconds(st.st_ctim)};
}

bool PoolFileAhead::readPool(const QString& path, QByteArray& bytes, Stamp& stamp)
{
    // What IniFile(path) reads, in a third of the system calls a QFile makes:
    // a file that is missing or cannot be read, a folder included, is an
    // empty pool that does not exist.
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
    if (!ok)
        return false;
    bytes = std::move(data);
    stamp = Stamp{quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size), nanoseconds(st.st_mtim),
                  nanoseconds(st.st_ctim)};
    // Written while we read: the stamp says nothing of these bytes.
    if (qint64(bytes.size()) != stamp.size)
        stamp.size = -1;
    return true;
}

bool PoolFileAhead::diskHolds(const QByteArray& bytes) const
{
    QByteArray now;
    Stamp stamp;
    return readPool(path_, now, stamp) && now == bytes;
}

PoolFileAhead::Kept PoolFileAhead::parse(QByteArray bytes, const Stamp& stamp)
{
    ++parses_;
    IniFile ini = IniFile::fromBytes(bytes, path_);
    return Kept{std::move(ini), stamp, std::move(bytes), isRacy(stamp), 0};
}

void PoolFileAhead::prepare()
{
    retired_.clear();
    if (kept_) {
        const std::optional<Stamp> stamp = stampOf(path_);
        if (!stamp || *stamp != kept_->stamp) {
            kept_.reset();
        } else if (kept_->reuses >= MaxReuses) {
            *kept_ = parse(std::move(kept_->bytes), kept_->stamp);
        } else if (kept_->racy && !isRacy(kept_->stamp)) {
            // The tick has passed: one comparison now, and the stamp alone
            // tells any later change.
            if (diskHolds(kept_->bytes))
                kept_->racy = false;
            else
                kept_.reset();
        }
        if (kept_)
            return;
    }
    QByteArray bytes;
    Stamp stamp;
    if (readPool(path_, bytes, stamp))
        kept_ = parse(std::move(bytes), stamp);
}

void PoolFileAhead::retire(PoolFile&& file)
{
    const std::optional<Lent> lent = std::exchange(lent_, std::nullopt);
    const bool fromLastLoad = lent && file.loadNumber() == lent->loadNumber;
    if (fromLastLoad && file.writtenBytes()) {
        // Saved: the file now holds exactly what was written.
        const std::optional<Stamp> stamp = stampOf(path_);
        if (stamp && stamp->size == file.writtenBytes()->size()) {
            kept_ = Kept{std::move(file.ini()), *stamp, *file.writtenBytes(), isRacy(*stamp), lent->reuses + 1};
            return;
        }
    } else if (fromLastLoad && !file.isModified() && !file.writtenBytes()) {
        kept_ = Kept{std::move(file.ini()), lent->stamp, lent->bytes, lent->racy, lent->reuses + 1};
        return;
    }
    if (retired_.size() >= 4)
        retired_.clear();
    retired_.push_back(std::move(file));
}

PoolFile PoolFileAhead::open()
{
    lent_.reset();
    std::optional<Kept> kept = std::exchange(kept_, std::nullopt);
    const std::optional<Stamp> stamp = stampOf(path_);
    if (!stamp)
        return PoolFile(path_);
    if (!kept || *stamp != kept->stamp || (kept->racy && !diskHolds(kept->bytes))) {
        QByteArray bytes;
        Stamp read;
        if (!readPool(path_, bytes, read))
            return PoolFile(path_);
        kept = parse(std::move(bytes), read);
    }
    PoolFile file(std::move(kept->ini));
    file.setLoadNumber(++loads_);
    lent_ = Lent{loads_, kept->stamp, std::move(kept->bytes), kept->racy, kept->reuses};
    return file;
}
