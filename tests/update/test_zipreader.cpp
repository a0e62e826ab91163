#include "common/PellixError.h"
#include "common/ZipReader.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// A small ZIP writer for fixtures, able to lie in its headers.
struct FixtureEntry {
    QByteArray name;
    QByteArray content;
    bool deflate = false;
    int64_t crcOverride = -1;
    int64_t declaredSizeOverride = -1;
};

void put16(QByteArray& b, uint16_t v) { b.append(char(v & 0xff)).append(char(v >> 8)); }
void put32(QByteArray& b, uint32_t v)
{
    put16(b, uint16_t(v & 0xffff));
    put16(b, uint16_t(v >> 16));
}

QByteArray deflateRaw(const QByteArray& data)
{
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(qsizetype(zs.total_out));
    deflateEnd(&zs);
    return out;
}

QByteArray MakeZip(const QList<FixtureEntry>& entries)
{
    QByteArray zip, dir;
    for (const FixtureEntry& e : entries) {
        const QByteArray packed = e.deflate ? deflateRaw(e.content) : e.content;
        const uint32_t crc = e.crcOverride >= 0
            ? uint32_t(e.crcOverride)
            : uint32_t(crc32(0, reinterpret_cast<const Bytef*>(e.content.constData()), uInt(e.content.size())));
        const uint32_t size = e.declaredSizeOverride >= 0 ? uint32_t(e.declaredSizeOverride) : uint32_t(e.content.size());
        const uint32_t offset = uint32_t(zip.size());
        const uint16_t method = e.deflate ? 8 : 0;
        put32(zip, 0x04034b50); put16(zip, 20); put16(zip, 0); put16(zip, method); put32(zip, 0);
        put32(zip, crc); put32(zip, uint32_t(packed.size())); put32(zip, size);
        put16(zip, uint16_t(e.name.size())); put16(zip, 0);
        zip += e.name;
        zip += packed;
        put32(dir, 0x02014b50); put16(dir, 20); put16(dir, 20); put16(dir, 0); put16(dir, method); put32(dir, 0);
        put32(dir, crc); put32(dir, uint32_t(packed.size())); put32(dir, size);
        put16(dir, uint16_t(e.name.size())); put16(dir, 0); put16(dir, 0); put16(dir, 0); put16(dir, 0);
        put32(dir, 0); put32(dir, offset);
        dir += e.name;
    }
    const uint32_t dirOffset = uint32_t(zip.size());
    zip += dir;
    put32(zip, 0x06054b50); put16(zip, 0); put16(zip, 0);
    put16(zip, uint16_t(entries.size())); put16(zip, uint16_t(entries.size()));
    put32(zip, uint32_t(dir.size())); put32(zip, dirOffset); put16(zip, 0);
    return zip;
}

const QByteArray kText = QByteArray("The quick brown fox jumps over the lazy dog. ").repeated(40);

} // namespace

TEST(ZipReader, ReadsStoredAndDeflatedEntriesInOrder)
{
    const ZipReader zip(MakeZip({{"a.txt", "stored bytes"}, {"dir/b.txt", kText, true}}));
    ASSERT_EQ(zip.entries().size(), 2u);
    EXPECT_EQ(zip.entries()[0].name, "a.txt");
    EXPECT_EQ(zip.entries()[1].method, 8);
    EXPECT_EQ(zip.read(zip.entries()[0]), "stored bytes");
    EXPECT_EQ(zip.read(*zip.find("dir/b.txt")), kText);
}

TEST(ZipReader, ExtractAllCreatesFoldersAndWritesEveryEntry)
{
    TempFolder out;
    ZipReader(MakeZip({{"top.bin", "1"}, {"sub/deeper/x.txt", kText, true}})).extractAll(out.path());
    EXPECT_EQ(out.read("top.bin"), "1");
    EXPECT_EQ(out.read("sub/deeper/x.txt"), kText);
}

TEST(ZipReader, FromFileReadsTheSameArchive)
{
    TempFolder dir;
    dir.write("a.zip", MakeZip({{"x", kText, true}}));
    const ZipReader zip = ZipReader::fromFile(dir.file("a.zip"));
    EXPECT_EQ(zip.read(zip.entries().front()), kText);
    EXPECT_NE(ErrorOf([&] { ZipReader::fromFile(dir.file("missing.zip")); }), "");
}

