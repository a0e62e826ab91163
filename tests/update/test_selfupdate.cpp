#include "installer/InstallerPaths.h"
#include "installer/UpdatePayload.h"
#include "tests/installer/PrivateLockFolder.h"
#include "tests/installer/TestSigning.h"
#include "tests/installer/ZipBuilder.h"
#include "tests/support/TestSupport.h"
#include "update/ArchiveDownload.h"
#include "update/SelfUpdate.h"

#include "common/PellixError.h"
#include "common/SingleInstanceLock.h"
#include "tests/support/DebugTexts.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

struct Start {
    QString program;
    QStringList arguments;
    QString workFolder;
};

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_UNLESS_BUILD_TRUSTS_DEVELOPMENT_KEY();
        room_.write("Pellix", "server");
        publish(MakeZip({{"Pellix", "new server"}, {"docs/notes.txt", "notes"}}));
    }

    void publish(const QByteArray& zip, const std::function<QByteArray(const QByteArray&)>& sign = SignWithDevelopmentKey)
    {
        room_.write("Pellix.2.zip", zip);
        QFile::remove(room_.file("Pellix.2.zip.sig"));
        if (sign)
            room_.write("Pellix.2.zip.sig", sign(zip));
    }

    SelfUpdateContext context()
    {
        return {room_.path() + '/', "Pellix", [this](const QString& p, const QStringList& a, const QString& w) {
                    starts_.push_back({p, a, w});
                    return true;
                }};
    }

    QString archive() const { return room_.file("Pellix.2.zip"); }

    TempFolder room_;
    std::vector<Start> starts_;
};

TEST_F(SelfUpdate, PlainRouteWritesTheInstallerAndStartsItWithTheTwoNames)
{
    DebugCapture log;
    RunInstallerHandOff(context(), archive(), HandOffRoute::PlainDownload);

    const QByteArray written = room_.read("cdup");
    EXPECT_EQ(written, UpdateInstallerResource());
    QFile built(QStringLiteral(UPDATE_PAYLOAD_FILE));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    EXPECT_EQ(written, built.readAll());   // the installer the build made, byte for byte
    EXPECT_TRUE(QFileInfo(room_.file("cdup")).isExecutable());

    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].program, room_.path() + "/cdup");
    EXPECT_EQ(starts_[0].arguments, (QStringList{"Pellix", "Pellix.2.zip"}));
    EXPECT_EQ(starts_[0].workFolder, room_.path() + '/');
    // The parameters line, without the usual prefix.
    EXPECT_EQ(log.lines(), QStringList{"Pellix Pellix.2.zip"});
}

TEST_F(SelfUpdate, ThreadRouteReceiverHandsOverOnCompleteOnly)
{
    room_.write("cdup", "an old installer");
    DebugCapture log;
    handleDownloadStatus(context(), DownloadErrorMessage(archive(), "", "HTTP/1.1 404 Not Found"));
    handleDownloadStatus(context(), R"({"command":"Download_Complete","file":")" + archive() + R"("})");
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(room_.read("cdup"), QByteArray("an old installer"));

    handleDownloadStatus(context(), DownloadCompleteMessage(archive(), "", true));
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].arguments, (QStringList{"Pellix", "Pellix.2.zip"}));
    EXPECT_EQ(room_.read("cdup"), UpdateInstallerResource());
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join('|').toStdString();   // no parameters line here
}

// Archives the installer would refuse are not handed over: nothing is
// written, nothing started, and the reason is logged.
TEST_F(SelfUpdate, ArchivesThatCannotBeInstalledAreNotHandedOver)
{
    QByteArray corrupt = MakeZip({{"Pellix", "new server"}});
    corrupt[corrupt.indexOf("new server")] = 'N';
    const QByteArray good = MakeZip({{"Pellix", "new server"}});
    const struct {
        const char* what;
        QByteArray archive;   // empty: no file
        QString path;         // default: the archive beside the server
        QString reason;
        std::function<QByteArray(const QByteArray&)> sign = SignWithDevelopmentKey;
    } cases[] = {
        {"missing", {}, {}, "does not exist"},
        {"cut short", good.left(40), {}, "is not usable"},
        {"damaged entry", corrupt, {}, "is not usable"},
        {"no server inside", MakeZip({{"notes.txt", "x"}}), {}, "does not hold Pellix"},
        {"not beside the server", MakeZip({{"Pellix", "x"}}), "/tmp/Pellix.2.zip", "is not in"},
        {"unsigned", good, {}, "Pellix.2.zip refused, the running version stays : no signature Pellix.2.zip.sig", nullptr},
        {"signed by another key", good, {}, "refused, the running version stays : the signature does not match",
         SignWithOtherKey},
        {"changed after signing", good, {}, "refused, the running version stays : the signature does not match",
         [](const QByteArray& zip) { return SignWithDevelopmentKey(zip.left(zip.size() - 1)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(archive());
        if (!c.archive.isEmpty())
            publish(c.archive, c.sign);
        const QString path = c.path.isEmpty() ? archive() : c.path;
        DebugCapture log;
        handleDownloadStatus(context(), DownloadCompleteMessage(path, "", true));
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith(DebugText::Prefix + DebugText::UpdateArchiveRefused + "Update archive"));
        EXPECT_TRUE(log.lines()[0].contains(c.reason)) << log.lines()[0].toStdString();
        EXPECT_THROW(RunInstallerHandOff(context(), path, HandOffRoute::PlainDownload), PellixError);
        EXPECT_TRUE(starts_.empty());
        EXPECT_FALSE(QFileInfo::exists(room_.file("cdup")));
    }
}

// The listing's signature is kept beside the archive, or the update stops
// before anything downloads.
TEST_F(SelfUpdate, ListedSignatureIsKeptBesideTheArchive)
{
    const QByteArray signature = SignWithDevelopmentKey("x");
    const struct {
        const char* what;
        QString listed;
        bool kept;
    } cases[] = {
        {"64 bytes of base64", QString::fromLatin1(signature.toBase64()), true},
        {"none", QString(), false},
        {"63 bytes", QString::fromLatin1(signature.left(63).toBase64()), false},
        {"not base64", QStringLiteral("***") + QString::fromLatin1(signature.toBase64()).mid(3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(room_.file("Pellix.3.zip.sig"));
        if (c.kept) {
            KeepListedSignature(context(), "Pellix.3.zip", c.listed);
            EXPECT_EQ(room_.read("Pellix.3.zip.sig"), signature);
            continue;
        }
        try {
            KeepListedSignature(context(), "Pellix.3.zip", c.listed);
            ADD_FAILURE() << "accepted";
        } catch (const PellixError& error) {
            EXPECT_EQ(error.message(), "The download listing gives no valid signature for Pellix.3.zip; update refused, "
                                       "the running version stays");
        }
        EXPECT_FALSE(QFileInfo::exists(room_.file("Pellix.3.zip.sig")));
    }
}

TEST_F(SelfUpdate, NoSecondInstallerWhileOneRuns)
{
    if (!PrivateLockFolder())
        GTEST_SKIP() << "needs root for a private lock folder";
    room_.write("cdup", "the running installer");
    SingleInstanceLock running(QLatin1String(InstallerLockName), LockFolder());
    ASSERT_TRUE(running.acquired());

    DebugCapture log;
    handleDownloadStatus(context(), DownloadCompleteMessage(archive(), "", true));

    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(room_.read("cdup"), QByteArray("the running installer"));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].contains("An update installer is still running"));
}

} // namespace
