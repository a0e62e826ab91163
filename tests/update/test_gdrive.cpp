#include "tests/support/TestSupport.h"
#include "tests/update/ScriptedServer.h"
#include "update/ArchiveDownload.h"

#include "common/PellixError.h"
#include "tests/support/DebugTexts.h"

#include <QJsonDocument>
#include <QMutex>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>

namespace {

class GDriveDownload : public ScriptedServerSuite<false> {
protected:
    TempFolder folder_;
};

struct ListingCase {
    const char* what;
    int status;
    QString body;
    bool found;
    QString url;
    QString abandoned;     // message, when the run is abandoned
    QStringList lines;     // debug lines, exactly
};

TEST_F(GDriveDownload, ListingLookup)
{
    const QString name = QStringLiteral("Pellix.18.5.14.2.zip");
    const ListingCase cases[] = {
        {"first of two equal titles wins", 200,
         R"({"list":[{"title":"Pellix.18.5.14.2.zip","down_url":"http://a/1"},
                     {"title":"Pellix.18.5.14.2.zip","down_url":"http://a/2"}]})",
         true, "http://a/1", {}, {}},
        {"titles compare with letter case", 200,
         R"({"list":[{"title":"pellix.18.5.14.2.zip","down_url":"http://a/1"}]})", false, {}, {}, {}},
        {"elements without the title are passed over", 200,
         R"({"list":[{"down_url":"http://a/0"},7,{"title":"Pellix.18.5.14.2.zip","down_url":"http://a/3"}]})",
         true, "http://a/3", {}, {}},
        {"empty list", 200, R"({"list":[]})", false, {}, {}, {}},
        {"empty body", 200, "", false, {}, {}, {}},
        {"no list", 200, R"({"files":[]})", false, {}, "The download listing has no array \"list\"", {}},
        {"list not an array", 200, R"({"list":{}})", false, {}, "The download listing has no array \"list\"", {}},
        {"not JSON", 200, "<html>", false, {}, "The download listing is not a JSON object", {}},
        {"404", 404, "gone", false, {}, {}, {DebugText::DriveListingFailed + "HTTP/1.1 404 Not Found"}},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.what);
        server_->setRoutes({ScriptedServer::route("GET", "/inst/googledrive/kupa.json", c.status, c.body)});
        DebugCapture log;
        std::optional<std::pair<bool, QString>> result;
        std::optional<QString> abandoned;
        QObject context;
        fetchListedFile(DownloadListingUrl(server_->hostPort(), QStringLiteral("kupa"), QStringLiteral("http")), name,
                        &context, [&](const ListedFile& listed) { result = {listed.found, listed.url}; },
                        [&](const QString& message) { abandoned = message; });
        ASSERT_TRUE(WaitUntil([&] { return result || abandoned; }, 10000));
        if (!c.abandoned.isEmpty()) {
            EXPECT_EQ(abandoned.value_or(QString()), c.abandoned);
            EXPECT_FALSE(result);
        } else {
            ASSERT_TRUE(result);
            EXPECT_FALSE(abandoned);
            EXPECT_EQ(result->first, c.found);
            EXPECT_EQ(result->second, c.url);
        }
        EXPECT_EQ(log.lines(), c.lines);
    }
    EXPECT_EQ(server_->requests().last().value("target").toString(), QStringLiteral("/inst/googledrive/kupa.json"));
}

TEST(ListedArchive, SignedStatementTravelsInTheArchivesElement)
{
    const ListedFile listed = readListingEntry(
        R"({"list":[{"title":"a.zip","down_url":"https://h/a.zip","statement":"c3Q=","signature":"c2ln"},{"title":"b.zip"}]})",
        QStringLiteral("a.zip"));
    EXPECT_TRUE(listed.found);
    EXPECT_EQ(listed.url, QStringLiteral("https://h/a.zip"));
    EXPECT_EQ(listed.statement, QStringLiteral("c3Q="));
    EXPECT_EQ(listed.signature, QStringLiteral("c2ln"));
    const ListedFile bare = readListingEntry(R"({"list":[{"title":"b.zip"}]})", QStringLiteral("b.zip"));
    EXPECT_TRUE(bare.signature.isEmpty() && bare.statement.isEmpty());
}

TEST(ListedArchive, ListingOverHttpsSendsTheArchiveOverHttpsOnly)
{
    const struct {
        const char* listing;
        const char* archive;
        bool refused;
    } cases[] = {
        {"http://h/inst/googledrive/kupa.json", "http://h/a.zip", false},
        {"http://h/inst/googledrive/kupa.json", "https://h/a.zip", false},
        {"https://h/inst/googledrive/kupa.json", "https://files.example/a.zip", false},
        {"HTTPS://h/inst/googledrive/kupa.json", "Https://files.example/a.zip", false},
        {"https://h/inst/googledrive/kupa.json", "http://files.example/a.zip", true},
        {"https://h/inst/googledrive/kupa.json", "ftp://files.example/a.zip", true},
        {"https://h/inst/googledrive/kupa.json", "//files.example/a.zip", true},
        {"https://h/inst/googledrive/kupa.json", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.listing) + " -> " + c.archive);
        if (!c.refused) {
            EXPECT_NO_THROW(CheckListedScheme(c.listing, QStringLiteral("a.zip"), c.archive));
            continue;
        }
        try {
            CheckListedScheme(c.listing, QStringLiteral("a.zip"), c.archive);
            ADD_FAILURE() << "accepted";
        } catch (const PellixError& error) {
            EXPECT_TRUE(error.message().startsWith("The download listing came over HTTPS but sends a.zip over"))
                << error.message().toStdString();
        }
    }
}

