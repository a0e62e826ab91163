#include "tests/support/DebugTexts.h"
#include "tests/support/TestSupport.h"
#include "tests/update/ScriptedServer.h"
#include "update/ExtractSSL.h"
#include "update/HttpDownload.h"
#include "update/PageFetch.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace {

class Downloads : public ScriptedServerSuite<true> {
protected:
    // One attempt of the HTTPS file fetch, waited for on the event loop.
    DownloadOutcome httpGet(const QString& source, QString& redirect, const DownloadSettings& settings = {})
    {
        std::optional<DownloadOutcome> outcome;
        QObject context;
        StartHttpGet(source, dest(), redirect, &context, [&](const DownloadOutcome& o) { outcome = o; }, settings);
        EXPECT_TRUE(WaitUntil([&] { return outcome.has_value(); }, 20000));
        return outcome.value_or(DownloadOutcome{false, "no outcome"});
    }

    QString dest() const { return folder_.file("Pellix.18.5.14.2.zip"); }
    QStringList leftovers() const { return QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden); }

    TempFolder folder_;
};

QJsonObject Stall(const QString& path, int after)
{
    QJsonObject r = ScriptedServer::route("GET", path, 200, "0123456789");
    r["stall_after"] = after;
    return r;
}

} // namespace

TEST_F(Downloads, HttpGetOutcomes)
{
    const QString base = server_->url("");
    struct Case {
        const char* what;
        QJsonArray routes;
        QString source;
        bool saved;
        QString error;
        QByteArray file;          // expected content when saved
        QStringList requests;     // "METHOD target" in order
    } cases[] = {
        {"HEAD 303 then GET of the Location",
         {ScriptedServer::route("HEAD", "/a.zip", 303, "", {{"Location", base + "/b.zip"}}),
          ScriptedServer::route("GET", "/b.zip", 200, "BODY-B")},
         base + "/a.zip", true, "", "BODY-B", {"HEAD /a.zip", "GET /b.zip"}},
        {"relative Location",
         {ScriptedServer::route("HEAD", "/a.zip", 302, "", {{"Location", "/c.zip"}}),
          ScriptedServer::route("GET", "/c.zip", 200, "BODY-C")},
         base + "/a.zip", true, "", "BODY-C", {"HEAD /a.zip", "GET /c.zip"}},
        {"GET answered with a redirect fails, not an empty archive",
         {ScriptedServer::route("HEAD", "/a.zip", 200), ScriptedServer::route("GET", "/a.zip", 302, "", {{"Location", base + "/x"}})},
         base + "/a.zip", false, "HTTP/1.1 302 Found", "", {"HEAD /a.zip", "GET /a.zip"}},
        {"GET 404", {}, base + "/missing.zip", false, "HTTP/1.1 404 Not Found", "",
         {"HEAD /missing.zip", "GET /missing.zip"}},
        {"ftp source", {}, "ftp://qoplan:brimok5172@127.0.0.1/dorvane/kupa/a.zip", false, "Unknown Protocol", "", {}},
        {"probe redirect to file: is refused before the GET",
         {ScriptedServer::route("HEAD", "/a.zip", 302, "", {{"Location", "file:///etc/passwd"}})},
         base + "/a.zip", false, "Unknown Protocol", "", {"HEAD /a.zip"}},
        {"probe redirect to data: is refused",
         {ScriptedServer::route("HEAD", "/a.zip", 301, "", {{"Location", "data:text/plain,x"}})},
         base + "/a.zip", false, "Unknown Protocol", "", {"HEAD /a.zip"}},
    };
    for (const Case& c : cases) {
        server_->setRoutes(c.routes);
        const qsizetype before = server_->requests().size();
        folder_.write("Pellix.18.5.14.2.zip", "old archive");
        QString redirect;
        const DownloadOutcome o = httpGet(c.source, redirect);
        EXPECT_EQ(o.saved, c.saved) << c.what;
        EXPECT_EQ(o.error, c.error) << c.what;
        if (c.saved) {
            EXPECT_EQ(folder_.read("Pellix.18.5.14.2.zip"), c.file) << c.what;
        } else if (!c.requests.filter("GET ").isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(dest())) << c.what << ": the old archive is gone";
        }
        QStringList seen;
        const QList<QJsonObject> all = server_->requests();
        for (qsizetype i = before; i < all.size(); ++i) {
            seen << all[i]["method"].toString() + " " + all[i]["target"].toString();
            EXPECT_EQ(all[i]["headers"].toObject()["Accept"].toString(), "*/*") << c.what;
            EXPECT_EQ(all[i]["headers"].toObject()["User-Agent"].toString(),
                      "Mozilla/5.0 (compatible; MSIE 7.0; Windows NT 5.1)") << c.what;
        }
        EXPECT_EQ(seen, c.requests) << c.what;
        EXPECT_LE(leftovers().size(), 1) << c.what << ": no temporary file is left";
    }
}

