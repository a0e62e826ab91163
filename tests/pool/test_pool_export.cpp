/*
 * Tests IniToJson, which turns an INI file into a compact JSON object mapping each section to its
 * keys with string values, and IniJsonString, which quotes and escapes one string. Every IniToJson
 * case goes through Convert, which writes raw bytes to a file first, so the reader's handling of
 * CP949 and BOM-marked UTF-16LE input is exercised too.
 */
#include "common/IniFile.h"
#include "pool/PoolExport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

QString Convert(const QByteArray& bytes)
{
    // The bytes are written as a file named List.ini in a temporary folder, and that file's path
    // is what IniToJson reads.
    TempFolder dir;
    dir.write("List.ini", bytes);
    return IniToJson(dir.file("List.ini"));
}

TEST(IniToJson, SectionsAndEntriesInFileOrderValuesAlwaysStrings)
{
    // Values such as 1 and True stay quoted strings, and a section with no entries still appears
    // as an empty object.
    EXPECT_EQ(Convert("[Steam]\r\nAB_12=CD\r\n[Diablo2]\r\nEF=1\r\nGH=True\r\n[Empty]\r\n"),
              QStringLiteral(R"({"Steam":{"AB_12":"CD"},"Diablo2":{"EF":"1","GH":"True"},"Empty":{}})"));
}

TEST(IniToJson, EmptyFileGivesEmptyObject)
{
    EXPECT_EQ(Convert(""), QStringLiteral("{}"));
}

TEST(IniToJson, KoreanSectionNameIsEscapedLowerCaseFromCp949AndUtf16)
{
    EXPECT_EQ(Convert("[\xb0\xa1]\r\na=b\r\n"), QStringLiteral(R"({"\uac00":{"a":"b"}})"));
    QByteArray utf16("\xff\xfe", 2);
    // Builds UTF-16LE by hand after the FF FE byte-order mark: for each code unit, the low byte is
    // appended, then the high byte.
    for (QChar c : QStringLiteral("[가]\r\na=b\r\n"))
        utf16.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    EXPECT_EQ(Convert(utf16), QStringLiteral(R"({"\uac00":{"a":"b"}})"));
}

TEST(IniJsonString, EscapingTable)
{
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("a\"b\\c/d"), QStringLiteral(R"("a\"b\\c/d")")},
        {QString::fromUtf16(u"\b\t\n\f\r"), QStringLiteral(R"("\b\t\n\f\r")")},
        {QString(QChar(0)) + QChar(0x1f) + QChar(0x7f), QStringLiteral(R"("\u0000\u001f\u007f")")},
        {QStringLiteral("~ OK"), QStringLiteral(R"("~ OK")")},
        {QString::fromUtf16(u"\u00e9\uac00\U0001F600"), QStringLiteral(R"("\u00e9\uac00\ud83d\ude00")")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IniJsonString(c.in), c.out);
}

// A UTF-16LE file can hold a surrogate without its partner; its escape alone
// is not valid JSON, and the export is what every client has to parse.
TEST(IniToJson, LoneSurrogatesGoOutAsReplacementCharacter)
{
    const struct {
        const char* what;
        QByteArray file;
        QString json;
    } cases[] = {
        {"lone high surrogate as a section name", QByteArray("\xff\xfe\x5b\x00\x44\xd8", 6), R"({"\ufffd":{}})"},
        {"lone low surrogate in a value", QByteArray("\xff\xfe[\0s\0]\0\n\0k\0=\0\x00\xdcx\0", 18),
         R"({"s":{"k":"\ufffdx"}})"},
        {"two high surrogates, then a pair", QByteArray("\xff\xfe[\0\x3d\xd8\x3d\xd8\x00\xde]\0", 12),
         R"({"\ufffd\ud83d\ude00":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString json = Convert(c.file);
        EXPECT_EQ(json, c.json);
        // With no callback and exceptions turned off, a parse failure yields a discarded value
        // instead of throwing.
        const auto parsed = nlohmann::json::parse(json.toStdString(), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded());
    }
}

TEST(IniToJson, LineWithoutEqualsSignCarriesNoEntry)
{
    // A line without an equals sign is dropped, and only the first equals sign splits the key from
    // the value.
    EXPECT_EQ(Convert("[S]\r\njunk line\r\nk=v=w\r\n"), QStringLiteral(R"({"S":{"k":"v=w"}})"));
}

} // namespace
