/*
 * Produces and checks the stored scrypt form of the web password. hashPassword validates its
 * input, derives through OpenSSL's EVP_PBE_scrypt and writes six '$'-separated fields.
 * verifyPassword parses those same fields, applies the same cost bounds before deriving and
 * compares the hashes in constant time. Both paths share derive and costAllowed, so a cost the
 * hasher refuses is never run at login.
 */
#include "web/PasswordHash.h"

#include "common/PellixError.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace webpassword {
namespace {

constexpr quint64 MaxN = quint64(1) << 20;
constexpr quint64 MaxR = 16;
constexpr quint64 MaxP = 4;

bool costAllowed(quint64 n, quint64 r, quint64 p)
{
    // n & (n - 1) is zero only for a power of two, and n >= 2 excludes 0 and 1. The defaults need
    // 128 * 16384 * 8 * 1 = 16 MiB, within the 64 MiB bound. N = 2^20 with r = 16 would need 2 GiB
    // and is refused. The largest product tested, 2^33, fits in quint64.
    const bool powerOfTwo = n >= 2 && (n & (n - 1)) == 0;
    return powerOfTwo && n <= MaxN && r >= 1 && r <= MaxR && p >= 1 && p <= MaxP && 128 * n * r * p <= MaxMemoryBytes;
}

std::optional<QByteArray> derive(const QByteArray& password, const QByteArray& salt, quint64 n, quint64 r, quint64 p)
{
    QByteArray out(HashBytes, Qt::Uninitialized);
    // scrypt's own memory check counts its buffers beyond the 128 * N * r * p that costAllowed
    // bounds. The limit passed here adds 1 MiB over MaxMemoryBytes so that an allowed cost still
    // runs. Any result other than 1 is reported as failure.
    if (EVP_PBE_scrypt(password.constData(), size_t(password.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                       size_t(salt.size()), n, r, p, MaxMemoryBytes + 1024 * 1024,
                       reinterpret_cast<unsigned char*>(out.data()), size_t(out.size())) != 1)
        return std::nullopt;
    return out;
}

} // namespace

QByteArray hashPassword(const QByteArray& password, const QByteArray& salt, quint64 n, quint64 r, quint64 p)
{
    // The password length is checked before the cost, so the error names the password when both
    // are wrong.
    if (password.isEmpty() || password.size() > MaxPasswordBytes)
        throw PellixError(QStringLiteral("The web password must have 1 to %1 bytes").arg(MaxPasswordBytes));
    if (!costAllowed(n, r, p) || salt.isEmpty())
        throw PellixError(QStringLiteral("scrypt cost out of bounds"));
    const std::optional<QByteArray> hash = derive(password, salt, n, r, p);
    if (!hash)
        throw PellixError(QStringLiteral("scrypt failed"));
    // With the defaults, the output reads scrypt$16384$8$1$ followed by the base64 salt, '$' and
    // the base64 hash. Base64 never contains '$', so verifyPassword's split sees exactly six
    // fields.
    return "scrypt$" + QByteArray::number(n) + '$' + QByteArray::number(r) + '$' + QByteArray::number(p) + '$' +
           salt.toBase64() + '$' + hash->toBase64();
}

QByteArray hashPassword(const QByteArray& password)
{
    // generate fills whole 32-bit words; SaltBytes (16) is four of them.
    QByteArray salt(SaltBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(salt.data()),
                                         reinterpret_cast<quint32*>(salt.data() + salt.size()));
    return hashPassword(password, salt, CostN, BlockR, ParallelP);
}

bool verifyPassword(const QByteArray& password, const QByteArray& stored)
{
    if (password.isEmpty() || password.size() > MaxPasswordBytes)
        return false;
    // trimmed() lets a stored value with surrounding blanks or a line end still parse.
    const QList<QByteArray> parts = stored.trimmed().split('$');
    if (parts.size() != 6 || parts[0] != "scrypt")
        return false;
    bool okN = false, okR = false, okP = false;
    const quint64 n = parts[1].toULongLong(&okN);
    const quint64 r = parts[2].toULongLong(&okR);
    const quint64 p = parts[3].toULongLong(&okP);
    if (!okN || !okR || !okP || !costAllowed(n, r, p))
        return false;
    // AbortOnBase64DecodingErrors makes invalid base64 fail here instead of decoding part of it.
    const auto salt = QByteArray::fromBase64Encoding(parts[4], QByteArray::AbortOnBase64DecodingErrors);
    const auto expected = QByteArray::fromBase64Encoding(parts[5], QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || !expected || salt.decoded.isEmpty() || expected.decoded.size() != HashBytes)
        return false;
    const std::optional<QByteArray> hash = derive(password, salt.decoded, n, r, p);
    // Both buffers are HashBytes long: derive makes exactly that many, and the expected length was
    // checked above.
    return hash && CRYPTO_memcmp(hash->constData(), expected.decoded.constData(), HashBytes) == 0;
}

} // namespace webpassword
