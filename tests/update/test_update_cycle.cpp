#include "common/ExecutableInfo.h"
#include "common/PellixError.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"
#include "tests/update/ScriptedServer.h"
#include "update/UpdateCycle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

const QString kPage = "/inst/pellix_ver.html?pctype=kupa";
const QString kPlainHttpWarning = DebugText::Prefix + "Check_Version : plain HTTP for the version page and listing "
                                  "(cdset.ini [update] plain_http); anyone on the path can read and change them";

// What the hooks and the notice saw during runs.
struct Calls {
    QStringList lines;   // "Check_GameList <url>", "Process_GameList", "Get_DownLoad_FileId <type> <name>", ...
    QString noticeText, noticeCaption;
    std::function<void()> threadFinished;   // held by a "running" download thread
};

class Cycle : public ScriptedServerSuite<false> {
protected:
    void SetUp() override
    {
        ScriptedServerSuite::SetUp();
        if (HasFatalFailure())
            return;
        config_.siteCode = "kupa";
        config_.exePath = folder_.path() + "/";
        config_.exeFilePath = QCoreApplication::applicationFilePath();   // embeds 18.5.14.1
        config_.servers = {"127.0.0.1:1", server_->hostPort(), "ftp.test"};
        config_.page.readTimeoutMs = 500;
        config_.page.firstByteTimeoutMs = 500;
        config_.plainHttp = true;   // the scripted server's plain port; HTTPS has its own case
        timer_.setSingleShot(true);
        timer_.setInterval(100);
    }

    // Hooks that record their calls; listing lookups answer `listed`.
    UpdateHooks recordingHooks(std::optional<QString> listed = std::nullopt, bool catalogueStored = true)
    {
        UpdateHooks h;
        h.fetchGameCatalogue = [this, catalogueStored](const QString& url, auto done, auto) {
            calls_.lines << "Check_GameList " + url;
            done(catalogueStored);
        };
        h.loadGameCatalogue = [this] { calls_.lines << "Process_GameList"; };
        h.findArchiveUrl = [this, listed](const QString& type, const QString& name, const QString&, auto done, auto) {
            calls_.lines << "Get_DownLoad_FileId " + type + " " + name;
            ListedArchive answer;
            answer.found = listed.has_value();
            answer.url = listed.value_or(QString());
            done(answer);
        };
        h.startArchiveDownload = [this](const QString& src, const QString& dest, auto finished, auto) {
            calls_.lines << "Thread " + src + " " + dest;
            calls_.threadFinished = finished;
        };
        h.RunInstallerHandOff = [this](const QString& archive) { calls_.lines << "HandOff " + archive; };
        return h;
    }

    UpdateNotice recordingNotice()
    {
        return [this](const QString& text, const QString& caption, std::function<void()> closed) {
            calls_.noticeText = text;
            calls_.noticeCaption = caption;
            calls_.lines << "Notice";
            closed();
        };
    }

    // One run, waited for until the timer is armed again.
    void runOnce(UpdateCycle& cycle)
    {
        QSignalSpy ended(&cycle, &UpdateCycle::runEnded);
        cycle.checkForUpdate();
        EXPECT_FALSE(timer_.isActive()) << "the timer is off while a run goes on";
        ASSERT_TRUE(WaitUntil([&] { return ended.count() > 0; }, 20000));
        EXPECT_TRUE(timer_.isActive());
        EXPECT_EQ(timer_.interval(), 300000);
    }

    QString archive() const { return config_.exePath + "test_update.18.5.14.2.zip"; }

    static void page(const QString& body, int status = 200)
    {
        server_->setRoutes({ScriptedServer::route("GET", kPage, status, body)});
    }

    TempFolder folder_;
    UpdateCycleConfig config_;
    QTimer timer_;
    QString fVer_;
    Calls calls_;
};

const QString kCatalogue = "http://catalogue.test/game.json";

} // namespace

