/*
 * Writes a ZIP archive in memory. Each entry puts a local header and its bytes into out, while its
 * central directory record collects in directory and points back at that header's offset. After
 * the last entry the directory is appended and closed by the end record, which gives the entry
 * count, the directory's size and its offset.
 */
#include "tests/installer/ZipBuilder.h"

#include <zlib.h>

namespace {

// Low byte first, as every ZIP field is; only the low 16 bits of v are kept.
void put16(QByteArray& out, uint32_t v)
{
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& out, uint32_t v)
{
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

} // namespace

QByteArray MakeZip(const ZipContent& entries)
{
    QByteArray out;
    QByteArray directory;
    for (const auto& [name, content] : entries) {
        const QByteArray utf8 = name.toUtf8();
        const auto crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size())));
        // Taken before the header is written, so the central record points at where this header
        // starts.
        const auto offset = uint32_t(out.size());
        // Local file header signature, as the ZIP format defines it.
        put32(out, 0x04034b50);
        put16(out, 20);        // version needed
        put16(out, 0x0800);    // UTF-8 names
        // Method 0 stores the bytes as they are, so both sizes below are the content size.
        put16(out, 0);         // stored
        put16(out, 0);         // time
        put16(out, 0x5821);    // date
        put32(out, crc);
        put32(out, uint32_t(content.size()));
        put32(out, uint32_t(content.size()));
        put16(out, uint32_t(utf8.size()));
        put16(out, 0);
        out += utf8;
        out += content;

        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x5821);
        put32(directory, crc);
        put32(directory, uint32_t(content.size()));
        put32(directory, uint32_t(content.size()));
        put16(directory, uint32_t(utf8.size()));
        put16(directory, 0);   // extra
        put16(directory, 0);   // comment
        put16(directory, 0);   // disk
        put16(directory, 0);   // internal attributes
        put32(directory, 0);   // external attributes
        put32(directory, offset);
        directory += utf8;
    }
    // The directory starts right after the last entry's data.
    const auto directoryOffset = uint32_t(out.size());
    out += directory;
    // End of central directory record: disk numbers 0, then the entry count for this disk and in
    // all.
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, uint32_t(entries.size()));
    put16(out, uint32_t(entries.size()));
    put32(out, uint32_t(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}
