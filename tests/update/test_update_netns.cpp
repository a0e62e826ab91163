// Runs inside the server namespace of netns_update_test.sh: the build-time
// host names resolve through the namespace's hosts file to the test server
// (secondary) and to an address that never answers (primary).
#include "tests/support/TestSupport.h"
#include "tests/update/ScriptedServer.h"
#include "update/HttpDownload.h"
#include "update/UpdateCycle.h"

#include "BuildConfig.h"
#include "tests/support/DebugTexts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

class NetNs : public ::testing::Test {
protected:
    void SetUp() override
    {
        work_ = qEnvironmentVariable("PELLIX_NETNS_WORK");
        if (work_.isEmpty())
            GTEST_SKIP() << "runs only inside netns_update_test.sh";
        EnsureTestApp();
    }

    void setRoutes(const QJsonArray& routes) const
    {
        QFile f(work_ + "/script.json.new");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(QJsonObject{{"routes", routes}}).toJson());
        f.close();
        QFile::remove(work_ + "/script.json");
        QFile::rename(f.fileName(), work_ + "/script.json");
    }

    // One run of the cycle with the build-time servers; returns its debug lines.
    QStringList runCycle(const QString& siteCode, qint64* elapsedMs = nullptr)
    {
        UpdateCycleConfig config;   // servers from the build
        config.siteCode = siteCode;
        config.exePath = folder_.path() + "/";
        config.exeFilePath = QCoreApplication::applicationFilePath();
        config.page.trustFolder = work_ + "/ca";   // the page is read over HTTPS, by name, against the test CA
        QTimer timer;
        timer.setSingleShot(true);
        QString fVer;
        UpdateCycle cycle(timer, fVer, config, UpdateHooks{}, nullptr);
        QSignalSpy ended(&cycle, &UpdateCycle::runEnded);
        DebugCapture log;
        QElapsedTimer clock;
        clock.start();
        cycle.checkForUpdate();
        EXPECT_TRUE(WaitUntil([&] { return ended.count() > 0; }, 20000));
        if (elapsedMs)
            *elapsedMs = clock.elapsed();
        EXPECT_EQ(timer.interval(), 300000);
        return log.lines();
    }

    QString work_;
    TempFolder folder_;
};

} // namespace

TEST_F(NetNs, VersionPageIsReadFromTheSecondaryServerByName)
{
    setRoutes({ScriptedServer::route("GET", "/inst/pellix_ver.html?pctype=kupa", 200,
                                     R"({"cdkeyver":"18.5.14.1","gamelist":"http://x/game.json"})")});
    EXPECT_EQ(runCycle("kupa"),
              (QStringList{DebugText::Prefix + "18.5.14.1, 18.5.14.1", DebugText::Prefix + DebugText::CatalogueNamed + "http://x/game.json"}));
}

TEST_F(NetNs, SilentPrimaryServerEndsWithTheConnectTimeOut)
{
    qint64 elapsed = 0;
    EXPECT_EQ(runCycle("lumaro_gm", &elapsed), QStringList{DebugText::Prefix + DebugText::ServerUnreachable});
    EXPECT_GE(elapsed, 2900);
    EXPECT_LT(elapsed, 9000);
}

TEST_F(NetNs, HttpsByHostNameNeedsTheTestCaInTheTrustFolder)
{
    setRoutes({ScriptedServer::route("*", "/secure.zip", 200, "SECURE")});
    const QString url = QStringLiteral("https://%1/secure.zip").arg(BuildConfig::UpdateHostSecondary);
    QFile::copy(work_ + "/ca/ca.pem", folder_.file("test-ca.pem"));
    for (const bool trusted : {true, false}) {
        DownloadSettings settings;
        settings.trustFolder = trusted ? folder_.path() : folder_.path() + "/none";
        QString redirect;
        const DownloadOutcome o = downloadOverHttp(url, folder_.file("a.zip"), redirect, settings);
        EXPECT_EQ(o.saved, trusted) << o.error.toStdString();
        EXPECT_EQ(folder_.read("a.zip"), trusted ? "SECURE" : "");
        QFile::remove(folder_.file("a.zip"));
    }
}
