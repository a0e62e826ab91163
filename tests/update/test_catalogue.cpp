#include "tests/support/TestSupport.h"
#include "tests/update/ScriptedServer.h"
#include "update/GameCatalogue.h"

#include "common/AnsiCodec.h"
#include "common/PellixError.h"
#include "tests/support/DebugTexts.h"

#include <QStringEncoder>
#include <gtest/gtest.h>
#include <optional>

namespace {

struct CatalogueCase {
    const char* what;
    QString elements;          // inside "list":[...]
    QString siteCode;
    QStringList cdkeyGames;
    QStringList autoLoginGames;
};

const QStringList Streaming = {"넷플릭스", "웨이브", "티빙", "왓챠", "디즈니플러스"};

TEST(GameCatalogue, ListsFromTheCatalogue)
{
    const CatalogueCase cases[] = {
        {"Diablo II takes keys", R"({"name":"Diablo II","exe":"Diablo II.exe","cdkey":"true"})", "kupa",
         {"Diablo II"}, {}},
        {"Steam is an account game", R"({"name":"Steam","exe":"steam.exe","cdkey":"true"})", "kupa", {}, {"Steam"}},
        {"every CD-key executable, any letter case",
         R"({"name":"W3","exe":"WARCRAFT III.EXE","cdkey":"true"},{"name":"FT","exe":"Frozen Throne.exe","cdkey":"true"},
            {"name":"W3L","exe":"Warcraft III Launcher.exe","cdkey":"true"})", "kupa", {"W3", "FT", "W3L"}, {}},
        {"cdkey must read exactly true",
         R"({"name":"A","exe":"a.exe","cdkey":"false"},{"name":"B","exe":"b.exe","cdkey":"True"},
            {"name":"C","exe":"c.exe"},{"name":"D","exe":"d.exe","cdkey":true},{"name":"E","exe":"e.exe","cdkey":1})",
         "kupa", {}, {"D"}},
        {"exe with a folder does not match", R"({"name":"Diablo II","exe":"C:\\Games\\Diablo II.exe","cdkey":"true"})",
         "kupa", {}, {"Diablo II"}},
        {"missing exe is an account game", R"({"name":"RockStar","cdkey":"true"})", "kupa", {}, {"RockStar"}},
        {"duplicates as they come", R"({"name":"Steam","cdkey":"true"},{"name":"Steam","cdkey":"true"})", "kupa", {},
         {"Steam", "Steam"}},
        {"streaming services for test only", R"({"name":"Steam","cdkey":"true"})", "test", {},
         QStringList{"Steam"} + Streaming},
        {"empty list", "", "kupa", {}, {}},
        {"empty list for test", "", "test", {}, Streaming},
        {"site code test compares with case", "", "Test", {}, {}},
        {"names that cannot be pool sections are left out",
         R"({"name":"","cdkey":"true"},{"name":"a\tb","cdkey":"true"},{"name":"[x","cdkey":"true"},
            {"name":"x]","cdkey":"true"},{"name":"a=b","cdkey":"true"},{"name":"Steam_LastUseCdkey","cdkey":"true"},
            {"name":"usecdkey","cdkey":"true"},{"name":"ID_UseTime","cdkey":"true"},{"name":"diablo2","cdkey":"true"},
            {"name":"WarCraft3_Exp","cdkey":"true"},{"name":"Steam","cdkey":"true"},{"name":"UseSteam","cdkey":"true"},
            {"name":"Steam-gta5","cdkey":"true"})",
         "kupa", {}, {"Steam", "Steam-gta5"}},
        {"names with white space at either end, Unicode spaces included, are left out",
         QString::fromUtf8(R"({"name":" ","cdkey":"true"},{"name":"Steam ","cdkey":"true"},{"name":" Steam","cdkey":"true"},
            {"name":"x\u3000","cdkey":"true"},{"name":"\u00a0y","cdkey":"true"},{"name":"z\u2003","cdkey":"true"},
            {"name":"Steam gta5","cdkey":"true"},{"name":"\u3000","cdkey":"true"})"),
         "kupa", {}, {"Steam gta5"}},
        {"names without a CP949 form are left out",
         R"({"name":"Steam\ud83d\ude00","cdkey":"true"},{"name":"Steam\u2122","cdkey":"true"})", "kupa", {},
         {"Steam\u2122"}},
    };
    for (const CatalogueCase& c : cases) {
        SCOPED_TRACE(c.what);
        const CatalogueLists lists = ParseGameList(QStringLiteral(R"({"list":[%1]})").arg(c.elements).toUtf8(), c.siteCode);
        EXPECT_EQ(lists.cdkeyGames, c.cdkeyGames);
        EXPECT_EQ(lists.autoLoginGames, c.autoLoginGames);
    }
}