TEST_F(Downloads, ProbeRedirectIsKeptForLaterAttempts)
{
    server_->setRoutes({ScriptedServer::route("GET", "/kept.zip", 200, "KEPT")});
    QString redirect = server_->url("/kept.zip");
    const DownloadOutcome o = httpGet(server_->url("/source-gone.zip"), redirect);
    EXPECT_TRUE(o.saved) << o.error.toStdString();
    EXPECT_EQ(folder_.read("Pellix.18.5.14.2.zip"), "KEPT");
}

TEST_F(Downloads, StalledBodyEndsWithInactivityTimeOutAndLeavesNoFile)
{
    server_->setRoutes({Stall("/slow.zip", 4)});
    DownloadSettings quick;
    quick.inactivityTimeoutMs = 400;
    QString redirect;
    const DownloadOutcome o = httpGet(server_->url("/slow.zip"), redirect, quick);
    EXPECT_FALSE(o.saved);
    EXPECT_EQ(o.error, "Read timed out.");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(",").toStdString();
}

// What the signed statement promises bounds the download: a body of another
// size or digest, one announced or sent longer, or one that trickles past
// the total limit, never appears under the archive's name.
TEST_F(Downloads, SignedSizeAndDigestBoundTheDownload)
{
    const QByteArray body = "0123456789";
    const QByteArray digest = QCryptographicHash::hash(body, QCryptographicHash::Sha256);
    QJsonObject endless = ScriptedServer::route("GET", "/endless.zip", 200);
    endless["endless"] = true;
    QJsonObject announced = endless;
    announced["path"] = "/announced.zip";
    announced["announce"] = 1 << 30;
    QJsonObject trickle = ScriptedServer::route("GET", "/trickle.zip", 200, body);
    trickle["trickle_ms"] = 100;
    server_->setRoutes({ScriptedServer::route("GET", "/good.zip", 200, body),
                        ScriptedServer::route("GET", "/other.zip", 200, "0123456780"),
                        ScriptedServer::route("GET", "/short.zip", 200, "012345678"), endless, announced, trickle});
    const struct {
        const char* path;
        bool saved;
        bool refused;
        QString error;
    } cases[] = {
        {"/good.zip", true, false, {}},
        {"/other.zip", false, true, "the SHA-256 of what arrived does not match the release statement"},
        {"/short.zip", false, true, "9 bytes arrived, the release statement says 10"},
        {"/endless.zip", false, false, "Answer larger than 10 bytes"},
        {"/announced.zip", false, false, "Answer of 1073741824 bytes is larger than 10 bytes"},
        {"/trickle.zip", false, false, "Transfer took longer than 500 ms."},
    };
    DownloadSettings signedArchive;
    signedArchive.expectedBytes = body.size();
    signedArchive.expectedSha256 = digest;
    signedArchive.totalTimeoutMs = 500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<DownloadOutcome> outcome;
        QObject context;
        downloadPlain(server_->url(c.path), dest(), &context, [&](const DownloadOutcome& o) { outcome = o; }, signedArchive);
        ASSERT_TRUE(WaitUntil([&] { return outcome.has_value(); }, 20000));
        EXPECT_EQ(outcome->saved, c.saved);
        EXPECT_EQ(outcome->refused, c.refused);
        EXPECT_EQ(outcome->error, c.error);
        EXPECT_EQ(leftovers(), c.saved ? QStringList{"Pellix.18.5.14.2.zip"} : QStringList{});
        QFile::remove(dest());
    }
    // The announced length is refused before the body over HTTPS too.
    TempFolder trust;
    QFile::copy(server_->caPem(), trust.file("test-ca.pem"));
    signedArchive.trustFolder = trust.path();
    std::optional<DownloadOutcome> outcome;
    QObject context;
    downloadPlain(server_->httpsUrl("/announced.zip"), dest(), &context, [&](const DownloadOutcome& o) { outcome = o; },
                  signedArchive);
    ASSERT_TRUE(WaitUntil([&] { return outcome.has_value(); }, 20000));
    EXPECT_EQ(outcome->error, "Answer of 1073741824 bytes is larger than 10 bytes");
}