TEST_F(Cycle, VersionPageDecidesBetweenUpdateAndCatalogue)
{
    struct Case {
        const char* what;
        QJsonArray routes;
        QStringList calls;        // hooks in order
        QStringList logTail;      // last debug lines, byte for byte
        QString fVer;             // announcedVersion_ after the run
    };
    const QString win64 = IsWin64() ? "True" : "False";
    const Case cases[] = {
        {"equal version: catalogue",
         {ScriptedServer::route("GET", kPage, 200, R"({"cdkeyver":"18.5.14.1","gamelist":")" + kCatalogue + "\"}")},
         {"Check_GameList " + kCatalogue, "Process_GameList"},
         {DebugText::Prefix + "18.5.14.1, 18.5.14.1", DebugText::Prefix + DebugText::CatalogueNamed + kCatalogue}, "18.5.14.1"},
        {"missing version: catalogue",
         {ScriptedServer::route("GET", kPage, 200, R"({"gamelist":")" + kCatalogue + "\"}")},
         {"Check_GameList " + kCatalogue, "Process_GameList"},
         {DebugText::Prefix + ", 18.5.14.1", DebugText::Prefix + DebugText::CatalogueNamed + kCatalogue}, ""},
        {"lower version: update",
         {ScriptedServer::route("GET", kPage, 200, R"({"cdkeyver":"18.5.14.0","gamelist":"x"})")},
         {"Get_DownLoad_FileId kupa test_update.18.5.14.0.zip", "Notice"},
         {DebugText::Prefix + QStringLiteral("%1, , %2test_update.18.5.14.0.zip").arg(win64, config_.exePath)
              + DebugText::DownloadSource + "False",
          DebugText::Prefix + "Timer_UpdateTimer : download of test_update.18.5.14.0.zip abandoned, retried next run : "
              "Unknown Protocol"},
         "18.5.14.0"},
        {"404 keeps the last catalogue URL",
         {ScriptedServer::route("GET", kPage, 404)},
         {"Check_GameList x", "Process_GameList"}, {DebugText::Prefix + DebugText::ServerUnreachable}, "18.5.14.0"},
        {"302 is a network error",
         {ScriptedServer::route("GET", kPage, 302, "", {{"Location", "http://elsewhere.test/"}})},
         {"Check_GameList x", "Process_GameList"}, {DebugText::Prefix + DebugText::ServerUnreachable}, "18.5.14.0"},
        {"not JSON abandons the run",
         {ScriptedServer::route("GET", kPage, 200, "<html>")}, {},
         {DebugText::Prefix + DebugText::Failure + "Version page is not JSON"}, "18.5.14.0"},
        {"unusable version text is not an update",
         {ScriptedServer::route("GET", kPage, 200, R"({"cdkeyver":"../../evil","gamelist":"y"})")},
         {"Check_GameList y", "Process_GameList"},
         {DebugText::Prefix + DebugText::CatalogueNamed + "y", DebugText::Prefix + DebugText::VersionUnusable},
         "../../evil"},
    };
    UpdateCycle cycle(timer_, fVer_, config_, recordingHooks(), recordingNotice());
    for (const Case& c : cases) {
        server_->setRoutes(c.routes);
        calls_.lines.clear();
        DebugCapture log;
        runOnce(cycle);
        EXPECT_EQ(calls_.lines.mid(0, c.calls.size()), c.calls) << c.what;
        const QStringList lines = log.lines();
        const QStringList tail = lines.mid(std::max<qsizetype>(0, lines.size() - c.logTail.size()));
        EXPECT_EQ(tail, c.logTail) << c.what << ": " << lines.join("|").toStdString();
        EXPECT_EQ(fVer_, c.fVer) << c.what;
    }
}

TEST_F(Cycle, AsksTheChosenServerForTheSiteCodesPage)
{
    struct Case {
        const char* siteCode;
        bool viaPrimary;
    } cases[] = {{"lumaro_gm", true}, {"kupa", false}, {"Lumaro_gm", false}};
    for (const Case& c : cases) {
        config_.siteCode = c.siteCode;
        config_.servers = c.viaPrimary ? UpdateServers{server_->hostPort(), "127.0.0.1:1", "f"}
                                       : UpdateServers{"127.0.0.1:1", server_->hostPort(), "f"};
        const QString target = QStringLiteral("/inst/pellix_ver.html?pctype=%1").arg(c.siteCode);
        server_->setRoutes({ScriptedServer::route("GET", target, 200, R"({"cdkeyver":"18.5.14.1"})")});
        const qsizetype before = server_->requests().size();
        UpdateCycle cycle(timer_, fVer_, config_, recordingHooks(), recordingNotice());
        DebugCapture log;
        runOnce(cycle);
        EXPECT_TRUE(log.contains(DebugText::Prefix + "18.5.14.1, 18.5.14.1")) << c.siteCode;
        const QList<QJsonObject> seen = server_->requests().mid(before);
        ASSERT_EQ(seen.size(), 1) << c.siteCode;
        EXPECT_EQ(seen[0]["target"].toString(), target);
        EXPECT_EQ(seen[0]["headers"].toObject()["User-Agent"].toString(), "Mozilla/4.0");
    }
}

