/*
 * Checks update archives with OpenSSL. ReadSignedArchive takes a release statement from
 * ReadSignedStatement, then reads the archive no larger than the size it states and requires that
 * exact size and SHA-256. VerifySignature checks an Ed25519 signature over raw bytes against a PEM
 * key, and VerifyArchiveSignature uses the built-in update key. Each failure throws PellixError
 * with a readable message. OpenSSL objects sit in unique_ptrs with custom deleters, so every throw
 * frees them.
 */
#include "installer/ArchiveSignature.h"
#include "installer/ReleaseStatement.h"

#include "common/PellixError.h"

#include "UpdatePublicKey.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

std::unique_ptr<EVP_PKEY, KeyDeleter> ReadPublicKey(const QByteArray& pem)
{
    // A read-only memory BIO over the PEM bytes, which outlive it within this function.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        throw PellixError(QStringLiteral("Out of memory reading the update key"));
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    // Only Ed25519 passes, which is why VerifySignature gives no digest and uses one-shot
    // EVP_DigestVerify over the whole message.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw PellixError(QStringLiteral("The update key is not an Ed25519 public key"));
    return key;
}

QByteArray ReadBounded(const QString& path, qint64 maxBytes, const QString& what)
{
    QFile file(path);
    // A directory or missing path fails here before any read.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        throw PellixError(QStringLiteral("no %1 %2").arg(what, QFileInfo(path).fileName()));
    if (file.size() > maxBytes)
        throw PellixError(QStringLiteral("%1 is larger than %2 bytes").arg(QFileInfo(path).fileName()).arg(maxBytes));
    // The size is checked before the read and again after, asking for one byte more than allowed,
    // so a file that grew meanwhile still fails. E.g. a limit of 100 reads up to 101.
    const QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes)
        throw PellixError(QStringLiteral("%1 is larger than %2 bytes").arg(QFileInfo(path).fileName()).arg(maxBytes));
    return bytes;
}

} // namespace

void VerifySignature(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKeyPem)
{
    // A signature of the wrong length is refused before the key is parsed.
    if (signature.size() != SignatureSize)
        throw PellixError(QStringLiteral("the signature has %1 bytes, not %2").arg(signature.size()).arg(SignatureSize));
    const auto key = ReadPublicKey(publicKeyPem);
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw PellixError(QStringLiteral("the signature cannot be checked"));
    const int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                          size_t(signature.size()),
                                          reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()));
    // Only 1 means a match; 0 and negative error results both throw.
    if (verified != 1)
        throw PellixError(QStringLiteral("the signature does not match (another key, or the archive was changed)"));
}

void VerifyArchiveSignature(const QByteArray& archive, const QByteArray& signature)
{
    VerifySignature(archive, signature, QByteArray(UpdatePublicKey::Pem));
}

QByteArray ReadSignedArchive(const QString& archivePath, ReleaseStatement& statement)
{
    statement = ReadSignedStatement(archivePath);
    // The statement's size bounds the read, so a file larger than declared is refused without
    // being loaded.
    QByteArray archive = ReadBounded(archivePath, statement.size, QStringLiteral("archive"));
    // A shorter file passes ReadBounded, hence this exact-size test.
    if (archive.size() != statement.size)
        throw PellixError(QStringLiteral("the archive has %1 bytes, its release statement says %2")
                              .arg(archive.size()).arg(statement.size));
    if (QCryptographicHash::hash(archive, QCryptographicHash::Sha256) != statement.sha256)
        throw PellixError(QStringLiteral("the archive's SHA-256 does not match its release statement"));
    return archive;
}

bool UpdateKeyIsDevelopmentKey()
{
    return UpdatePublicKey::IsDevelopmentKey;
}
