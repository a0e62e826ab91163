#include "common/AnsiCodec.h"
#include "common/IniFile.h"
#include "common/PellixError.h"
#include "tests/support/TestSupport.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <gtest/gtest.h>
#include <functional>
#include <climits>

namespace {

IniFile parse(const char* text)
{
    return IniFile::fromBytes(QByteArray(text));
}

QString serialized(const IniFile& ini)
{
    return FromAnsi(ini.serialize());
}

QByteArray Utf16(const QString& text)
{
    QByteArray bytes("\xFF\xFE", 2);
    for (QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

} // namespace

TEST(IniFile, ReadsWithProfileSemantics)
{
    const IniFile ini = parse(
        "; comment\r\n"
        "[Diablo2]\r\n"
        "AAAA=1\r\n"
        " bbbb = 0 \r\n"
        "AAAA=2\r\n"
        "[diablo2]\r\n"
        "CCCC=9\r\n"
        "[UseCdkey]\r\n"
        "\r\n");
    EXPECT_EQ(ini.sectionNames(), (QStringList{"Diablo2", "diablo2", "UseCdkey"}));
    // First match wins for sections and entries; names ignore letter case.
    EXPECT_EQ(ini.keyNames("DIABLO2"), (QStringList{"AAAA", "bbbb", "AAAA"}));
    EXPECT_EQ(ini.readString("diablo2", "aaaa"), "1");
    EXPECT_EQ(ini.readString("Diablo2", "BBBB"), "0");
    EXPECT_EQ(ini.readString("Diablo2", "CCCC", "def"), "def");
    EXPECT_EQ(ini.readString("Missing", "x", "def"), "def");
    EXPECT_TRUE(ini.keyNames("UseCdkey").isEmpty());
    EXPECT_TRUE(ini.keyNames("Missing").isEmpty());
}

TEST(IniFile, IntegerAndFlagReading)
{
    struct Case { const char* value; int expected; };
    const Case cases[] = {
        {"1", 1}, {"0", 0}, {" 24 ", 24}, {"012", 12}, {"-3", -3}, {"0x1F", 31}, {"$10", 16},
        {"", 7}, {"abc", 7}, {"12abc", 7}, {"2147483648", 7}, {"2147483647", 2147483647}, {"True", 7},
        {"-2147483648", INT_MIN}, {"-2147483649", 7}, {"0x100000000", 7},
        // Hexadecimal texts are 32-bit patterns; a sign negates the pattern
        // in 32 bits, so the lowest one stays where it is.
        {"0x80000000", INT_MIN}, {"-0x80000000", INT_MIN}, {"-$80000000", INT_MIN},
        {"0xFFFFFFFF", -1}, {"-0xFFFFFFFF", 1}, {"-$7FFFFFFF", -INT_MAX},
    };
    for (const Case& c : cases) {
        const IniFile ini = parse(QByteArray("[s]\nk=").append(c.value).append('\n').constData());
        EXPECT_EQ(ini.readInteger("s", "k", 7), c.expected) << c.value;
    }
    const IniFile ini = parse("[s]\non=1\noff=0\nodd=yes\n");
    EXPECT_TRUE(ini.readBool("s", "on", false));
    EXPECT_FALSE(ini.readBool("s", "off", true));
    EXPECT_TRUE(ini.readBool("s", "odd", true));
    EXPECT_FALSE(ini.readBool("s", "odd", false));
    EXPECT_TRUE(ini.readBool("s", "missing", true));
}

TEST(IniFile, WritesInPlaceAppendsAtEndAndDeletes)
{
    IniFile ini = parse("[A]\r\nk1=1\r\nk2=2\r\n\r\n[B]\r\nx=1\r\n");
    ini.writeString("a", "K1", "changed");   // in place, original spelling kept
    ini.writeString("A", "k3", "3");         // end of its section, before the blank line
    ini.writeString("C", "c1", "new");       // new section at the end of the file
    ini.deleteKey("B", "X");
    EXPECT_EQ(serialized(ini), "[A]\r\nk1=changed\r\nk2=2\r\nk3=3\r\n\r\n[B]\r\n[C]\r\nc1=new\r\n");

    ini.eraseSection("a");
    ini.writeString("A", "again", "1");      // a deleted section comes back at the end
    EXPECT_EQ(serialized(ini), "[B]\r\n[C]\r\nc1=new\r\n[A]\r\nagain=1\r\n");
    EXPECT_EQ(ini.sectionNames(), (QStringList{"B", "C", "A"}));
}

TEST(IniFile, DeletingTheFirstOfDuplicateEntriesUncoversTheSecond)
{
    IniFile ini = parse("[s]\nk=first\nk=second\n");
    ini.deleteKey("s", "k");
    EXPECT_EQ(ini.readString("s", "k"), "second");
    ini.deleteKey("s", "k");
    EXPECT_FALSE(ini.keyExists("s", "k"));
    ini.deleteKey("s", "k");   // deleting what is not there changes nothing
    EXPECT_EQ(serialized(ini), "[s]\n");
}

TEST(IniFile, KeepsLineBreakStyleAndUnknownLines)
{
    IniFile ini = parse("top line\n[s]\n; note\nno equals sign\nk=v\n");
    ini.writeString("s", "n", "1");
    EXPECT_EQ(serialized(ini), "top line\n[s]\n; note\nno equals sign\nk=v\nn=1\n");
    EXPECT_EQ(ini.keyNames("s"), (QStringList{"k", "n"}));
    ASSERT_EQ(ini.contents().size(), 1u);
    EXPECT_EQ(ini.contents()[0].entries.size(), 2u);
}

TEST(IniFile, RoundTripsBothEncodings)
{
    TempFolder dir;
    const QString korean = QStringLiteral("넷플릭스");
    // CP949 without a BOM.
    dir.write("ansi.ini", ToAnsi("[" + korean + "]\r\nk=오전\r\n"));
    {
        IniFile ini(dir.file("ansi.ini"));
        EXPECT_EQ(ini.encoding(), IniFile::Encoding::Ansi);
        EXPECT_EQ(ini.sectionNames(), QStringList{korean});
        EXPECT_EQ(ini.readString(korean, "k"), QStringLiteral("오전"));
        ini.writeString(korean, "n", "1");
        ini.save();
    }
    EXPECT_EQ(dir.read("ansi.ini"), ToAnsi("[" + korean + "]\r\nk=오전\r\nn=1\r\n"));

    // UTF-16LE with its BOM is written back as UTF-16LE.
    const QString text = "[" + korean + "]\r\nk=1\r\n";
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    dir.write("wide.ini", utf16);
    {
        IniFile ini(dir.file("wide.ini"));
        EXPECT_EQ(ini.encoding(), IniFile::Encoding::Utf16Le);
        EXPECT_EQ(ini.readString(korean, "k"), "1");
        ini.writeString(korean, "k", "0");
        ini.save();
    }
    const QString back = "[" + korean + "]\r\nk=0\r\n";
    QByteArray expected("\xFF\xFE", 2);
    expected.append(reinterpret_cast<const char*>(back.utf16()), back.size() * 2);
    EXPECT_EQ(dir.read("wide.ini"), expected);
}

TEST(IniFile, MissingFileReadsEmptyAndSaveCreatesIt)
{
    TempFolder dir;
    IniFile ini(dir.file("List.ini"));
    EXPECT_FALSE(ini.existedOnLoad());
    EXPECT_TRUE(ini.sectionNames().isEmpty());
    ini.save();   // nothing changed: nothing written
    EXPECT_FALSE(QFile::exists(dir.file("List.ini")));
    ini.writeString("s", "k", "v");
    ini.save();
    EXPECT_EQ(dir.read("List.ini"), QByteArray("[s]\r\nk=v\r\n"));
}

TEST(IniFile, SaveIntoMissingFolderFailsWithThePath)
{
    IniFile ini(QStringLiteral("/nonexistent-folder-pellix/List.ini"));
    ini.writeString("s", "k", "v");
    try {
        ini.save();
        FAIL() << "save must fail";
    } catch (const PellixError& e) {
        EXPECT_EQ(e.message(), "Unable to write to /nonexistent-folder-pellix/List.ini");
    }
}

TEST(AnsiCodec, AsciiShortcutAgreesWithTheCodePage)
{
    // Texts of bytes below 0x80 skip the converter: the code page's own
    // table must give the same for every one of them (backslash and tilde
    // included), both ways.
    QByteArray ascii;
    for (int b = 0; b < 0x80; ++b)
        ascii.append(char(b));
    QStringDecoder decoder("windows-949", QStringConverter::Flag::Stateless);
    QStringEncoder encoder("windows-949");
    const QString viaTable = decoder.decode(ascii);
    ASSERT_FALSE(decoder.hasError());
    EXPECT_EQ(FromAnsi(ascii), viaTable);
    QString strict;
    EXPECT_TRUE(TryFromAnsi(ascii, strict));
    EXPECT_EQ(strict, viaTable);
    EXPECT_EQ(ToAnsi(viaTable), QByteArray(encoder.encode(viaTable)));
    EXPECT_EQ(ToAnsi(viaTable), ascii);
}

TEST(AnsiCodec, BackslashStaysABackslashAndKoreanRoundTrips)
{
    struct Case { QString text; QByteArray bytes; };
    const Case cases[] = {
        {QStringLiteral("C:\\Games\\Diablo II.exe"), QByteArray("C:\\Games\\Diablo II.exe")},
        {QStringLiteral("오전"), QByteArray::fromHex("bfc0c0fc")},
        {QStringLiteral("테스트"), QByteArray::fromHex("c5d7bdbac6ae")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToAnsi(c.text), c.bytes);
        EXPECT_EQ(FromAnsi(c.bytes), c.text);
        QString strict;
        EXPECT_TRUE(TryFromAnsi(c.bytes, strict));
        EXPECT_EQ(strict, c.text);
    }
    QString out = "unchanged";
    EXPECT_FALSE(TryFromAnsi(QByteArray::fromHex("418120"), out));
    EXPECT_FALSE(TryFromAnsi(QByteArray::fromHex("41bf"), out));   // cut in the middle of a character
    EXPECT_EQ(out, "unchanged");
}

// Files another tool or a hand edit wrote: a save after a change elsewhere
// gives back every untouched line with its own bytes and its own break.
TEST(IniFile, SaveKeepsTheBytesOfLinesItDidNotChange)
{
    const QString invalidName = QString(QChar(0xFFFD));   // how the byte 0xBC before "=" reads
    struct Case {
        const char* what;
        QByteArray before;
        std::function<void(IniFile&)> change;
        QByteArray after;
    };
    const Case cases[] = {
        {"bytes that are not CP949, in a header and an entry",
         QByteArray("[\xBC=\r\n[s]\r\n\xBC\xFF=1\r\nk=1\r\n"),
         [](IniFile& ini) { ini.writeString("s", "k", "0"); },
         QByteArray("[\xBC=\r\n[s]\r\n\xBC\xFF=1\r\nk=0\r\n")},
        {"a changed entry keeps the bytes of its name",
         QByteArray("[s]\r\n\xBC=1\r\n"),
         [&](IniFile& ini) { ini.writeString("s", invalidName, "0"); },
         QByteArray("[s]\r\n\xBC=0\r\n")},
        {"each line keeps its own break; a last line without one gets one when something follows",
         QByteArray("[a]\nk=1\r\n[b]\r\nx=2"),
         [](IniFile& ini) { ini.writeString("b", "y", "3"); },
         QByteArray("[a]\nk=1\r\n[b]\r\nx=2\ny=3\n")},
        {"a last line ending in a carriage return is completed to one break",
         QByteArray("[b]\r\nx=2\r"),
         [](IniFile& ini) { ini.writeString("b", "y", "3"); },
         QByteArray("[b]\r\nx=2\r\ny=3\r\n")},
        {"a changed last line keeps having no break",
         QByteArray("[b]\r\nx=2"),
         [](IniFile& ini) { ini.writeString("b", "x", "3"); },
         QByteArray("[b]\r\nx=3")},
        {"Korean time stamps and bytes CP949 reads as private-use letters",
         QByteArray("[ID_UseTime]\r\n10.0.0.1=2024-04-06 \xBF\xC0\xC8\xC4 3:04:05\r\n[\xC9\xA1\xFF]\r\nk=1\r\n"),
         [](IniFile& ini) { ini.deleteKey("ID_UseTime", "10.0.0.1"); },
         QByteArray("[ID_UseTime]\r\n[\xC9\xA1\xFF]\r\nk=1\r\n")},
        {"UTF-16LE: a lone surrogate is kept",
         Utf16(QStringLiteral("[") + QChar(0xD844) + QStringLiteral("]\r\nk=1\r\n")),
         [](IniFile& ini) { ini.writeString("t", "k", "2"); },
         Utf16(QStringLiteral("[") + QChar(0xD844) + QStringLiteral("]\r\nk=1\r\n[t]\r\nk=2\r\n"))},
        {"UTF-16LE: a half unit at the end is dropped once lines follow it",
         Utf16(QStringLiteral("[s]\r\na=1")) + QByteArray("\x42", 1),
         [](IniFile& ini) { ini.writeString("s", "b", "2"); },
         Utf16(QStringLiteral("[s]\r\na=1\r\nb=2\r\n"))},
        {"UTF-16LE: a line of nothing but a half unit goes with it",
         QByteArray("\xFF\xFE\x5B", 3),
         [](IniFile& ini) { ini.writeString("s", "k", "v"); },
         Utf16(QStringLiteral("[s]\r\nk=v\r\n"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IniFile ini = IniFile::fromBytes(c.before);
        EXPECT_EQ(ini.serialize(), c.before);   // nothing changed: the same bytes
        c.change(ini);
        EXPECT_EQ(ini.serialize(), c.after);
    }

    // The changed entry is found again under the name it was read with.
    IniFile ini = IniFile::fromBytes(QByteArray("[s]\r\n\xBC=1\r\n"));
    ini.writeString("s", invalidName, "0");
    EXPECT_EQ(IniFile::fromBytes(ini.serialize()).readString("s", invalidName), "0");
}

TEST(IniFile, TextWithoutACp949FormIsRefusedNotWrittenAsAStandIn)
{
    TempFolder dir;
    const QByteArray before("[s]\r\nk=1\r\n");
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case { const char* what; QString section, key, value; };
    const Case cases[] = {
        {"value", "s", "k", emoji},
        {"new entry name", "s", emoji, "1"},
        {"new section name", emoji, "k", "1"},
        {"lone surrogate", "s", "k", QString(QChar(0xD844))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("List.ini", before);
        IniFile ini(dir.file("List.ini"));
        ini.writeString(c.section, c.key, c.value);
        try {
            ini.save();
            FAIL() << "save must fail";
        } catch (const PellixError& e) {
            EXPECT_TRUE(e.message().startsWith("Unable to write to " + dir.file("List.ini"))) << e.message().toStdString();
        }
        EXPECT_EQ(dir.read("List.ini"), before);

        // A UTF-16LE file stores the same text.
        IniFile wide = IniFile::fromBytes(Utf16(QString::fromLatin1(before)));
        wide.writeString(c.section, c.key, c.value);
        EXPECT_EQ(IniFile::fromBytes(wide.serialize()).readString(c.section, c.key), c.value);
    }
}

TEST(IniFile, NamesOutsideTheBasicPlaneMatchInEveryCaseAndSize)
{
    // The smallest file that showed it: a UTF-16LE "[𐐀]" header and an empty
    // entry; its lower-case form must find the section.
    const IniFile tiny = IniFile::fromBytes(QByteArray("\xFF\xFE\x5B\x00\x01\xD8\x00\xDC\x0A\x00\x3D\x00", 12));
    EXPECT_TRUE(tiny.sectionExists(QString::fromUcs4(U"𐐨")));

    struct Case { const char32_t* stored; const char32_t* asked; };
    const Case cases[] = {
        {U"𐐀", U"𐐨"},            // Deseret capital / small long I
        {U"𐐨", U"𐐀"},
        {U"x𞤀y", U"X𞤢Y"},        // Adlam, mixed with ASCII
        {U"가𐐅", U"가𐐭"},        // after a Korean syllable
    };
    for (const Case& c : cases) {
        const QString stored = QString::fromUcs4(c.stored);
        const QString asked = QString::fromUcs4(c.asked);
        SCOPED_TRACE(asked.toStdString());
        for (int keys : {1, 20}) {
            QString text = "[" + stored + "]\r\n";
            for (int i = 1; i < keys; ++i)
                text += QStringLiteral("k%1=%1\r\n").arg(i);
            text += stored + "=found\r\n";
            IniFile ini = IniFile::fromBytes(Utf16(text));
            EXPECT_TRUE(ini.sectionExists(asked)) << keys << " keys";
            EXPECT_EQ(ini.readString(asked, asked), "found") << keys << " keys";

            // A write under the other case changes the one section and entry.
            ini.writeString(asked, asked, "written");
            const QByteArray bytes = ini.serialize();
            const QString back = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2),
                                                    (bytes.size() - 2) / 2);
            EXPECT_EQ(back.count('['), 1) << keys << " keys";
            EXPECT_EQ(back.count("written"), 1) << keys << " keys";
            EXPECT_FALSE(back.contains("found")) << keys << " keys";
        }
    }
}
