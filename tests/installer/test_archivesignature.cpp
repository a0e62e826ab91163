#include "installer/ArchiveSignature.h"
#include "tests/installer/TestSigning.h"
#include "tests/support/TestSupport.h"

#include "common/PellixError.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr char kArchiveBytes[] = "PK\x03\x04 a release";
const QByteArray kArchive(kArchiveBytes, sizeof kArchiveBytes - 1);

// What reaches the server beside an archive, and what it makes of it.
struct SignatureCase {
    const char* name;
    std::function<void(TempFolder&)> plant;   // writes a.zip and maybe a.zip.sig
    const char* error;                        // nullptr: accepted
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class ArchiveSignatureTest : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(ArchiveSignatureTest, OnlyThePublishersSignatureOfTheseBytesIsAccepted)
{
    SKIP_UNLESS_BUILD_TRUSTS_DEVELOPMENT_KEY();
    TempFolder folder;
    GetParam().plant(folder);
    const QString path = folder.file(QStringLiteral("a.zip"));
    if (!GetParam().error) {
        EXPECT_EQ(ReadSignedArchive(path), folder.read(QStringLiteral("a.zip")));
        return;
    }
    try {
        ReadSignedArchive(path);
        FAIL() << "accepted";
    } catch (const PellixError& error) {
        EXPECT_TRUE(error.message().contains(QString::fromUtf8(GetParam().error))) << error.message().toStdString();
    }
}

void Write(TempFolder& f, const QByteArray& archive, const QByteArray& signature, bool withSignature = true)
{
    f.write(QStringLiteral("a.zip"), archive);
    if (withSignature)
        f.write(QStringLiteral("a.zip.sig"), signature);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArchiveSignatureTest, ::testing::Values(
    SignatureCase{"signed", [](TempFolder& f) { Write(f, kArchive, SignWithDevelopmentKey(kArchive)); }, nullptr},
    SignatureCase{"unsigned", [](TempFolder& f) { Write(f, kArchive, {}, false); }, "no signature a.zip.sig"},
    SignatureCase{"other_key", [](TempFolder& f) { Write(f, kArchive, SignWithOtherKey(kArchive)); },
                  "the signature does not match"},
    SignatureCase{"tampered", [](TempFolder& f) {
                      QByteArray changed = kArchive;
                      changed[5] = 'A';
                      Write(f, changed, SignWithDevelopmentKey(kArchive));
                  }, "the signature does not match"},
    SignatureCase{"appended", [](TempFolder& f) { Write(f, kArchive + "x", SignWithDevelopmentKey(kArchive)); },
                  "the signature does not match"},
    SignatureCase{"short_signature", [](TempFolder& f) { Write(f, kArchive, SignWithDevelopmentKey(kArchive).left(63)); },
                  "the signature has 63 bytes"},
    SignatureCase{"long_signature", [](TempFolder& f) { Write(f, kArchive, SignWithDevelopmentKey(kArchive) + "x"); },
                  "a.zip.sig is larger than 64 bytes"},
    SignatureCase{"signature_a_folder", [](TempFolder& f) {
                      f.write(QStringLiteral("a.zip"), kArchive);
                      QDir(f.path()).mkpath(QStringLiteral("a.zip.sig"));
                  }, "no signature"},
    SignatureCase{"no_archive", [](TempFolder& f) { f.write(QStringLiteral("a.zip.sig"), SignWithDevelopmentKey(kArchive)); },
                  "no archive a.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArchiveSignature, AKeyThatIsNotEd25519IsRefused)
{
    const QByteArray rsaLike("-----BEGIN PUBLIC KEY-----\nMFwwDQYJKoZIhvcNAQEBBQADSwAwSAJBAK\n-----END PUBLIC KEY-----\n");
    EXPECT_THROW(VerifySignature(kArchive, SignWithDevelopmentKey(kArchive), rsaLike), PellixError);
    EXPECT_THROW(VerifySignature(kArchive, SignWithDevelopmentKey(kArchive), QByteArray()), PellixError);
}

} // namespace