TEST_F(Downloads, HttpsTrustsTheCertificatesInTheTrustFolderOnly)
{
    server_->setRoutes({ScriptedServer::route("*", "/secure.zip", 200, "SECURE")});
    TempFolder trust;
    QFile::copy(server_->caPem(), trust.file("test-ca.pem"));
    struct Case {
        const char* what;
        QString trustFolder;
        bool saved;
    } cases[] = {{"test CA in the folder", trust.path(), true}, {"no folder", "", false},
                 {"folder without it", folder_.path() + "/none", false}};
    for (const Case& c : cases) {
        DownloadSettings settings;
        settings.trustFolder = c.trustFolder;
        QString redirect;
        const DownloadOutcome o = httpGet(server_->httpsUrl("/secure.zip"), redirect, settings);
        EXPECT_EQ(o.saved, c.saved) << c.what << " " << o.error.toStdString();
        EXPECT_EQ(QFileInfo::exists(dest()), c.saved) << c.what;
        if (!c.saved) {
            EXPECT_FALSE(o.error.isEmpty()) << c.what;
        }
        QFile::remove(dest());
    }
}

TEST_F(Downloads, BlockingAttemptRunsOnItsOwnThread)
{
    server_->setRoutes({ScriptedServer::route("*", "/t.zip", 200, "THREAD")});
    DownloadOutcome outcome;
    QString redirect;
    std::thread worker([&] { outcome = downloadOverHttp(server_->url("/t.zip"), dest(), redirect); });
    worker.join();
    EXPECT_TRUE(outcome.saved) << outcome.error.toStdString();
    EXPECT_EQ(folder_.read("Pellix.18.5.14.2.zip"), "THREAD");
}

TEST_F(Downloads, PlainDownloadFollowsHttpRedirectsOnly)
{
    const QString base = server_->url("");
    struct Case {
        const char* what;
        QJsonArray routes;
        QString source;
        bool saved;
    } cases[] = {
        {"200", {ScriptedServer::route("GET", "/p.zip", 200, "PLAIN")}, base + "/p.zip", true},
        {"302 then 200",
         {ScriptedServer::route("GET", "/p.zip", 302, "", {{"Location", "/q.zip"}}),
          ScriptedServer::route("GET", "/q.zip", 200, "PLAIN")},
         base + "/p.zip", true},
        {"redirect to file:", {ScriptedServer::route("GET", "/p.zip", 302, "", {{"Location", "file:///etc/passwd"}})},
         base + "/p.zip", false},
        {"redirect loop", {ScriptedServer::route("GET", "/p.zip", 302, "", {{"Location", "/p.zip"}})}, base + "/p.zip",
         false},
        {"404", {}, base + "/p.zip", false},
        {"empty URL", {}, "", false},
        {"ftp URL", {}, "ftp://127.0.0.1/x.zip", false},
    };
    for (const Case& c : cases) {
        server_->setRoutes(c.routes);
        std::optional<bool> saved;
        QObject context;
        DownloadFile(c.source, dest(), &context, [&](bool s) { saved = s; });
        ASSERT_TRUE(WaitUntil([&] { return saved.has_value(); }, 20000)) << c.what;
        EXPECT_EQ(*saved, c.saved) << c.what;
        EXPECT_EQ(folder_.read("Pellix.18.5.14.2.zip"), c.saved ? "PLAIN" : "") << c.what;
        EXPECT_LE(leftovers().size(), 1) << c.what;
        QFile::remove(dest());
    }
}

