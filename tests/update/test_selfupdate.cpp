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

    void publish(const QByteArray& zip, Signer sign = SignWithDevelopmentKey, const QString& version = "2")
    {
        WriteSignedRelease(archive(), zip, version, 5, sign);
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
    publish(MakeZip({{"Pellix", "new server"}}));   // the error removed what was left of it
    handleDownloadStatus(context(), R"({"command":"Download_Complete","file":")" + archive() + R"("})");
    EXPECT_TRUE(starts_.empty());
    EXPECT_EQ(room_.read("cdup"), QByteArray("an old installer"));

    handleDownloadStatus(context(), DownloadCompleteMessage(archive(), "", true));
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].arguments, (QStringList{"Pellix", "Pellix.2.zip"}));
    EXPECT_EQ(room_.read("cdup"), UpdateInstallerResource());
    // The error's one line, and no parameters line on this route.
    EXPECT_EQ(log.lines(), QStringList{DebugText::Prefix + DebugText::UpdateArchiveRefused
                                       + "download of Pellix.2.zip abandoned, retried next run : HTTP/1.1 404 Not Found"});
}

// Archives without a matching signed statement are not handed over: nothing
// is written, nothing started, the reason is logged and a refused archive is
// removed with its statement. Whether the ZIP inside is sound is the
// installer's check (before it stops anything): the hand-off never reads the
// archive, whose SHA-256 was checked as it arrived.
TEST_F(SelfUpdate, ArchivesThatCannotBeInstalledAreNotHandedOver)
{
    const QByteArray good = MakeZip({{"Pellix", "new server"}});
    const struct {
        const char* what;
        std::function<void()> plant;
        QString path;         // default: the archive beside the server
        QString reason;
        bool removed;         // refused: the archive and its statement are gone
    } cases[] = {
        {"missing", [&] { publish(good); QFile::remove(archive()); }, {}, "does not exist", false},
        {"not beside the server", [&] { publish(good); }, "/tmp/Pellix.2.zip", "is not in", false},
        {"unsigned", [&] { publish(good); QFile::remove(archive() + ".sig"); }, {},
         "Pellix.2.zip refused, the running version stays : no Pellix.2.zip.sig", true},
        {"signed by another key", [&] { publish(good, SignWithOtherKey); }, {},
         "refused, the running version stays : the signature does not match", true},
        {"statement of another version", [&] { publish(good, SignWithDevelopmentKey, "3"); }, {},
         "refused, the running version stays : its release statement is for version 3", true},
        {"cut short", [&] { publish(good); room_.write("Pellix.2.zip", good.left(40)); }, {},
         QStringLiteral("refused, the running version stays : it has 40 bytes, its release statement says %1").arg(good.size()),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.plant();
        const QString path = c.path.isEmpty() ? archive() : c.path;
        DebugCapture log;
        QStringList refusals;
        handleDownloadStatus(context(), DownloadCompleteMessage(path, "", true),
                             [&](const QString& reason) { refusals << reason; });
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith(DebugText::Prefix + DebugText::UpdateArchiveRefused + "Update archive"));
        EXPECT_TRUE(log.lines()[0].contains(c.reason)) << log.lines()[0].toStdString();
        EXPECT_EQ(refusals.size(), c.removed ? 1 : 0);
        if (c.removed)
            EXPECT_FALSE(QFileInfo::exists(archive()) || QFileInfo::exists(archive() + ".statement"));
        if (!c.removed)
            EXPECT_THROW(RunInstallerHandOff(context(), path, HandOffRoute::PlainDownload), PellixError);
        EXPECT_TRUE(starts_.empty());
        EXPECT_FALSE(QFileInfo::exists(room_.file("cdup")));
    }
}

