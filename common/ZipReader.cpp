#include "common/ZipReader.h"
#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kEndOfDirectorySig = 0x06054b50;
constexpr uint32_t kDirectoryEntrySig = 0x02014b50;
constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr qsizetype kEndOfDirectorySize = 22;
constexpr qsizetype kDirectoryEntrySize = 46;
constexpr qsizetype kLocalHeaderSize = 30;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagUtf8Names = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;

[[noreturn]] void fail(const QString& message)
{
    throw PellixError(message);
}

// Little-endian reads with bounds checked against the whole archive.
class Bytes {
public:
    explicit Bytes(const QByteArray& data) : data_(data) {}
    qsizetype size() const { return data_.size(); }
    bool has(uint64_t offset, uint64_t length) const
    {
        const auto total = uint64_t(data_.size());
        return offset <= total && length <= total - offset;
    }
    uint16_t u16(uint64_t at) const
    {
        need(at, 2);
        const auto* p = reinterpret_cast<const unsigned char*>(data_.constData()) + at;
        return uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t u32(uint64_t at) const
    {
        need(at, 4);
        const auto* p = reinterpret_cast<const unsigned char*>(data_.constData()) + at;
        return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
    }
    QByteArray slice(uint64_t at, uint64_t length) const
    {
        need(at, length);
        return QByteArray::fromRawData(data_.constData() + at, qsizetype(length));
    }

private:
    void need(uint64_t at, uint64_t length) const
    {
        if (!has(at, length))
            fail(QStringLiteral("ZIP archive is truncated"));
    }
    const QByteArray& data_;
};

QString decodeName(QByteArray raw, uint16_t flags)
{
    // Windows tools write "\" as the separator. Byte 0x5C is never part of
    // a CP949 double-byte letter, but the code page shows it as a currency
    // sign: make it "/" before decoding so it cannot hide a separator.
    raw.replace('\\', '/');
    if (flags & kFlagUtf8Names)
        return QString::fromUtf8(raw);
    // Archives made on the rooms' Windows PCs name files in the ANSI code page.
    QString name;
    if (TryFromAnsi(raw, name))
        return name;
    return QString::fromLatin1(raw);
}

QByteArray inflateRaw(const QByteArray& compressed, uint64_t expectedSize, const QString& name)
{
    QByteArray out;
    out.resize(qsizetype(expectedSize));
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK)
        fail(QStringLiteral("ZIP entry %1: inflate could not start").arg(name));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    zs.avail_in = uInt(compressed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    int rc = inflate(&zs, Z_FINISH);
    if (rc == Z_BUF_ERROR && zs.avail_out == 0 && zs.avail_in > 0) {
        // More output than declared: stop here instead of growing without limit.
        inflateEnd(&zs);
        fail(QStringLiteral("ZIP entry %1 inflates to more than its declared size").arg(name));
    }
    const uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR)
        fail(QStringLiteral("ZIP entry %1 is corrupt").arg(name));
    if (rc != Z_STREAM_END)
        fail(QStringLiteral("ZIP entry %1 is truncated").arg(name));
    if (produced != expectedSize)
        fail(QStringLiteral("ZIP entry %1 has the wrong size").arg(name));
    return out;
}

} // namespace

namespace {

// Names Windows opens as devices wherever they stand, with any extension.
bool IsDeviceName(const QString& part)
{
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL")};
    const QString stem = part.section(QLatin1Char('.'), 0, 0).toUpper();
    if (devices.contains(stem))
        return true;
    return stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
        && stem.at(3) >= QLatin1Char('1') && stem.at(3) <= QLatin1Char('9');
}

} // namespace

