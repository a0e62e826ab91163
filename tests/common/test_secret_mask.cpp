#include "common/ControlEscape.h"
#include "common/ScrambleCodec.h"
#include "common/SecretMask.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

struct MaskCase {
    const char* plain;
    const char* masked;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.plain; }

class MaskKeyOrIdCases : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskKeyOrIdCases, ShowsTheEndsAndAFingerprintNeverTheWhole)
{
    const MaskCase& c = GetParam();
    EXPECT_EQ(MaskKeyOrId(QString::fromUtf8(c.plain)), QString::fromUtf8(c.masked));
}

INSTANTIATE_TEST_SUITE_P(Table, MaskKeyOrIdCases, testing::Values(
    // A Diablo II key: separators stay, three characters show at each end.
    MaskCase{"KX7R-9PQ2-M4WN-T8ZC", "KX7*-****-****-*8ZC #8d0f"},
    // Another key with the same ends: the fingerprint tells them apart.
    MaskCase{"KX7R-9PQ3-M4WN-T8ZC", "KX7*-****-****-*8ZC #045d"},
    // A 26-character key shows at most four at each end.
    MaskCase{"ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z", "ABCD*-*****-*****-*****-**WXY-Z #7f47"},
    MaskCase{"pcbang_steam01", "pc**********01 #7833"},
    MaskCase{"room guest", "r*** ****t #d699"},
    // Too short to show any of it.
    MaskCase{"pw", "** #30c9"},
    MaskCase{"가나다라마바사", "가*****사 #a97c"},
    MaskCase{"", ""}));

struct LogLineCase {
    QString line;
    QString masked;
};

// The whole line in ASCII (other characters as \uXXXX): test names stay
// apart and readable, lone surrogates included.
void PrintTo(const LogLineCase& c, std::ostream* os)
{
    const QString line = c.line.mid(DebugText::Prefix.size());
    for (QChar ch : line) {
        if (ch.unicode() >= 0x20 && ch.unicode() < 0x7F)
            *os << char(ch.unicode());
        else
            *os << "\\u" << QString::number(ch.unicode(), 16).rightJustified(4, QLatin1Char('0')).toStdString();
    }
}

class MaskLogLineCases : public testing::TestWithParam<LogLineCase> {};

TEST_P(MaskLogLineCases, KeepsNoPasswordAndNoWholeKey)
{
    const LogLineCase& c = GetParam();
    EXPECT_EQ(MaskLogLine(c.line), c.masked);
}

