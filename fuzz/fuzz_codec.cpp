// The scrambled form of keys, IDs and passwords. Properties: scrambling and
// unscrambling give the text back, the form is upper-case hex of twice the
// length, the lower-case form reads the same; text outside the domain and
// digits that are not hex are refused with an error, never mangled.
#include "common/PellixError.h"
#include "common/ScrambleCodec.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool IsUpperHex(const QString& text)
{
    for (QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes = FuzzBytes(data, size);
    const uint16_t key = size >= 2 ? uint16_t(data[0] | (data[1] << 8)) : CodecKey;

    // Any 8-bit text of the domain round-trips, with the system's key and any other.
    const QString plain = QString::fromLatin1(bytes.left(CodecMaxPlainLength));
    for (const uint16_t k : {CodecKey, key}) {
        const QString scrambled = ScrambleText(plain, k);
        FUZZ_CHECK(scrambled.size() == 2 * plain.size());
        FUZZ_CHECK(IsUpperHex(scrambled), scrambled);
        FUZZ_CHECK(IsScrambledForm(scrambled), scrambled);
        FUZZ_CHECK(UnscrambleText(scrambled, k) == plain, scrambled);
        FUZZ_CHECK(UnscrambleText(scrambled.toLower(), k) == plain, scrambled);
        if (!plain.isEmpty())
            FUZZ_CHECK(UnscrambleText(scrambled.chopped(1), k) == plain.chopped(1), scrambled);
    }
    FUZZ_CHECK(HexToText(TextToHex(plain)) == plain);

    // Past the domain: refused, not cut or reduced.
    if (bytes.size() > CodecMaxPlainLength) {
        bool refused = false;
        try {
            ScrambleText(QString::fromLatin1(bytes), CodecKey);
        } catch (const PellixError&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
    }
    const QString wide = QString::fromUtf8(bytes);
    bool hasWide = false;
    for (QChar c : wide)
        hasWide = hasWide || c.unicode() > 0xFF;
    if (hasWide && wide.size() <= CodecMaxPlainLength) {
        bool refused = false;
        try {
            ScrambleText(wide, CodecKey);
        } catch (const PellixError&) {
            refused = true;
        }
        FUZZ_CHECK(refused);
    }

    // The input read as a scrambled form, the way an entry name of List.ini
    // is read: either an error, or text that scrambles back to it.
    const QString form = QString::fromLatin1(bytes);
    try {
        const QString text = UnscrambleText(form, CodecKey);
        FUZZ_CHECK(text.size() == form.size() / 2);
        if (IsScrambledForm(form))
            FUZZ_CHECK(ScrambleText(text, CodecKey) == form.toUpper(), form);
    } catch (const PellixError&) {
        FUZZ_CHECK(!IsScrambledForm(form), form);
    }
    try {
        const QString text = HexToText(form);
        FUZZ_CHECK(TextToHex(text) == form.left(text.size() * 2).toUpper(), form);
    } catch (const PellixError&) {
    }
    return 0;
}
