#include "common/AnsiCodec.h"
#include "common/IniFile.h"
#include "common/PellixError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

IniFile parse(const char* text)
{
    return IniFile::fromBytes(QByteArray(text));
}

QString serialized(const IniFile& ini)
{
    return FromAnsi(ini.serialize());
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