INSTANTIATE_TEST_SUITE_P(Table, MaskLogLineCases, testing::Values(
    // Lines without secrets stay as they are.
    LogLineCase{DebugText::Prefix + DebugText::GameSelected + "Diablo2", DebugText::Prefix + DebugText::GameSelected + "Diablo2"},
    LogLineCase{DebugText::Prefix + DebugText::Multicast + "{\"command\":\"query_cdkey\",\"ip\":\"192.168.0.21\",\"path\":\"C:\\\\D2\\\\Diablo II.exe\"}",
                DebugText::Prefix + DebugText::Multicast + "{\"command\":\"query_cdkey\",\"ip\":\"192.168.0.21\",\"path\":\"C:\\\\D2\\\\Diablo II.exe\"}"},
    // The account reply as the fan-out logs it.
    LogLineCase{DebugText::Prefix + DebugText::Reply + "{\"command\":\"ack_loginid\",\"id\":\"pcbang_steam01\",\"pass\":\"hun\\\"ter2\",\"ip\":\"192.168.0.21\"}",
                DebugText::Prefix + DebugText::Reply + "{\"command\":\"ack_loginid\",\"id\":\"pc**********01 #7833\",\"pass\":\"***\",\"ip\":\"192.168.0.21\"}"},
    // A key pair reply, with blanks around the colons.
    LogLineCase{DebugText::Prefix + DebugText::WebSocketReply + "{\"orgkey\" : \"KX7R-9PQ2-M4WN-T8ZC\", \"expkey\":\"KX7R-9PQ3-M4WN-T8ZC\"}",
                DebugText::Prefix + DebugText::WebSocketReply + "{\"orgkey\" : \"KX7*-****-****-*8ZC #8d0f\", \"expkey\":\"KX7*-****-****-*8ZC #045d\"}"},
    // The exported pool is scrambled, which anyone can undo: it goes whole.
    LogLineCase{DebugText::Prefix + DebugText::Reply + "{\"command\":\"ack_cdkey_list\",\"info\":\"{\\\"Steam\\\":{\\\"41\\\":\\\"42\\\"}}\"}",
                DebugText::Prefix + DebugText::Reply + "{\"command\":\"ack_cdkey_list\",\"info\":\"***\"}"},
    // The dispatcher's two account lines.
    LogLineCase{DebugText::Prefix + DebugText::AccountLeaseRecorded + "pcbang_steam01, p, a, ss, 183406034",
                DebugText::Prefix + DebugText::AccountLeaseRecorded + "pc**********01 #7833, ***, 183406034"},
    LogLineCase{DebugText::Prefix + DebugText::AccountHandedOut + "pcbang_steam01,pa,ss",
                DebugText::Prefix + DebugText::AccountHandedOut + "pc**********01 #7833,***"},
    // A lone UTF-16 surrogate (a UTF-16LE List.ini can carry one) used to
    // leave the whole line unmasked.
    LogLineCase{DebugText::Prefix + DebugText::AccountLeaseRecorded + "pcbang_steam01, pa" + QChar(0xD800) + "ss, 183406034",
                DebugText::Prefix + DebugText::AccountLeaseRecorded + "pc**********01 #7833, ***, 183406034"},
    LogLineCase{DebugText::Prefix + DebugText::AccountHandedOut + "pcbang_steam01,pa" + QChar(0xDC00),
                DebugText::Prefix + DebugText::AccountHandedOut + "pc**********01 #7833,***"},
    LogLineCase{DebugText::Prefix + DebugText::Reply + "{\"id\":\"pcbang_steam01\",\"pass\":\"a" + QChar(0xDBFF) + "b\"}",
                DebugText::Prefix + DebugText::Reply + "{\"id\":\"pc**********01 #7833\",\"pass\":\"***\"}"},
    // A password holding a marker's text used to move the fields: the ID
    // and the start of the password showed.
    LogLineCase{DebugText::Prefix + DebugText::AccountLeaseRecorded + "pcbang_steam01, zz ack_loginid: q, w, 183406034",
                DebugText::Prefix + DebugText::AccountLeaseRecorded + "pc**********01 #7833, ***, 183406034"},
    LogLineCase{DebugText::Prefix + DebugText::AccountHandedOut + "pcbang_steam01,zzack_loginid: a, b, c",
                DebugText::Prefix + DebugText::AccountHandedOut + "pc**********01 #7833,***"},
    // An ID holding the marker is masked whole.
    LogLineCase{DebugText::Prefix + DebugText::AccountHandedOut + "ack_loginid : pcbang01,pa",
                DebugText::Prefix + DebugText::AccountHandedOut + MaskKeyOrId("ack_loginid : pcbang01") + ",***"},
    // An ID and a password that together read as a JSON member: the ID
    // used to show in full.
    LogLineCase{DebugText::Prefix + DebugText::AccountLeaseRecorded + "\"pass\":\", abc\", 12",
                DebugText::Prefix + DebugText::AccountLeaseRecorded + MaskKeyOrId("\"pass\":\"") + ", ***, 12"},
    // A client's text echoed before "id" and "pass" makes no account line.
    LogLineCase{DebugText::Prefix + DebugText::Reply + "{\"ip\":\"ack_loginid: \",\"id\":\"pcbang_steam01\",\"pass\":\"ab, cdef\"}",
                DebugText::Prefix + DebugText::Reply + "{\"ip\":\"ack_loginid: \",\"id\":\"pc**********01 #7833\",\"pass\":\"***\"}"},
    // A member whose text never closes: nothing to mask.
    LogLineCase{DebugText::Prefix + "{\"id\":\"never closed\\\"}", DebugText::Prefix + "{\"id\":\"never closed\\\"}"},
    // No URL keeps its password.
    LogLineCase{DebugText::Prefix + "True, ftp://qoplan:brimok5172@ftp.example/dorvane/kupa/a.zip, /opt/a.zip, googledrive : True",
                DebugText::Prefix + "True, ftp://qoplan:***@ftp.example/dorvane/kupa/a.zip, /opt/a.zip, googledrive : True"},
    LogLineCase{DebugText::Prefix + "http://u:p@ss@h:8080?q=1 https://h/a@b http://u@h ftp://u:@h",
                DebugText::Prefix + "http://u:***@h:8080?q=1 https://h/a@b http://u@h ftp://u:@h"},
    // A second scheme right after an authority ending in ":".
    LogLineCase{DebugText::Prefix + "x://h://u:pw@h2/a", DebugText::Prefix + "x://h://u:***@h2/a"}));