TEST_F(Downloads, PageFetchOutcomes)
{
    const QString base = server_->url("");
    QJsonObject hang = ScriptedServer::route("GET", "/hang", 200);
    hang["hang"] = true;
    server_->setRoutes({ScriptedServer::route("GET", "/ok?x=1", 200, "{\"a\":1}"),
                        ScriptedServer::route("GET", "/moved", 302, "", {{"Location", base + "/ok?x=1"}}),
                        ScriptedServer::route("GET", "/korean", 200, QString()), Stall("/slow", 3), hang});
    struct Case {
        const char* what;
        QString url;
        bool networkError;
        int status;
        QString error;
    } cases[] = {
        {"200", base + "/ok?x=1", false, 200, ""},
        {"404", base + "/none", true, 404, "HTTP/1.1 404 Not Found"},
        {"302 is not followed", base + "/moved", true, 302, "HTTP/1.1 302 Found"},
        {"slow body", base + "/slow", true, 200, "Read timed out."},
        {"no answer at all", base + "/hang", true, 0, "First byte timed out."},
        {"refused", "http://127.0.0.1:1/x", true, 0, ""},
        {"other scheme", "ftp://127.0.0.1/x", true, 0, "Unknown Protocol"},
    };
    PageFetchSettings quick;
    quick.readTimeoutMs = 400;
    for (const Case& c : cases) {
        std::optional<PageResponse> response;
        QObject context;
        FetchPage(c.url, &context, [&](const PageResponse& r) { response = r; }, quick);
        ASSERT_TRUE(WaitUntil([&] { return response.has_value(); }, 10000)) << c.what;
        EXPECT_EQ(response->networkError, c.networkError) << c.what;
        EXPECT_EQ(response->statusCode, c.status) << c.what;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(response->errorMessage, c.error) << c.what;
        } else if (c.networkError) {
            EXPECT_FALSE(response->errorMessage.isEmpty()) << c.what;
        }
    }
    const QJsonObject last = [&] {
        for (const QJsonObject& r : server_->requests())
            if (r["target"] == "/ok?x=1")
                return r;
        return QJsonObject();
    }();
    EXPECT_EQ(last["headers"].toObject()["User-Agent"].toString(), "Mozilla/4.0");
}

TEST_F(Downloads, PageBodyIsDecodedAsCp949)
{
    QJsonObject r = ScriptedServer::route("GET", "/cp949", 200);
    TempFolder body;
    body.write("b", QByteArray("\xc7\xd1\xb1\xdb"));   // "한글" in CP949
    r["body_file"] = body.file("b");
    server_->setRoutes({r});
    std::optional<PageResponse> response;
    QObject context;
    FetchPage(server_->url("/cp949"), &context, [&](const PageResponse& p) { response = p; });
    ASSERT_TRUE(WaitUntil([&] { return response.has_value(); }, 10000));
    EXPECT_EQ(response->text(), QStringLiteral("한글"));
}

TEST_F(Downloads, ExtractSslWritesTheTrustFolder)
{
    const QString exePath = folder_.path() + "/";
    for (int round = 0; round < 2; ++round) {
        DebugCapture log;
        ExtractSSL(exePath);
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join("|").toStdString();
        EXPECT_TRUE(QFileInfo(folder_.file("ssl32/distribution-ca.pem")).isFile());
        EXPECT_TRUE(folder_.read("ssl32/README.txt").contains("ssl32"));
        folder_.write("ssl32/README.txt", "changed by hand");
    }
}

TEST_F(Downloads, ExtractSslLogsOneLineOnABrokenResource)
{
    folder_.write("not-a-zip", "garbage");
    DebugCapture log;
    ExtractSSL(folder_.path() + "/", folder_.file("not-a-zip"));
    EXPECT_EQ(log.lines(),
              QStringList{DebugText::Prefix + DebugText::ResourceUnpack + "Not a ZIP archive (too short)"});
    ExtractSSL(folder_.path() + "/", folder_.file("missing"));
    EXPECT_EQ(log.lines().last(), DebugText::Prefix + DebugText::ResourceUnpack + "Resource SSL not found");
}
