/*
 * Tests the request protocol helpers. ParseMessage turns text into a JsonObject and throws
 * PellixError for anything that is not an object. ReadMemberText and ReadMemberFlag read one
 * member with loose coercion, and SetMember with WriteJsonText builds reply text, which one test
 * parses again to show the escapes round-trip. DecodeDatagram and EncodeReply convert between
 * CP949 bytes and QString.
 */
#include "common/PellixError.h"
#include "service/RequestProtocol.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// One JSON message and the text ReadMemberText must return for its "param" member.
struct ReadCase {
    const char* json;
    const char* expected;
};

class MemberText : public testing::TestWithParam<ReadCase> {};

TEST_P(MemberText, ReadsAsText)
{
    const JsonObject message = ParseMessage(QString::fromUtf8(GetParam().json));
    EXPECT_EQ(ReadMemberText(message, "param"), QString::fromUtf8(GetParam().expected));
}

// Numbers and booleans read back as their JSON text. Null, an absent key and a key differing only
// in case all read as empty. A nested object reads back as compact JSON text.
INSTANTIATE_TEST_SUITE_P(Rules, MemberText, testing::Values(
    ReadCase{R"({"param":"abc"})", "abc"},
    ReadCase{R"({"param":5})", "5"},
    ReadCase{R"({"param":-2.5})", "-2.5"},
    ReadCase{R"({"param":true})", "true"},
    ReadCase{R"({"param":null})", ""},
    ReadCase{R"({"other":"x"})", ""},
    ReadCase{R"({"Param":"x"})", ""},
    ReadCase{R"({"param":{"a":[1,"b"]}})", R"({"a":[1,"b"]})"},
    ReadCase{R"({"param":"가/나"})", "가/나"}));

struct FlagCase {
    const char* json;
    bool expected;
};

class MemberFlag : public testing::TestWithParam<FlagCase> {};

TEST_P(MemberFlag, ReadsAsFlag)
{
    EXPECT_EQ(ReadMemberFlag(ParseMessage(QString::fromUtf8(GetParam().json)), "f"), GetParam().expected);
}

// Only false, numeric zero, the empty string, null and absence read false. Any non-empty string
// (even "false" or "0") and any object or array, empty or not, read true.
INSTANTIATE_TEST_SUITE_P(Rules, MemberFlag, testing::Values(
    FlagCase{R"({"f":true})", true}, FlagCase{R"({"f":false})", false}, FlagCase{R"({"f":3})", true},
    FlagCase{R"({"f":0})", false}, FlagCase{R"({"f":0.0})", false}, FlagCase{R"({"f":"false"})", true},
    FlagCase{R"({"f":"0"})", true}, FlagCase{R"({"f":""})", false}, FlagCase{R"({"f":{}})", true},
    FlagCase{R"({"f":[]})", true}, FlagCase{R"({"f":null})", false}, FlagCase{R"({})", false}));

TEST(WriteJsonText, EscapesOnlyWhatJsonNeedsAndKeepsSlashAndKorean)
{
    JsonObject reply;
    // The expected text escapes only the backslash and the quotes; the slash and the Hangul pass
    // through as they are.
    SetMember(reply, "path", QStringLiteral("C:\\게임/Diablo II \"x\""));
    EXPECT_EQ(WriteJsonText(reply), QStringLiteral(R"({"path":"C:\\게임/Diablo II \"x\""})"));
}

TEST(WriteJsonText, ControlCharactersAreEscapedSoTheTextStaysValidJson)
{
    JsonObject reply;
    // The NUL is appended on its own because fromUtf16 without a length stops at the first zero.
    // The literal is split after \x1f so the 'd' is not taken as a further hex digit.
    SetMember(reply, "p", QString::fromUtf16(u"a\nb\tc\x1f" u"d") + QChar(0) + QStringLiteral("e"));
    const QString text = WriteJsonText(reply);
    EXPECT_EQ(text, QStringLiteral(R"({"p":"a\nb\tc\u001fd\u0000e"})"));
    EXPECT_EQ(ReadMemberText(ParseMessage(text), "p"), ReadMemberText(reply, "p"));
}

TEST(ParseMessage, RefusesWhatIsNotAJsonObject)
{
    // Each text either fails to parse or parses to a non-object (array, string, number, null);
    // both must throw.
    for (const char* text : {"", "not json", "{\"a\":", "[1,2]", "\"text\"", "42", "null"})
        EXPECT_THROW(ParseMessage(QString::fromUtf8(text)), PellixError) << text;
}

TEST(DecodeDatagram, ReadsCp949AndRefusesInvalidBytes)
{
    EXPECT_EQ(DecodeDatagram(QByteArray("\xb0\xa1 ok")), QStringLiteral("가 ok"));
    // A lead byte followed by a space is refused, and so is a lead byte cut off at the end of the
    // datagram.
    EXPECT_THROW(DecodeDatagram(QByteArray("\xa1\x20")), PellixError);
    EXPECT_THROW(DecodeDatagram(QByteArray("{}\xb0")), PellixError);
    EXPECT_EQ(EncodeReply(QStringLiteral("가")), QByteArray("\xb0\xa1"));
    // 0x5C is the backslash of Windows paths, not the won sign.
    EXPECT_EQ(DecodeDatagram(QByteArray("C:\\G\\x")), QStringLiteral("C:\\G\\x"));
    EXPECT_EQ(EncodeReply(QStringLiteral("C:\\G")), QByteArray("C:\\G"));
}

} // namespace