// Each broken archive fails with a message that says what is wrong.
TEST(ZipReader, RefusesBrokenArchivesWithClearErrors)
{
    const QByteArray good = MakeZip({{"a.txt", kText, true}});
    ZipReader::Limits small;
    small.maxEntrySize = 1000;
    struct Case {
        const char* what;
        std::function<void()> body;
        const char* expected;
    } cases[] = {
        {"wrong CRC", [] { ZipReader z(MakeZip({{"a.txt", "abc", false, 0x1234}})); z.read(z.entries()[0]); },
         "ZIP entry a.txt fails its CRC-32 check"},
        {"wrong CRC, deflated",
         [] { ZipReader z(MakeZip({{"a.txt", kText, true, 7}})); z.read(z.entries()[0]); },
         "ZIP entry a.txt fails its CRC-32 check"},
        {"cut in the middle", [&] { ZipReader z(good.left(good.size() / 2)); },
         "Not a ZIP archive or truncated (no end of central directory)"},
        {"data cut, directory kept",
         [&] {
             QByteArray cut = good;
             cut.remove(40, 200);   // entry data shortened, directory offsets now wrong
             ZipReader z(cut);
             z.read(z.entries()[0]);
         },
         nullptr},
        {"not a ZIP", [] { ZipReader z(QByteArray(100, 'x')); },
         "Not a ZIP archive or truncated (no end of central directory)"},
        {"empty", [] { ZipReader z{QByteArray()}; }, "Not a ZIP archive (too short)"},
        {"declared size over the cap", [&] { ZipReader z(MakeZip({{"big", QByteArray(2000, 'a'), true}}), small); },
         "ZIP entry big is too large (2000 bytes)"},
        {"inflates past its declared size (bomb)",
         [] {
             ZipReader z(MakeZip({{"bomb", QByteArray(1 << 20, '\0'), true, -1, 100}}));
             z.read(z.entries()[0]);
         },
         "ZIP entry bomb inflates to more than its declared size"},
        {"stored size mismatch",
         [] { ZipReader z(MakeZip({{"s", "abcdef", false, -1, 3}})); z.read(z.entries()[0]); },
         "ZIP entry s has the wrong size"},
    };
    for (const Case& c : cases) {
        const QString error = ErrorOf(c.body);
        EXPECT_FALSE(error.isEmpty()) << c.what;
        if (c.expected) {
            EXPECT_EQ(error, QString::fromUtf8(c.expected)) << c.what;
        }
    }
}

TEST(ZipReader, RefusesNamesThatLeaveTheFolder)
{
    for (const char* name : {"../evil.txt", "a/../../evil.txt", "/etc/evil", "\\evil", "C:evil", "c:/evil",
                             "..\\evil", "./..", "",
                             // Qt resource paths, Windows streams and the names Windows rewrites
                             ":a", ":/x", ":", "dir/:x", "a:b", "...", "a./b", "a /b", "x.", "CON", "con.txt",
                             "a/Nul", "LPT1.log", "com9"}) {
        TempFolder out;
        const QString error = ErrorOf([&] {
            ZipReader(MakeZip({{"good.txt", "ok"}, {name, "x"}})).extractAll(out.path() + "/inner");
        });
        EXPECT_EQ(error, QStringLiteral("Unsafe entry name in archive: %1").arg(QString::fromUtf8(name).replace('\\', '/')))
            << name;
        // Names are checked before anything is written.
        EXPECT_FALSE(QFileInfo::exists(out.file("inner/good.txt"))) << name;
        EXPECT_FALSE(QFileInfo::exists(out.file("evil.txt"))) << name;
    }
    EXPECT_EQ(ZipSafeRelativePath("a/./b/c.txt"), "a/b/c.txt");
    EXPECT_EQ(ZipSafeRelativePath("a..b/c"), "a..b/c");
    EXPECT_EQ(ZipSafeRelativePath(".hidden/com10.txt"), ".hidden/com10.txt");
}

// An archive whose one stored entry is named ":a": Qt reads such a name as a
// resource path, and extraction used to write it relative to the process's
// current folder instead of the target.
TEST(ZipReader, ResourceStyleNameWritesNothingAnywhere)
{
    const QByteArray archive = QByteArray::fromHex(
        "504b0304140000000000447f8c5d8316dc8c0100000001000000020000003a6178504b01021403140000000000447f8c5d83"
        "16dc8c01000000010000000200000000000000000000008001000000003a61504b0506000000000100010030000000210000"
        "000000");
    TempFolder current, out;
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(current.path()));
    const QString error = ErrorOf([&] { ZipReader(archive).extractAll(out.path() + "/inner"); });
    QDir::setCurrent(previous);
    EXPECT_EQ(error, "Unsafe entry name in archive: :a");
    EXPECT_TRUE(QDir(current.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}
