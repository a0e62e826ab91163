#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QFile;

// One entry of a ZIP archive's central directory.
struct ZipEntry {
    QString name;                  // as stored, "/" separated ("\" is read as "/")
    uint16_t method = 0;           // 0 stored, 8 deflated; anything else is refused on read
    uint16_t flags = 0;            // general purpose bit flags
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localHeaderOffset = 0;

    bool isDirectory() const { return name.endsWith(QLatin1Char('/')); }
};

// Reads ZIP archives (central directory, stored and deflated entries). Every
// failure throws PellixError with a message that says what is wrong; nothing
// is written before an entry has been read and checked completely.
//
// Refused: truncated or corrupt archives, encrypted entries, ZIP64, other
// compression methods, entries whose declared or inflated size passes the cap,
// sizes or CRC-32 that do not match, and names that are absolute or climb out
// of the target folder ("..", "/x", "C:x", "\\x"), hold a colon (":x" is a Qt
// resource path, "a:b" a Windows stream), end a part with "." or " ", or name
// a Windows device ("CON", "nul.txt").
class ZipReader {
public:
    struct Limits {
        uint64_t maxEntrySize = 256ull << 20;    // one entry, uncompressed
        uint64_t maxTotalSize = 1024ull << 20;   // every entry together, uncompressed
        uint32_t maxEntries = 65535;
    };

    // Reads the central directory of an archive held in memory.
    explicit ZipReader(QByteArray archive);
    ZipReader(QByteArray archive, Limits limits);

    // Maps the file and reads its central directory; the mapping lives as
    // long as the reader.
    static ZipReader fromFile(const QString& path);
    static ZipReader fromFile(const QString& path, Limits limits);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // Entries in the archive's order.
    const std::vector<ZipEntry>& entries() const { return entries_; }
    const ZipEntry* find(const QString& name) const;

    // The entry's content, inflated and checked (size and CRC-32).
    QByteArray read(const ZipEntry& entry) const;

    // Writes the entry below `folder` (missing folders are created) and
    // returns the written path. The file is replaced crash-safe: it carries
    // its name only once it is complete. Directory entries only create the
    // folder.
    QString extractTo(const ZipEntry& entry, const QString& folder) const;

    // Checks every entry's name first, then extracts them in order. Stops at
    // the first error (entries before it stay written).
    void extractAll(const QString& folder) const;

private:
    void readDirectory();

    std::unique_ptr<QFile> file_;   // set when the archive is a mapped file
    QByteArray data_;
    Limits limits_;
    std::vector<ZipEntry> entries_;
};

// The entry name as a relative path that stays inside the target folder, or
// throws PellixError ("Unsafe entry name in archive: <name>").
QString ZipSafeRelativePath(const QString& entryName);
