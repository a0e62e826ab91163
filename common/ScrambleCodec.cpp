/*
 * Converts between plain text and its scrambled hex form. ScrambleText checks length and 8-bit
 * range, then XORs each byte with the high byte of a 16-bit state seeded by the key. It advances
 * the state from the byte it wrote and hex-encodes through TextToHex. UnscrambleText runs
 * HexToText first, then the same XOR, advancing the state from each scrambled byte it reads.
 */
#include "common/ScrambleCodec.h"
#include "common/PellixError.h"

namespace {

constexpr uint16_t kMultiplier = 0xD36A;
constexpr uint16_t kIncrement = 0xA7D5;
const char kDigits[] = "0123456789ABCDEF";

// The state advances on the scrambled byte, not the plain one, so the decoder, which reads
// scrambled bytes, rebuilds the same sequence of states.
uint16_t NextState(uint16_t state, uint8_t scrambledByte)
{
    return uint16_t((uint16_t(state + scrambledByte) * uint32_t(kMultiplier) + kIncrement) & 0xFFFF);
}

int HexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// A character above U+00FF would lose its high byte and come back as a
// different character; refusing it keeps every stored form reversible.
void RequireEightBit(const QString& text, const char* what)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        if (u > 0xFF)
            throw PellixError(QStringLiteral("%1: character U+%2 at position %3 is outside the 8-bit range")
                                  .arg(QLatin1String(what),
                                       QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')))
                                  .arg(i + 1));
    }
}

} // namespace

QString TextToHex(const QString& text)
{
    RequireEightBit(text, "TextToHex");
    // Example: U+00E9 (233) gives 'E' then '9'.
    QString hex(text.size() * 2, Qt::Uninitialized);
    QChar* out = hex.data();
    for (QChar c : text) {
        const uint v = c.unicode();
        *out++ = QLatin1Char(kDigits[v >> 4]);
        *out++ = QLatin1Char(kDigits[v & 0xF]);
    }
    return hex;
}

QString HexToText(const QString& hex)
{
    // Integer division drops an odd last digit: five digits decode to two characters.
    const qsizetype n = hex.size() / 2;
    QString text(n, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < n; ++i) {
        const int hi = HexDigitValue(hex.at(2 * i));
        const int lo = HexDigitValue(hex.at(2 * i + 1));
        if (hi < 0 || lo < 0)
            throw PellixError(QStringLiteral("'$%1' is not a valid integer value").arg(hex.mid(2 * i, 2)));
        *out++ = QChar(char16_t(hi * 16 + lo));
    }
    return text;
}

QString ScrambleText(const QString& plain, uint16_t key)
{
    if (plain.size() > CodecMaxPlainLength)
        throw PellixError(QStringLiteral("ScrambleText: a text of %1 characters is longer than %2")
                              .arg(plain.size()).arg(CodecMaxPlainLength));
    RequireEightBit(plain, "ScrambleText");
    QString bytes(plain.size(), Qt::Uninitialized);
    QChar* out = bytes.data();
    uint16_t state = key;
    for (QChar ch : plain) {
        const uint8_t p = uint8_t(ch.unicode());
        // Only the state's high byte masks the character; for a one-character text that byte is
        // the key's high byte.
        const uint8_t c = uint8_t(p ^ (state >> 8));
        *out++ = QChar(char16_t(c));
        state = NextState(state, c);
    }
    return TextToHex(bytes);
}

QString UnscrambleText(const QString& scrambled, uint16_t key)
{
    if (scrambled.size() > 2 * CodecMaxPlainLength + 1)
        throw PellixError(QStringLiteral("UnscrambleText: a scrambled form of %1 digits is longer than %2")
                              .arg(scrambled.size()).arg(2 * CodecMaxPlainLength));
    QString text = HexToText(scrambled);
    uint16_t state = key;
    for (QChar& ch : text) {
        const uint8_t c = uint8_t(ch.unicode());
        // XOR is its own inverse, so the same high byte restores the plain byte.
        ch = QChar(char16_t(c ^ (state >> 8)));
        state = NextState(state, c);
    }
    return text;
}

bool IsScrambledForm(const QString& text)
{
    // Checks shape only: every byte value is a possible scrambled byte, so any even-length hex
    // string up to 510 digits decodes and scrambles back to itself.
    if (text.size() % 2 != 0 || text.size() > 2 * CodecMaxPlainLength)
        return false;
    for (QChar c : text)
        if (HexDigitValue(c) < 0)
            return false;
    return true;
}