// A download the thread abandoned is one line; one refused for what arrived
// is the refusal line, the signal, and nothing left in the folder.
TEST_F(SelfUpdate, ThreadRouteErrorsAreOneLineEach)
{
    DebugCapture log;
    QStringList refusals;
    const auto refused = [&](const QString& reason) { refusals << reason; };
    handleDownloadStatus(context(), DownloadErrorMessage(archive(), "", "Read timed out."), refused);
    EXPECT_FALSE(QFileInfo::exists(archive() + ".statement"));
    publish("an archive");
    handleDownloadStatus(context(), DownloadErrorMessage(archive(), "", "the SHA-256 of what arrived does not match", true),
                         refused);
    EXPECT_EQ(log.lines(), (QStringList{
        DebugText::Prefix + DebugText::UpdateArchiveRefused
            + "download of Pellix.2.zip abandoned, retried next run : Read timed out.",
        DebugText::Prefix + DebugText::UpdateArchiveRefused
            + "Update archive Pellix.2.zip refused, the running version stays : the SHA-256 of what arrived does not match"}));
    EXPECT_EQ(refusals.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(archive() + ".statement") || QFileInfo::exists(archive() + ".sig"));
}

// The listing's signed release statement is checked and kept beside where
// the archive will land, or the update stops before anything downloads.
TEST_F(SelfUpdate, ListedReleaseIsCheckedAndKept)
{
    RecordInstalledRelease(room_.path(), 5);
    const QByteArray zip = "an archive";
    const auto listed = [&](quint64 release, const QString& site = "kupa", const QString& version = "3",
                            Signer sign = SignWithDevelopmentKey) {
        const QByteArray statement = ReleaseStatementOf(zip, version, release, site);
        return std::pair{QString::fromLatin1(statement.toBase64()), QString::fromLatin1(sign(statement).toBase64())};
    };
    const struct {
        const char* what;
        std::pair<QString, QString> element;   // statement, signature (base64)
        QString refusal;                       // empty: accepted
        ReleaseVerdict verdict;
    } cases[] = {
        {"newer release", listed(6), {}, ReleaseVerdict::Newer},
        {"the installed release again", listed(5), {}, ReleaseVerdict::AlreadyInstalled},
        {"older release", listed(4), "Update archive Pellix.3.zip refused, the running version stays : "
                                     "release 4 is older than the installed release 5", ReleaseVerdict::Older},
        {"another site", listed(6, "lumaro_gm"), "its release statement is for site lumaro_gm", ReleaseVerdict::Older},
        {"another version", listed(6, "kupa", "4"), "its release statement is for version 4", ReleaseVerdict::Older},
        {"another key", listed(6, "kupa", "3", SignWithOtherKey), "the signature does not match", ReleaseVerdict::Older},
        {"no signature", {listed(6).first, {}}, "The download listing gives no valid signed release statement for "
                                                "Pellix.3.zip; update refused, the running version stays",
         ReleaseVerdict::Older},
        {"no statement", {{}, listed(6).second}, "no valid signed release statement", ReleaseVerdict::Older},
        {"signature not base64", {listed(6).first, "***" + listed(6).second.mid(3)}, "no valid signed release statement",
         ReleaseVerdict::Older},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* suffix : {".statement", ".sig"})
            QFile::remove(room_.file(QStringLiteral("Pellix.3.zip") + suffix));
        try {
            const ListedRelease release
                = CheckListedRelease(context(), "kupa", "3", "Pellix.3.zip", c.element.first, c.element.second);
            EXPECT_TRUE(c.refusal.isEmpty());
            EXPECT_EQ(release.verdict, c.verdict);
        } catch (const UpdateRefusal& refusal) {
            EXPECT_TRUE(refusal.message().contains(c.refusal)) << refusal.message().toStdString();
            EXPECT_FALSE(c.refusal.isEmpty());
        }
        // Kept only for a release that will be downloaded.
        EXPECT_EQ(QFileInfo::exists(room_.file("Pellix.3.zip.statement")), c.verdict == ReleaseVerdict::Newer);
        EXPECT_EQ(QFileInfo::exists(room_.file("Pellix.3.zip.sig")), c.verdict == ReleaseVerdict::Newer);
    }
    // What was kept sets the download's limits.
    CheckListedRelease(context(), "kupa", "3", "Pellix.3.zip", listed(6).first, listed(6).second);
    const DownloadSettings settings = ExpectSignedArchive({}, room_.file("Pellix.3.zip"));
    EXPECT_EQ(settings.expectedBytes, zip.size());
    EXPECT_EQ(settings.expectedSha256.size(), 32);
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