// What a download thread reports, collected across threads.
struct Reports {
    QMutex mutex;
    QStringList messages;
    bool finished = false;
    QStringList all()
    {
        QMutexLocker lock(&mutex);
        return messages;
    }
    bool done()
    {
        QMutexLocker lock(&mutex);
        return finished;
    }
};

QJsonObject Parse(const QString& message)
{
    return QJsonDocument::fromJson(message.toUtf8()).object();
}

TEST_F(GDriveDownload, ThreadReportsCompleteDownload)
{
    server_->setRoutes({ScriptedServer::route("*", "/Pellix.2.zip", 200, "ARCHIVE")});
    const QString dest = folder_.file("Pellix.2.zip");
    Reports reports;
    DebugCapture log;

    startArchiveDownload(
        server_->url("/Pellix.2.zip"), dest,
        [&](const QString& status) {
            QMutexLocker lock(&reports.mutex);
            reports.messages << status;
        },
        [&] {
            QMutexLocker lock(&reports.mutex);
            reports.finished = true;
        });
    ASSERT_TRUE(WaitUntil([&] { return reports.done(); }, 20000));

    ASSERT_EQ(reports.all().size(), 1);
    const QString message = reports.all().first();
    EXPECT_FALSE(message.contains(QLatin1Char('\n')));
    const QJsonObject status = Parse(message);
    EXPECT_EQ(status.value("command").toString(), "download_complete");
    EXPECT_EQ(status.value("file").toString(), dest);
    EXPECT_EQ(status.value("org_name").toString(), "");
    EXPECT_TRUE(status.value("excute").isBool());
    EXPECT_TRUE(status.value("excute").toBool());
    EXPECT_EQ(folder_.read("Pellix.2.zip"), QByteArray("ARCHIVE"));

    const QStringList lines = log.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    const auto counted = [](const QString& text) {
        return QRegularExpression("^" + QRegularExpression::escape(DebugText::Prefix + text) + "\\d+$");
    };
    EXPECT_TRUE(lines[0].contains(counted(DebugText::DownloadStart))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(counted(DebugText::DownloadStop))) << lines[1].toStdString();
}

struct ErrorCase {
    const char* what;
    QJsonArray routes;
    QString source;
    QString error;
    int getRequests;
};

TEST_F(GDriveDownload, ThreadReportsErrorsAfterOneAttempt)
{
    const ErrorCase cases[] = {
        {"404", {}, server_->url("/missing.zip"), "HTTP/1.1 404 Not Found", 1},
        {"ftp fall-back URL", {}, "ftp://qoplan:brimok5172@ftp.pellix.invalid/dorvane/kupa/Pellix.2.zip",
         "Unknown Protocol", 0},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.what);
        server_->setRoutes(c.routes);
        const qsizetype before = server_->requests().size();
        const QString dest = folder_.file("Pellix.2.zip");
        Reports reports;
        startArchiveDownload(
            c.source, dest,
            [&](const QString& status) {
                QMutexLocker lock(&reports.mutex);
                reports.messages << status;
            },
            [&] {
                QMutexLocker lock(&reports.mutex);
                reports.finished = true;
            });
        ASSERT_TRUE(WaitUntil([&] { return reports.done(); }, 20000));
        ASSERT_EQ(reports.all().size(), 1);
        const QJsonObject status = Parse(reports.all().first());
        EXPECT_EQ(status.value("command").toString(), "download_error");
        EXPECT_EQ(status.value("file").toString(), dest);
        EXPECT_EQ(status.value("org_name").toString(), "");
        EXPECT_EQ(status.value("error").toString(), c.error);
        EXPECT_FALSE(status.contains("excute"));
        int gets = 0;
        for (const QJsonObject& r : server_->requests().mid(before))
            gets += r.value("method").toString() == "GET";
        EXPECT_EQ(gets, c.getRequests);
    }
}

TEST_F(GDriveDownload, ReceiverFailureIsReportedAsDownloadError)
{
    server_->setRoutes({ScriptedServer::route("*", "/Pellix.2.zip", 200, "ARCHIVE")});
    Reports reports;
    startArchiveDownload(
        server_->url("/Pellix.2.zip"), folder_.file("Pellix.2.zip"),
        [&](const QString& status) {
            {
                QMutexLocker lock(&reports.mutex);
                reports.messages << status;
            }
            if (status.contains("download_complete"))
                throw PellixError("Unable to write to cdup");
        },
        [&] {
            QMutexLocker lock(&reports.mutex);
            reports.finished = true;
        });
    ASSERT_TRUE(WaitUntil([&] { return reports.done(); }, 20000));
    ASSERT_EQ(reports.all().size(), 2);
    EXPECT_EQ(Parse(reports.all()[1]).value("error").toString(), "Unable to write to cdup");
}

} // namespace
