/*
 * Tests ScrambleText and UnscrambleText with the system key, and the hex helpers beside them:
 * fixed vectors, round trips over 8-bit texts, how decoding treats letter case, odd lengths and
 * bad digits, the length and character limits, and IsScrambledForm.
 */
#include "common/PellixError.h"
#include "common/ScrambleCodec.h"
#include "tests/support/TestSupport.h"

#include <QRegularExpression>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct Vector {
    const char* plain;
    const char* scrambled;
};

// Gives n distinct 8-bit characters for n up to 256, since 37 is odd and so i*37+11 mod 256 cannot
// repeat within 256 steps; i=0 gives 11, i=1 gives 48.
QString AllBytes(int n)
{
    QString text;
    for (int i = 0; i < n; ++i)
        text.append(QChar(char16_t((i * 37 + 11) % 256)));
    return text;
}

} // namespace

TEST(Codec, CheckVectors)
{
    // Each character becomes two upper-case hex digits, so "A" yields two digits and "ABC" six.
    const Vector vectors[] = {
        {"", ""},
        {"A", "1A"},
        {"ABC", "1AD74B"},
        {"1234-5678-9012-3456", "6A9418C6E34433293A35D1EFBBA38FB72CA3F5"},
        {"steamuser01", "28505F60D18FEB81C4DBA8"},
        {"pa$$w0rd", "2BFE8094B555E10C"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(ScrambleText(QString::fromLatin1(v.plain), CodecKey), QString::fromLatin1(v.scrambled));
        EXPECT_EQ(UnscrambleText(QString::fromLatin1(v.scrambled), CodecKey), QString::fromLatin1(v.plain));
    }
}

TEST(Codec, RoundTripsEveryEightBitTextUpTo255Characters)
{
    for (int n : {1, 2, 16, 254, 255}) {
        const QString plain = AllBytes(n);
        const QString scrambled = ScrambleText(plain, CodecKey);
        ASSERT_EQ(scrambled.size(), 2 * n);
        EXPECT_TRUE(QRegularExpression("^[0-9A-F]*$").match(scrambled).hasMatch());
        EXPECT_EQ(UnscrambleText(scrambled, CodecKey), plain) << n;
        EXPECT_EQ(ScrambleText(plain, CodecKey), scrambled) << "deterministic";
        EXPECT_EQ(UnscrambleText(scrambled, 0x1234) == plain, false) << "the key matters";
    }
}

TEST(Codec, DecodingRules)
{
    const QString scrambled = ScrambleText("1234-5678-9012-3456", CodecKey);
    // Lower-case digits decode like upper-case ones.
    EXPECT_EQ(UnscrambleText(scrambled.toLower(), CodecKey), "1234-5678-9012-3456");
    // An odd last digit is dropped with the character it started.
    EXPECT_EQ(UnscrambleText(scrambled.chopped(1), CodecKey), "1234-5678-9012-345");
    // Texts that differ in the last character differ in the last two digits only.
    const QString other = ScrambleText("1234-5678-9012-3457", CodecKey);
    EXPECT_EQ(other.chopped(2), scrambled.chopped(2));
    EXPECT_NE(other.right(2), scrambled.right(2));
    // An odd last digit is dropped here too: "41ff7" reads 41 and ff and yields "A" followed by
    // U+00FF.
    EXPECT_EQ(HexToText("41ff7"), QString("A") + QChar(0xFF));
    EXPECT_EQ(TextToHex(QString("A") + QChar(0xFF) + QChar(0)), "41FF00");
}

TEST(Codec, BadDigitsFailWithTheConversionError)
{
    const struct {
        const char* hex;
        const char* message;
    } cases[] = {
        {"1AZZ", "'$ZZ' is not a valid integer value"},
        {"G0", "'$G0' is not a valid integer value"},
        {"1A 4", "'$ 4' is not a valid integer value"},
        {"-1", "'$-1' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        // The message quotes the failing digit pair after a "$", so "1AZZ" fails on its second
        // pair ZZ; the hex decoder and UnscrambleText report the same text.
        EXPECT_EQ(ErrorOf([&] { HexToText(c.hex); }), c.message) << c.hex;
        EXPECT_EQ(ErrorOf([&] { UnscrambleText(c.hex, CodecKey); }), c.message) << c.hex;
    }
}

// Outside the domain the codec refuses instead of storing a form that would
// come back as another text.
TEST(Codec, RefusesTextsOutsideTheDomain)
{
    // Limits: at most 255 characters, each from U+0000 to U+00FF, with positions counted from 1; a
    // scrambled form may hold at most 510 digits.
    EXPECT_EQ(ErrorOf([] { ScrambleText(QString(256, 'a'), CodecKey); }),
              "ScrambleText: a text of 256 characters is longer than 255");
    EXPECT_EQ(ErrorOf([] { ScrambleText(QString::fromUtf8("ab가"), CodecKey); }),
              "ScrambleText: character U+AC00 at position 3 is outside the 8-bit range");
    EXPECT_EQ(ErrorOf([] { TextToHex(QString(QChar(0x100))); }),
              "TextToHex: character U+0100 at position 1 is outside the 8-bit range");
    EXPECT_EQ(ErrorOf([] { UnscrambleText(QString(512, 'A'), CodecKey); }),
              "UnscrambleText: a scrambled form of 512 digits is longer than 510");
    // 511 digits pass the limit because the odd last digit is dropped, leaving 255 characters.
    EXPECT_EQ(UnscrambleText(QString(511, 'A'), CodecKey).size(), 255);
}

TEST(Codec, ScrambledFormTest)
{
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {"", true}, {"1AD74B", true}, {"1ad74b", true}, {"1AD74", false}, {"1AD7ZB", false},
        {"1AD7-4B", false}, {QString(510, 'A'), true}, {QString(512, 'A'), false},
    };
    // A form is valid when it has an even number of hex digits of either case and no more than
    // 510; the empty text qualifies.
    for (const auto& c : cases)
        EXPECT_EQ(IsScrambledForm(c.text), c.valid) << c.text.toStdString();
}
