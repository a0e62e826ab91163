/*
 * Checks ReadSignedArchive over a table of cases. Each case publishes a.zip with its statement and
 * signature by the development key, then changes one of them; the read must either return the
 * archive bytes with release 7 or throw a PellixError whose message holds the case's text. A
 * second test checks that VerifySignature refuses a key that is not Ed25519, and an empty key.
 */
#include "installer/ArchiveSignature.h"
#include "installer/ReleaseStatement.h"
#include "tests/installer/TestSigning.h"
#include "tests/support/TestSupport.h"

#include "common/PellixError.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr char kArchiveBytes[] = "PK\x03\x04 a release";
// sizeof counts the closing NUL of the literal, so one byte less leaves it out.
const QByteArray kArchive(kArchiveBytes, sizeof kArchiveBytes - 1);

// What reaches the server beside an archive, and what it makes of it.
struct SignatureCase {
    const char* name;
    std::function<void(TempFolder&)> plant;   // writes a.zip, maybe a.zip.statement and a.zip.sig
    const char* error;                        // nullptr: accepted
};

// gtest prints a parameter through PrintTo; this shows the case's name in failure output.
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class ArchiveSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ArchiveSignatureTest, OnlyThePublishersStatementOfTheseBytesIsAccepted)
{
    // Every case publishes with the development key, so none holds where the build trusts a
    // different one.
    SKIP_UNLESS_BUILD_TRUSTS_DEVELOPMENT_KEY();
    TempFolder folder;
    GetParam().plant(folder);
    const QString path = folder.file(QStringLiteral("a.zip"));
    ReleaseStatement statement;
    if (!GetParam().error) {
        // The bytes returned must be the file's bytes exactly as they lie in the folder.
        EXPECT_EQ(ReadSignedArchive(path, statement), folder.read(QStringLiteral("a.zip")));
        EXPECT_EQ(statement.release, 7u);
        return;
    }
    try {
        ReadSignedArchive(path, statement);
        // Reached only when a case that expects a refusal was read without an exception.
        FAIL() << "accepted";
    } catch (const PellixError& error) {
        EXPECT_TRUE(error.message().contains(QString::fromUtf8(GetParam().error))) << error.message().toStdString();
    }
}

// a.zip as published, then `change` applied to the three files.
void Publish(TempFolder& f, Signer sign = SignWithDevelopmentKey)
{
    // Version "2" and release 7; the accepted case checks that release 7 comes back from the
    // statement.
    WriteSignedRelease(f.file(QStringLiteral("a.zip")), kArchive, QStringLiteral("2"), 7, sign);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveSignatureTest, ::testing::Values(
    SignatureCase{"signed", [](TempFolder& f) { Publish(f); }, nullptr},
    SignatureCase{"unsigned", [](TempFolder& f) { Publish(f); QFile::remove(f.file("a.zip.sig")); }, "no a.zip.sig"},
    SignatureCase{"no_statement", [](TempFolder& f) { Publish(f); QFile::remove(f.file("a.zip.statement")); },
                  "no a.zip.statement"},
    SignatureCase{"other_key", [](TempFolder& f) { Publish(f, SignWithOtherKey); }, "the signature does not match"},
    SignatureCase{"statement_changed", [](TempFolder& f) {
                      Publish(f);
                      // Release 8 in place of 7, while the signature of the release-7 statement
                      // stays beside it.
                      f.write("a.zip.statement", ReleaseStatementOf(kArchive, "2", 8));
                  }, "the signature does not match"},
    SignatureCase{"archive_changed", [](TempFolder& f) {
                      Publish(f);
                      QByteArray changed = kArchive;
                      // Same size with one byte changed, so the size check passes and the hash is
                      // what fails.
                      changed[5] = 'A';
                      f.write("a.zip", changed);
                  }, "SHA-256 does not match"},
    SignatureCase{"appended", [](TempFolder& f) { Publish(f); f.write("a.zip", kArchive + "x"); }, "larger than"},
    SignatureCase{"cut_short", [](TempFolder& f) { Publish(f); f.write("a.zip", kArchive.left(4)); },
                  "the archive has 4 bytes"},
    SignatureCase{"short_signature", [](TempFolder& f) {
                      Publish(f);
                      // 63 bytes, one short of an Ed25519 signature.
                      f.write("a.zip.sig", f.read("a.zip.sig").left(63));
                  }, "the signature has 63 bytes"},
    SignatureCase{"long_signature", [](TempFolder& f) { Publish(f); f.write("a.zip.sig", f.read("a.zip.sig") + "x"); },
                  "a.zip.sig is larger than 64 bytes"},
    SignatureCase{"signature_a_folder", [](TempFolder& f) {
                      Publish(f);
                      QFile::remove(f.file("a.zip.sig"));
                      // A folder at the signature's path is reported just as a missing signature.
                      QDir(f.path()).mkpath(QStringLiteral("a.zip.sig"));
                  }, "no a.zip.sig"},
    SignatureCase{"no_archive", [](TempFolder& f) { Publish(f); QFile::remove(f.file("a.zip")); }, "no archive a.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveSignature, AKeyThatIsNotEd25519IsRefused)
{
    // A PEM public key block whose key is not Ed25519; the second call passes no key at all.
    const QByteArray rsaLike("-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAK\n-----END PUBLIC KEY-----\n");
    EXPECT_THROW(VerifySignature(kArchive, SignWithDevelopmentKey(kArchive), rsaLike), PellixError);
    EXPECT_THROW(VerifySignature(kArchive, SignWithDevelopmentKey(kArchive), QByteArray()), PellixError);
}

} // namespace