TEST_F(Cycle, UnreachableOrSilentServerIsANetworkError)
{
    QJsonObject slow = ScriptedServer::route("GET", kPage, 200, R"({"cdkeyver":"1"})");
    slow["stall_after"] = 3;
    QJsonObject hang = slow;
    hang["hang"] = true;
    for (const QJsonArray& routes : {QJsonArray{slow}, QJsonArray{hang}}) {
        server_->setRoutes(routes);
        UpdateCycle cycle(timer_, fVer_, config_, recordingHooks(), recordingNotice());
        DebugCapture log;
        runOnce(cycle);
        EXPECT_EQ(log.lines(), (QStringList{kPlainHttpWarning, DebugText::Prefix + DebugText::ServerUnreachable}));
        EXPECT_TRUE(calls_.lines.isEmpty()) << "no catalogue URL known yet";
    }
    config_.servers.secondary = "127.0.0.1:1";   // refused
    UpdateCycle cycle(timer_, fVer_, config_, recordingHooks(), recordingNotice());
    DebugCapture log;
    runOnce(cycle);
    EXPECT_EQ(log.lines(), (QStringList{kPlainHttpWarning, DebugText::Prefix + DebugText::ServerUnreachable}));
}

// What the listing's signed release says decides: a refusal is one line and
// the signal, the installed release again is nothing at all.
TEST_F(Cycle, ListedReleaseRefusedOrAlreadyInstalled)
{
    page(R"({"cdkeyver":"18.5.14.2"})");
    const struct {
        const char* what;
        ListedArchive answer;
        QStringList lines;
    } cases[] = {
        {"refused", {false, {}, false, "Update archive test_update.18.5.14.2.zip refused : release 3 is older"},
         {DebugText::Prefix + DebugText::Failure + "Update archive test_update.18.5.14.2.zip refused : release 3 is older"}},
        {"already installed", {false, {}, true, {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateHooks hooks = recordingHooks();
        hooks.findArchiveUrl = [&c](const QString&, const QString&, const QString& version, auto done, auto) {
            EXPECT_EQ(version, "18.5.14.2");
            done(c.answer);
        };
        UpdateCycle cycle(timer_, fVer_, config_, hooks, recordingNotice());
        QSignalSpy refused(&cycle, &UpdateCycle::updateRefused);
        DebugCapture log;
        calls_ = {};
        runOnce(cycle);
        QStringList lines = log.lines().filter(QRegularExpression("refused|Check_Release|Timer_Update|Notice"));
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(refused.count(), c.lines.size());
        EXPECT_TRUE(calls_.lines.isEmpty()) << calls_.lines.join('|').toStdString();   // no notice, no download
    }
}

TEST_F(Cycle, TheFirstRunAfterAnInstallAnnouncesItOnce)
{
    page(R"({"cdkeyver":"18.5.14.1"})");
    folder_.write(".pellix-installed", "18.5.14.1\n");
    UpdateCycle cycle(timer_, fVer_, config_, recordingHooks(), recordingNotice());
    QSignalSpy installed(&cycle, &UpdateCycle::updateInstalled);
    runOnce(cycle);
    runOnce(cycle);
    ASSERT_EQ(installed.count(), 1);
    EXPECT_EQ(installed[0][0].toString(), "18.5.14.1");
    EXPECT_FALSE(QFileInfo::exists(folder_.file(".pellix-installed")));
}

TEST_F(Cycle, UpdateRoutes)
{
    const QString listed = server_->url("/listed.zip");
    const QString ftp = "ftp://qoplan:brimok5172@ftp.test/dorvane/kupa/test_update.18.5.14.2.zip";
    const QString ftpLogged = "ftp://qoplan:***@ftp.test/dorvane/kupa/test_update.18.5.14.2.zip";   // no password in a line
    struct Case {
        const char* what;
        const char* useGoogleDrive;   // JSON text of the member, or null for missing
        std::optional<QString> listing;
        QString url;                  // in the debug line
        QStringList afterNotice;      // calls after the notice
        bool sslExtracted;
    } cases[] = {
        {"thread route, listing holds the archive", "\"false\"", listed, listed, {"Thread " + listed + " " + archive()}, true},
        {"thread route, FTP fall-back", "true", std::nullopt, ftpLogged, {"Thread " + ftp + " " + archive()}, true},
        {"plain route, listed archive", "0", listed, listed, {"HandOff " + archive()}, false},
        {"plain route, not listed", nullptr, std::nullopt, "", {}, false},
    };
    for (const Case& c : cases) {
        QString body = R"({"cdkeyver":"18.5.14.2","gamelist":"http://g/")";
        if (c.useGoogleDrive)
            body += QStringLiteral(",\"use_google_drive\":%1").arg(c.useGoogleDrive);
        body += "}";
        server_->setRoutes({ScriptedServer::route("GET", kPage, 200, body),
                            ScriptedServer::route("GET", "/listed.zip", 200, "ARCHIVE")});
        QDir(config_.exePath + "ssl32").removeRecursively();
        QFile::remove(archive());
        calls_ = {};
        UpdateCycle cycle(timer_, fVer_, config_, recordingHooks(c.listing), recordingNotice());
        DebugCapture log;
        runOnce(cycle);
        const bool thread = QString(c.what).startsWith("thread");
        EXPECT_TRUE(log.contains(DebugText::Prefix + QStringLiteral("%1, %2, %3").arg(IsWin64() ? "True" : "False", c.url, archive())
                                 + DebugText::DownloadSource + (thread ? "True" : "False")))
            << c.what << ": " << log.lines().join("|").toStdString();
        const QStringList expected = QStringList{"Get_DownLoad_FileId kupa test_update.18.5.14.2.zip", "Notice"}
            + c.afterNotice;
        EXPECT_EQ(calls_.lines, expected) << c.what;
        EXPECT_EQ(QFileInfo::exists(config_.exePath + "ssl32/README.txt"), c.sslExtracted) << c.what;
        EXPECT_EQ(calls_.noticeText, QStringLiteral("Cdkey Server (ver : 18.5.14.2) 을 업데이트 합니다. 잠시 가다려 주세요..."));
        EXPECT_EQ(calls_.noticeCaption, "Cdkey Server Update");
        if (QString(c.what) == "plain route, listed archive") {
            EXPECT_EQ(folder_.read("test_update.18.5.14.2.zip"), "ARCHIVE");
        }
        if (calls_.threadFinished)
            calls_.threadFinished();
    }
}

TEST_F(Cycle, OnlyOneUpdateDownloadAtATime)
{
    server_->setRoutes({ScriptedServer::route(
        "GET", kPage, 200, R"({"cdkeyver":"18.5.14.2","use_google_drive":true})")});
    UpdateCycle cycle(timer_, fVer_, config_, recordingHooks(server_->url("/a.zip")), recordingNotice());
    runOnce(cycle);
    ASSERT_TRUE(calls_.threadFinished);
    EXPECT_TRUE(cycle.downloadRunning());

    calls_.lines.clear();
    DebugCapture log;
    runOnce(cycle);
    EXPECT_TRUE(calls_.lines.isEmpty()) << calls_.lines.join("|").toStdString();
    EXPECT_EQ(log.lines().last(), DebugText::Prefix + DebugText::UpdateStillRunning);

    // The thread ends (from its own thread); the next run downloads again.
    std::thread([f = calls_.threadFinished] { f(); }).join();
    EXPECT_FALSE(cycle.downloadRunning());
    runOnce(cycle);
    EXPECT_EQ(calls_.lines.last(), "Thread " + server_->url("/a.zip") + " " + archive());
}

TEST_F(Cycle, HookErrorsEndTheRunAndTheTimerIsArmedAgain)
{
    server_->setRoutes({ScriptedServer::route("GET", kPage, 200, R"({"cdkeyver":"18.5.14.2","gamelist":"g"})")});
    UpdateHooks hooks = recordingHooks();
    hooks.findArchiveUrl = [](const QString&, const QString&, const QString&, auto, UpdateHooks::Abandon abandon) {
        abandon("listing is not a JSON object");
    };
    UpdateCycle cycle(timer_, fVer_, config_, hooks, recordingNotice());
    DebugCapture log;
    runOnce(cycle);
    EXPECT_EQ(log.lines().last(), DebugText::Prefix + DebugText::Failure + "listing is not a JSON object");
    EXPECT_FALSE(calls_.lines.contains("Notice"));

    server_->setRoutes({ScriptedServer::route("GET", kPage, 200, R"({"cdkeyver":"18.5.14.1","gamelist":"g"})")});
    hooks.fetchGameCatalogue = [](const QString&, auto, auto) { throw PellixError("catalogue broken"); };
    UpdateCycle second(timer_, fVer_, config_, hooks, recordingNotice());
    runOnce(second);
    EXPECT_EQ(log.lines().last(), DebugText::Prefix + DebugText::Failure + "catalogue broken");
}

TEST_F(Cycle, AHookThatNeverAnswersDoesNotStopTheCycle)
{
    server_->setRoutes({ScriptedServer::route("GET", kPage, 200, R"({"cdkeyver":"18.5.14.1","gamelist":"g"})")});
    UpdateHooks hooks;
    hooks.fetchGameCatalogue = [](const QString&, auto, auto) {};
    config_.stuckRunMs = 300;
    UpdateCycle cycle(timer_, fVer_, config_, hooks, recordingNotice());
    DebugCapture log;
    runOnce(cycle);
    EXPECT_EQ(log.lines().last(), DebugText::Prefix + DebugText::UpdateRunUnanswered);
}