TEST(MaskSecretsIn, ReplacesEveryGivenSecretLongestFirst)
{
    EXPECT_EQ(MaskSecretsIn(DebugText::Prefix + "pcbang_steam01,steam", {"pcbang_steam01"}, {"steam"}),
              DebugText::Prefix + "pc**********01 #7833,***");
    EXPECT_EQ(MaskSecretsIn(DebugText::Prefix + DebugText::KeyPairLease + "KX7R-9PQ2-M4WN-T8ZC", {"KX7R-9PQ2-M4WN-T8ZC", ""}, {}),
              DebugText::Prefix + DebugText::KeyPairLease + "KX7*-****-****-*8ZC #8d0f");
}

TEST(MaskEntryName, ShowsTheMaskedKeyOrIdTheScrambledFormStandsFor)
{
    const QString id = ScrambleText("pcbang_steam01", CodecKey);
    const struct {
        QString entry;
        QString masked;
    } cases[] = {
        // An account entry keeps its number; the fingerprint is the ID's, as in the history.
        {id + "_11", "pc**********01_11 #7833"},
        {ScrambleText("KX7R-9PQ2-M4WN-T8ZC", CodecKey), "KX7*-****-****-*8ZC #8d0f"},
        // No valid scrambled form (odd length, a bad digit): masked as written.
        {id.left(11) + "_11", MaskKeyOrId(id.left(11) + "_11")},
        {"ZZ" + id, MaskKeyOrId("ZZ" + id)},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskEntryName(c.entry), c.masked) << c.entry.toStdString();
}

TEST(MaskSecretsIn, EntryNamesGoWholeAndByTheirScrambledPart)
{
    const QString id = ScrambleText("pcbang_steam01", CodecKey);
    EXPECT_EQ(MaskSecretsIn("skipped, Steam, " + id + "_11, '" + id + "' is bad", {}, {}, {id + "_11"}),
              "skipped, Steam, pc**********01_11 #7833, 'pc**********01 #7833' is bad");
}

TEST(EscapeControlCharacters, EveryControlCharacterBecomesAVisibleEscape)
{
    const struct {
        QString text;
        QString escaped;
    } cases[] = {
        {"plain text, a backslash \\n and 가나다 stay", "plain text, a backslash \\n and 가나다 stay"},
        {"a\nb\r\nc\td", "a\\nb\\r\\nc\\td"},
        {QString("nul") + QChar(0) + "end", "nul\\x00end"},
        {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
        {QString("next line") + QChar(0x85) + QChar(0x2028) + QChar(0x2029), "next line\\x85\\u2028\\u2029"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeControlCharacters(c.text), c.escaped) << c.text.toStdString();
}
