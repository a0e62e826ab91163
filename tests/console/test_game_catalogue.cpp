// The game lists from a game.json on disk.
#include "console/GameCatalogue.h"
#include "common/AnsiCodec.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

// Key-page games are picked by executable file name in any letter case; any other entry whose
// cdkey is the string "true" or JSON true goes to the auto-login list. "True", 1 and a missing
// cdkey all leave an entry out, and an executable given with a folder counts as an auto-login
// game.
TEST(GameCatalogue, ListsGamesByExecutable)
{
    struct Case {
        const char* name;
        QString json;
        QString siteCode;
        QStringList cdkeyGames;
        QStringList autoLoginGames;
    };
    // Services that site code "test" appends after the catalogue's own games, even when its list
    // is empty.
    const QStringList streaming{"넷플릭스", "웨이브", "티빙", "왓챠", "디즈니플러스"};
    const Case cases[] = {
        {"Diablo II by its executable",
         R"({"list":[{"name":"Diablo II","exe":"Diablo II.exe","cdkey":"true"}]})", "kupa", {"Diablo II"}, {}},
        {"Steam goes to the auto-login list",
         R"({"list":[{"name":"Steam","exe":"steam.exe","cdkey":"true"}]})", "kupa", {}, {"Steam"}},
        {"every Warcraft executable, any letter case",
         R"({"list":[{"name":"W1","exe":"WARCRAFT III.EXE","cdkey":true},{"name":"W2","exe":"Frozen Throne.exe","cdkey":"true"},)"
         R"({"name":"W3","exe":"Warcraft III Launcher.exe","cdkey":"true"}]})", "kupa", {"W1", "W2", "W3"}, {}},
        {"cdkey other than exactly true leaves the game out",
         R"({"list":[{"name":"A","exe":"a.exe","cdkey":"false"},{"name":"B","exe":"b.exe","cdkey":"True"},)"
         R"({"name":"C","exe":"c.exe"},{"name":"D","exe":"d.exe","cdkey":1},{"name":"E","exe":"e.exe","cdkey":true}]})",
         "kupa", {}, {"E"}},
        {"an executable with a folder is an auto-login game",
         R"({"list":[{"name":"Diablo II","exe":"C:\\Games\\Diablo II.exe","cdkey":"true"}]})", "kupa", {}, {"Diablo II"}},
        {"duplicates as they come; other members ignored",
         R"({"version":3,"list":[{"name":"Steam","exe":"","cdkey":"true"},{"name":"Steam","exe":"x","cdkey":"true","icon":"s.png"}]})",
         "kupa", {}, {"Steam", "Steam"}},
        {"site code test adds the streaming services after the games",
         R"({"list":[{"name":"RockStar","exe":"rockstar.exe","cdkey":"true"}]})", "test", {},
         QStringList{"RockStar"} + streaming},
        {"empty list", R"({"list":[]})", "test", {}, streaming},
        {"Korean names", R"({"list":[{"name":"배틀그라운드","exe":"tslgame.exe","cdkey":"true"}]})", "kupa", {},
         {"배틀그라운드"}},
    };
    for (const Case& c : cases) {
        const GameLists lists = ParseGameCatalogue(c.json, c.siteCode);
        EXPECT_EQ(lists.cdkeyGames, c.cdkeyGames) << c.name;
        EXPECT_EQ(lists.autoLoginGames, c.autoLoginGames) << c.name;
    }
}

// A listed game logs its raw JSON object and then its name, cdkey and executable; the entry with
// cdkey "no" is expected to log nothing.
TEST(GameCatalogue, LogsEachListedGame)
{
    DebugCapture debug;
    ParseGameCatalogue(R"({"list":[{"name":"Steam","exe":"steam.exe","cdkey":"true"},{"name":"X","cdkey":"no"}]})", "kupa");
    EXPECT_EQ(debug.lines(), (QStringList{R"(VarnokCdkey : {"name":"Steam","exe":"steam.exe","cdkey":"true"})",
                                          "VarnokCdkey : Steam, true, steam.exe"}));
}

// Empty text, invalid JSON, a top-level array, a "list" that is not an array and a missing "list"
// all have to throw.
TEST(GameCatalogue, RefusesTextThatIsNoCatalogue)
{
    for (const char* text : {"", "not json", "[1,2]", R"({"list":{}})", R"({"games":[]})"})
        EXPECT_ANY_THROW(ParseGameCatalogue(QString::fromUtf8(text), "kupa")) << text;
}

// The same catalogue is written in three encodings, and each must come back with its Korean name
// intact; a missing file gives an empty optional instead of throwing.
TEST(GameCatalogue, ReadsTheFileInItsEncoding)
{
    TempFolder dir;
    const QString json = QStringLiteral(R"({"list":[{"name":"스팀","exe":"steam.exe","cdkey":"true"}]})");
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The UTF-16 bytes are the FF FE mark followed by the string's raw code units, two bytes per
    // unit, hence size() * 2.
    QByteArray utf16("\xFF\xFE", 2);
    utf16.append(reinterpret_cast<const char*>(json.utf16()), json.size() * 2);
    const Case cases[] = {
        {"ANSI code page", ToAnsi(json)},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + json.toUtf8()},
        {"UTF-16LE with BOM", utf16},
    };
    for (const Case& c : cases) {
        dir.write("game.json", c.bytes);
        const auto lists = ReadGameCatalogueFile(dir.file("game.json"), "kupa");
        ASSERT_TRUE(lists.has_value()) << c.name;
        EXPECT_EQ(lists->autoLoginGames, QStringList{"스팀"}) << c.name;
    }
    EXPECT_FALSE(ReadGameCatalogueFile(dir.file("none.json"), "kupa").has_value());
}
