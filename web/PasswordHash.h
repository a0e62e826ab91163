#pragma once

#include <QByteArray>
#include <optional>

// The web console's password as cdset.ini keeps it: a salted scrypt hash,
//   scrypt$<N>$<r>$<p>$<salt, base64>$<hash, base64>
// never the password itself. Parameters outside the bounds below are
// refused rather than run, so a hand-edited file cannot make a login take
// seconds or gigabytes.
namespace webpassword {

inline constexpr quint64 CostN = 16384;   // 16 MiB of memory with r = 8, about 50 ms
inline constexpr quint64 BlockR = 8;
inline constexpr quint64 ParallelP = 1;
inline constexpr int SaltBytes = 16;
inline constexpr int HashBytes = 32;
// Largest cost accepted from the file: N up to 2^20, r up to 16, p up to 4,
// and no more than this memory (128 * N * r * p bytes).
inline constexpr quint64 MaxMemoryBytes = 64ull * 1024 * 1024;
// A password longer than this is refused (scrypt would take it, the form never needs it).
inline constexpr int MaxPasswordBytes = 1024;

// A new stored form of `password` with a fresh random salt. Throws
// PellixError when OpenSSL fails or the password is empty or too long.
QByteArray hashPassword(const QByteArray& password);
// The same with a given salt and cost (tests).
QByteArray hashPassword(const QByteArray& password, const QByteArray& salt, quint64 n, quint64 r, quint64 p);

// Whether `password` matches `stored`. False for a stored form that does
// not parse or whose cost is out of bounds; the comparison takes the same
// time wherever the hashes differ.
bool verifyPassword(const QByteArray& password, const QByteArray& stored);

} // namespace webpassword
