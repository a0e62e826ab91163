#pragma once

#include <QString>
#include <cstdint>

// The scrambled form of keys, account IDs and passwords in List.ini: a
// byte-wise XOR stream driven by a 16-bit state, written as upper-case hex.
// The scrambled form is also the identity of an entry, so the codec is
// deterministic: the same text and key always give the same digits.
//
// Domain: texts of 0 to 255 characters, each in U+0000..U+00FF. Anything
// outside it is refused with a PellixError rather than stored in a form that
// would come back as a different text.

inline constexpr uint16_t CodecKey = 0x5B1E;
inline constexpr int CodecMaxPlainLength = 255;

// Plain text -> scrambled form (2 upper-case hex digits per character).
// Throws PellixError for a text longer than 255 characters or holding a
// character above U+00FF.
QString ScrambleText(const QString& plain, uint16_t key);

// Scrambled form -> plain text. Lower-case digits decode like upper-case;
// an odd last digit is dropped. Throws the conversion error of HexToText on a
// pair that is not two hex digits, and PellixError for more than 510 digits.
QString UnscrambleText(const QString& scrambled, uint16_t key);

// Each character (0..255) as two upper-case hex digits, high four bits first.
// Throws PellixError for a character above U+00FF.
QString TextToHex(const QString& text);

// Each pair of hex digits as one character 0..255; an odd last digit is
// ignored. A bad pair throws "'$<pair>' is not a valid integer value".
QString HexToText(const QString& hex);

// True when `text` is exactly the scrambled form of some text of the domain
// (an even number of hex digits, at most 510): scrambling its plain text
// gives it back, up to the letter case of the digits. Entry names must be
// such forms, since the lease of an entry is named by re-scrambling.
bool IsScrambledForm(const QString& text);