QString ZipSafeRelativePath(const QString& entryName)
{
    const PellixError unsafe(QStringLiteral("Unsafe entry name in archive: %1").arg(entryName));
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        throw unsafe;
    // A colon makes a drive ("C:x"), a Qt resource path (":x", read relative
    // to nothing we chose) or a Windows stream ("a:b"); no file name has one.
    if (name.contains(QLatin1Char(':')))
        throw unsafe;
    QStringList parts;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        if (part == QLatin1String(".."))
            throw unsafe;
        // Windows drops trailing dots and blanks ("... " would climb) and
        // opens device names instead of files.
        if (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')) || IsDeviceName(part))
            throw unsafe;
        parts << part;
    }
    if (parts.isEmpty())
        throw unsafe;
    QString path = parts.join(QLatin1Char('/'));
    if (name.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    return path;
}

ZipReader::ZipReader(QByteArray archive) : ZipReader(std::move(archive), Limits{}) {}

ZipReader::ZipReader(QByteArray archive, Limits limits) : data_(std::move(archive)), limits_(limits)
{
    readDirectory();
}

ZipReader ZipReader::fromFile(const QString& path)
{
    return fromFile(path, Limits{});
}

ZipReader ZipReader::fromFile(const QString& path, Limits limits)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        fail(QStringLiteral("Cannot open ZIP archive %1: %2").arg(path, file->errorString()));
    const qint64 size = file->size();
    QByteArray view;
    if (size > 0) {
        uchar* mapped = file->map(0, size);
        if (!mapped)
            fail(QStringLiteral("Cannot read ZIP archive %1: %2").arg(path, file->errorString()));
        view = QByteArray::fromRawData(reinterpret_cast<const char*>(mapped), qsizetype(size));
    }
    ZipReader reader(view, limits);
    reader.file_ = std::move(file);
    return reader;
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

void ZipReader::readDirectory()
{
    const Bytes b(data_);
    if (b.size() < kEndOfDirectorySize)
        fail(QStringLiteral("Not a ZIP archive (too short)"));

    // The end record sits in the last 22 + 65535 bytes (its comment may follow it).
    qsizetype eocd = -1;
    const qsizetype lowest = std::max<qsizetype>(0, b.size() - kEndOfDirectorySize - 0xFFFF);
    for (qsizetype at = b.size() - kEndOfDirectorySize; at >= lowest; --at) {
        if (b.u32(uint64_t(at)) == kEndOfDirectorySig
            && uint64_t(at) + kEndOfDirectorySize + b.u16(uint64_t(at) + 20) <= uint64_t(b.size())) {
            eocd = at;
            break;
        }
    }
    if (eocd < 0)
        fail(QStringLiteral("Not a ZIP archive or truncated (no end of central directory)"));

    const uint16_t disk = b.u16(eocd + 4);
    const uint16_t dirDisk = b.u16(eocd + 6);
    const uint16_t countHere = b.u16(eocd + 8);
    const uint16_t count = b.u16(eocd + 10);
    const uint32_t dirSize = b.u32(eocd + 12);
    const uint32_t dirOffset = b.u32(eocd + 16);
    if (count == 0xFFFF || dirSize == 0xFFFFFFFFu || dirOffset == 0xFFFFFFFFu)
        fail(QStringLiteral("ZIP64 archives are not supported"));
    if (disk != 0 || dirDisk != 0 || countHere != count)
        fail(QStringLiteral("Multi-part ZIP archives are not supported"));
    if (count > limits_.maxEntries)
        fail(QStringLiteral("ZIP archive has too many entries (%1)").arg(count));
    if (!b.has(dirOffset, dirSize) || uint64_t(dirOffset) + dirSize > uint64_t(eocd))
        fail(QStringLiteral("ZIP archive is truncated or corrupt (central directory out of range)"));

    uint64_t total = 0;
    uint64_t at = dirOffset;
    const uint64_t dirEnd = uint64_t(dirOffset) + dirSize;
    entries_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (at + kDirectoryEntrySize > dirEnd || b.u32(at) != kDirectoryEntrySig)
            fail(QStringLiteral("ZIP archive is corrupt (bad central directory entry %1)").arg(i));
        ZipEntry e;
        e.flags = b.u16(at + 8);
        e.method = b.u16(at + 10);
        e.crc32 = b.u32(at + 16);
        e.compressedSize = b.u32(at + 20);
        e.uncompressedSize = b.u32(at + 24);
        const uint16_t nameLen = b.u16(at + 28);
        const uint16_t extraLen = b.u16(at + 30);
        const uint16_t commentLen = b.u16(at + 32);
        e.localHeaderOffset = b.u32(at + 42);
        const uint64_t next = at + kDirectoryEntrySize + nameLen + extraLen + commentLen;
        if (next > dirEnd)
            fail(QStringLiteral("ZIP archive is corrupt (central directory entry %1 overruns)").arg(i));
        e.name = decodeName(b.slice(at + kDirectoryEntrySize, nameLen), e.flags);
        e.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (e.compressedSize == 0xFFFFFFFFu || e.uncompressedSize == 0xFFFFFFFFu
            || e.localHeaderOffset == 0xFFFFFFFFu)
            fail(QStringLiteral("ZIP64 archives are not supported"));
        if (e.uncompressedSize > limits_.maxEntrySize)
            fail(QStringLiteral("ZIP entry %1 is too large (%2 bytes)").arg(e.name).arg(e.uncompressedSize));
        total += e.uncompressedSize;
        if (total > limits_.maxTotalSize)
            fail(QStringLiteral("ZIP archive is too large when unpacked"));
        entries_.push_back(std::move(e));
        at = next;
    }
}

