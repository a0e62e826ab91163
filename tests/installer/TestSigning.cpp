/*
 * Signs test data with Ed25519 keys and writes signed releases. The development key is read once
 * from the PEM file the build names, and the other key is generated once per process; both go
 * through the same one-shot Sign. A release is three files: the archive, its text statement of
 * site, version, release, SHA-256 and size, and the signature of that statement.
 */
#include "tests/installer/TestSigning.h"

#include <QCryptographicHash>
#include <QFile>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key DevelopmentKey()
{
    QFile file(QStringLiteral(PELLIX_DEV_UPDATE_PRIVATE_KEY));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the development private key is missing");
    const QByteArray pem = file.readAll();
    // The BIO reads straight from pem's buffer, so pem must outlive it, which it does within this
    // function.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
    Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key)
        throw std::runtime_error("the development private key is unreadable");
    return key;
}

QByteArray Sign(EVP_PKEY* key, const QByteArray& data)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // An Ed25519 signature is 64 bytes; length goes in as the buffer size and comes back as the
    // size written.
    QByteArray signature(64, '\0');
    size_t length = size_t(signature.size());
    // With no digest named, Ed25519 signs the whole message in this single EVP_DigestSign call,
    // with no update steps.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                          reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size())) != 1)
        throw std::runtime_error("signing failed");
    signature.resize(qsizetype(length));
    return signature;
}

} // namespace

QByteArray SignWithDevelopmentKey(const QByteArray& data)
{
    // If reading the key throws, the static is left unset and the next call tries again.
    static const Key key = DevelopmentKey();
    return Sign(key.get(), data);
}

QByteArray SignWithOtherKey(const QByteArray& data)
{
    // A fresh key each process; its signatures are well formed but match no key a build trusts.
    static const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
    return Sign(key.get(), data);
}

QByteArray ReleaseStatementOf(const QByteArray& archive, const QString& version, quint64 release, const QString& site)
{
    // arg(site, version) fills %1 and %2 together; the later arg calls fill %3, %4 and %5 in turn.
    return QStringLiteral("pellix-release 1\nsite %1\nversion %2\nrelease %3\nsha256 %4\nsize %5\n")
        .arg(site, version)
        .arg(release)
        .arg(QString::fromLatin1(QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()))
        .arg(archive.size())
        .toLatin1();
}

namespace {
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
}
} // namespace

void WriteSignedRelease(const QString& archivePath, const QByteArray& archive, const QString& version,
                        quint64 release, Signer sign, const QString& site)
{
    const QByteArray statement = ReleaseStatementOf(archive, version, release, site);
    WriteBytes(archivePath, archive);
    WriteBytes(archivePath + ".statement", statement);
    // Only the statement is signed; the archive is tied to it through the hash and size the
    // statement holds.
    WriteBytes(archivePath + ".sig", sign(statement));
}