TEST(GameCatalogue, LogLines)
{
    DebugCapture log;
    ParseGameList(R"({"list":[{"name":"Diablo II","exe":"Diablo II.exe","cdkey":"true"},{"name":"X","cdkey":"no"},
                              {"name":"Use[","cdkey":"true"},{"name":"x\u3000","cdkey":"true"}]})", "kupa");
    EXPECT_EQ(log.lines(), (QStringList{
        DebugText::Prefix + R"({"name":"Diablo II","exe":"Diablo II.exe","cdkey":"true"})",
        DebugText::Prefix + "Diablo II, true, Diablo II.exe",
        DebugText::Prefix + R"({"name":"Use[","cdkey":"true"})",
        DebugText::Prefix + "Use[, true, ",
        DebugText::Prefix + QStringLiteral(R"({"name":"x%1","cdkey":"true"})").arg(QChar(0x3000)),
        DebugText::Prefix + QStringLiteral("x%1, true, ").arg(QChar(0x3000)),
        DebugText::Prefix + DebugText::CatalogueLeftOut + "\"Use[\", contains \"[\"",
        DebugText::Prefix + DebugText::CatalogueLeftOut
            + QStringLiteral("\"x%1\", leading or trailing white space").arg(QChar(0x3000))}));
}

TEST(GameCatalogue, FileEncodings)
{
    const QString text = R"({"list":[{"name":"스팀","cdkey":"true"}]})";
    QStringEncoder utf16(QStringEncoder::Utf16LE);
    const QByteArray forms[] = {
        QByteArray("\xEF\xBB\xBF") + text.toUtf8(),
        QByteArray("\xFF\xFE") + QByteArray(utf16(text)),
        ToAnsi(text),
    };
    for (const QByteArray& bytes : forms)
        EXPECT_EQ(ParseGameList(bytes, "kupa").autoLoginGames, QStringList{"스팀"});
}

TEST(GameCatalogue, BrokenCatalogueKeepsTheLists)
{
    TempFolder folder;
    const QString path = folder.file("game.json");
    std::optional<CatalogueLists> shown;
    const auto set = [&](const CatalogueLists& lists) { shown = lists; };

    loadGameCatalogue(path, "kupa", set);   // no file: nothing happens
    EXPECT_FALSE(shown);

    for (const QByteArray& broken : {QByteArray("not json"), QByteArray("[]"), QByteArray(R"({"list":{}})"),
                                     QByteArray(R"({"games":[]})")}) {
        folder.write("game.json", broken);
        EXPECT_THROW(loadGameCatalogue(path, "kupa", set), PellixError) << broken.toStdString();
        EXPECT_FALSE(shown);
    }

    folder.write("game.json", R"({"list":[{"name":"Steam","cdkey":"true"}]})");
    loadGameCatalogue(path, "kupa", set);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->autoLoginGames, QStringList{"Steam"});
}

class CatalogueDownload : public ScriptedServerSuite<false> {
protected:
    struct Outcome {
        std::optional<bool> stored;
        std::optional<QString> abandoned;
    };
    Outcome check(const QString& url, const QString& path)
    {
        Outcome outcome;
        QObject context;
        fetchGameCatalogue(url, path, &context, [&](bool stored) { outcome.stored = stored; },
                       [&](const QString& message) { outcome.abandoned = message; });
        EXPECT_TRUE(WaitUntil([&] { return outcome.stored || outcome.abandoned; }, 10000));
        return outcome;
    }

    TempFolder folder_;
};

TEST_F(CatalogueDownload, StoresTheBodyByteForByteOn200Only)
{
    const QByteArray body = "\xEF\xBB\xBF{\"list\":[{\"name\":\"\xEC\x8A\xA4\xED\x8C\x80\",\"cdkey\":\"true\"}]}\r\n";
    folder_.write("body", body);
    QJsonObject ok = ScriptedServer::route("GET", "/game.json", 200);
    ok["body_file"] = folder_.file("body");
    QJsonObject created = ScriptedServer::route("GET", "/created.json", 201, "{}");
    server_->setRoutes({ok, created});
    const QString path = folder_.file("game.json");

    {
        DebugCapture log;
        const Outcome outcome = check(server_->url("/game.json"), path);
        EXPECT_EQ(outcome.stored, std::optional<bool>(true));
        EXPECT_EQ(folder_.read("game.json"), body);
        EXPECT_EQ(log.lines(), QStringList{DebugText::Prefix + DebugText::CatalogueFetch + server_->url("/game.json") + ", " + path});
    }
    for (const char* target : {"/missing.json", "/created.json"}) {
        SCOPED_TRACE(target);
        DebugCapture log;
        const Outcome outcome = check(server_->url(target), path);
        EXPECT_EQ(outcome.stored, std::optional<bool>(false));
        EXPECT_EQ(folder_.read("game.json"), body);   // untouched
        EXPECT_EQ(log.lines(), QString(target) == "/missing.json" ? QStringList{DebugText::Prefix + DebugText::ServerUnreachable}
                                                                  : QStringList{});
    }
}

TEST_F(CatalogueDownload, UnwritableCatalogueAbandonsTheRun)
{
    server_->setRoutes({ScriptedServer::route("GET", "/game.json", 200, "{}")});
    const QString path = folder_.file("no-such-folder/game.json");
    const Outcome outcome = check(server_->url("/game.json"), path);
    EXPECT_FALSE(outcome.stored);
    EXPECT_EQ(outcome.abandoned.value_or(QString()), "Unable to write to " + path);
}

} // namespace