const ZipEntry* ZipReader::find(const QString& name) const
{
    for (const ZipEntry& e : entries_)
        if (e.name == name)
            return &e;
    return nullptr;
}

QByteArray ZipReader::read(const ZipEntry& entry) const
{
    const Bytes b(data_);
    if (entry.flags & kFlagEncrypted)
        fail(QStringLiteral("ZIP entry %1 is encrypted").arg(entry.name));
    if (entry.method != kMethodStored && entry.method != kMethodDeflated)
        fail(QStringLiteral("ZIP entry %1 uses an unsupported compression method (%2)").arg(entry.name).arg(entry.method));
    const uint64_t at = entry.localHeaderOffset;
    if (!b.has(at, kLocalHeaderSize) || b.u32(at) != kLocalHeaderSig)
        fail(QStringLiteral("ZIP archive is truncated or corrupt (local header of %1)").arg(entry.name));
    const uint64_t dataAt = at + kLocalHeaderSize + b.u16(at + 26) + b.u16(at + 28);
    if (!b.has(dataAt, entry.compressedSize))
        fail(QStringLiteral("ZIP archive is truncated (entry %1)").arg(entry.name));
    const QByteArray raw = b.slice(dataAt, entry.compressedSize);

    QByteArray content;
    if (entry.method == kMethodStored) {
        if (entry.compressedSize != entry.uncompressedSize)
            fail(QStringLiteral("ZIP entry %1 has the wrong size").arg(entry.name));
        content = QByteArray(raw.constData(), raw.size());
    } else {
        content = inflateRaw(raw, entry.uncompressedSize, entry.name);
    }
    const uint32_t crc = uint32_t(::crc32_z(::crc32(0L, Z_NULL, 0),
                                            reinterpret_cast<const Bytef*>(content.constData()),
                                            size_t(content.size())));
    if (crc != entry.crc32)
        fail(QStringLiteral("ZIP entry %1 fails its CRC-32 check").arg(entry.name));
    return content;
}

QString ZipReader::extractTo(const ZipEntry& entry, const QString& folder) const
{
    const QString relative = ZipSafeRelativePath(entry.name);
    // Joined by hand: QDir::filePath would take a name it sees as absolute
    // instead of the folder. The check above makes that impossible; the
    // test below makes sure.
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString path = base + QLatin1Char('/') + relative;
    if (!QDir::cleanPath(path).startsWith(base + QLatin1Char('/')))
        throw PellixError(QStringLiteral("Unsafe entry name in archive: %1").arg(entry.name));
    if (entry.isDirectory()) {
        if (!QDir().mkpath(path))
            fail(QStringLiteral("Cannot create folder %1").arg(path));
        return path;
    }
    const QByteArray content = read(entry);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent))
        fail(QStringLiteral("Cannot create folder %1").arg(parent));
    WriteFileAtomically(path, content);
    return path;
}

void ZipReader::extractAll(const QString& folder) const
{
    for (const ZipEntry& e : entries_)
        ZipSafeRelativePath(e.name);
    for (const ZipEntry& e : entries_)
        extractTo(e, folder);
}
