// The page "AutoLogin": filling with masked passwords, adding accounts.
#include "tests/console/ConsoleHarness.h"
#include "tests/support/DebugTexts.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

QString arow(const QString& num, const QString& id, const QString& mask, const QString& ip, const QString& uniq)
{
    // Same column order as ConsoleHarness::accountRows: number, ID, masked password, lessee,
    // unique number.
    return QStringList{num, id, mask, ip, uniq}.join('|');
}

// Opens the account game "Steam" from the auto-login game list.
void openSteam(ConsoleHarness& h)
{
    // The game lists have to be set first, so the account game is there to be clicked.
    h.console->setGameLists({"Diablo II"}, {"Steam", "RockStar"});
    h.clickGame(h.ui.accountGameList, "Steam");
}

} // namespace

TEST(AccountPage, FillMasksPasswordsAndShowsLessees)
{
    struct Case {
        const char* name;
        QString list;
        QStringList rows;
        QStringList debug;   // the fill's lines, in order
    };
    const Case cases[] = {
        {"unique number, lessee, masked password",
         "[Steam]\n" + S("steamuser01") + "_100=" + S("pa$$w0rd") + "\n[UseSteam]\n" + S("steamuser01") + "_100=10.0.0.3\n",
         {arow("1", "steamuser01", "p*$*w*r*", "10.0.0.3", "100")},
         {DebugText::Prefix + "steamuser01,pa$$w0rd"}},
        {"entry without unique number, empty password",
         "[Steam]\n" + S("solo") + "=\n" + S("odd") + "_7=" + S("abcde") + "\n",
         {arow("1", "solo", "", "", ""), arow("2", "odd", "a*c*e", "", "7")},
         {DebugText::Prefix + "solo,", DebugText::Prefix + "odd,abcde"}},
        {"hand-edited entry skipped, the rest listed",
         "[Steam]\nXY_1=" + S("p") + "\n" + S("ok") + "_2=" + S("pw") + "\n",
         {arow("2", "ok", "p*", "", "2")},
         {DebugText::Prefix + "ok,pw"}},
    };
    for (const Case& c : cases) {
        ConsoleHarness h;
        h.writeList(c.list);
        // Shown secrets let the debug lines carry the plain passwords that are compared below.
        DebugCapture debug(DebugCapture::Secrets::Shown);
        openSteam(h);
        EXPECT_EQ(h.console->gameType(), "Steam") << c.name;
        EXPECT_EQ(h.ui.currentPageName(), "AutoLogin") << c.name;
        EXPECT_TRUE(h.ui.accountEditGroup->isVisible()) << c.name;
        EXPECT_EQ(h.accountRows(), c.rows) << c.name;
        QStringList fill;
        // The lines about skipped entries and the section name are dropped, leaving only the
        // per-entry fill lines.
        for (const QString& line : debug.lines())
            if (!line.contains(" : skipped, ") && line != DebugText::Prefix + "Steam")
                fill << line;
        EXPECT_EQ(fill, c.debug) << c.name;
        // Filling the page must not rewrite List.ini.
        EXPECT_EQ(h.listText(), c.list) << c.name;
    }
}

TEST(AccountPage, AddStoresTypedOrClickedAccountUnderAFreeName)
{
    struct Case {
        const char* name;
        uint32_t tick;
        bool clickFirst;      // click row 1 before typing
        QString id;           // typed into accountIdEdit (empty: keep what is there)
        QString pass;         // typed into passwordEdit (empty: keep what is there)
        QString expected;
        QString logged;       // "<id>, <password>" of the add's debug line
    };
    const QString head = "[Steam]\n" + S("alice") + "_100=" + S("secret") + "\n";
    const Case cases[] = {
        {"typed account", 500, false, "bob", "hunter2",
         head + S("bob") + "_500=" + S("hunter2") + "\n", "bob, hunter2"},
        {"same ID again is a second entry", 501, false, "alice", "other",
         head + S("alice") + "_501=" + S("other") + "\n", "alice, other"},
        {"same millisecond as an existing entry takes the next number", 100, false, "alice", "again",
         head + S("alice") + "_101=" + S("again") + "\n", "alice, again"},
        {"click then add stores the real password, not the mask", 600, true, "", "",
         head + S("alice") + "_600=" + S("secret") + "\n", "alice, secret"},
        {"click, new ID, mask kept: still the real password", 601, true, "alice2", "",
         head + S("alice2") + "_601=" + S("secret") + "\n", "alice2, secret"},
        {"click then a typed password is stored as typed", 602, true, "", "s*c*e*",
         head + S("alice") + "_602=" + S("s*c*e*") + "\n", "alice, s*c*e*"},
    };
    for (const Case& c : cases) {
        ConsoleHarness h;
        h.writeList(head);
        openSteam(h);
        // The tick count at the moment of the add becomes the new entry's unique number.
        h.clock.tick = c.tick;
        if (c.clickFirst) {
            h.clickRow(h.ui.accountList, 0);
            // Clicking a row fills the password box with the mask, not with the real password.
            EXPECT_EQ(h.ui.passwordEdit->text(), "s*c*e*") << c.name;
        }
        if (!c.id.isEmpty())
            h.typeInto(h.ui.accountIdEdit, c.id);
        if (!c.pass.isEmpty())
            h.typeInto(h.ui.passwordEdit, c.pass);
        const QString idBox = h.ui.accountIdEdit->text();
        const QString passBox = h.ui.passwordEdit->text();
        DebugCapture debug(DebugCapture::Secrets::Shown);
        h.addAccount();
        EXPECT_EQ(h.listText(), c.expected) << c.name;
        EXPECT_EQ(h.accountRows().size(), 2) << c.name;
        // Adding leaves both boxes as they were, so the next add can reuse their contents.
        EXPECT_EQ(h.ui.accountIdEdit->text(), idBox) << c.name;      // the boxes keep their text
        EXPECT_EQ(h.ui.passwordEdit->text(), passBox) << c.name;
        EXPECT_TRUE(debug.contains(DebugText::Prefix + "Steam, " + c.logged)) << c.name;
    }
}

TEST(AccountPage, AddAfterTheTickCounterWrapsFindsAFreeName)
{
    ConsoleHarness h;
    const QString head = "[Steam]\n" + S("a") + "_4294967295=" + S("x") + "\n" + S("a") + "_0=" + S("y") + "\n";
    h.writeList(head);
    openSteam(h);
    // Numbers 4294967295 and 0 are both taken, so after the tick wraps the add moves on to 1.
    h.clock.tick = 4294967295u;
    h.typeInto(h.ui.accountIdEdit, "a");
    h.typeInto(h.ui.passwordEdit, "z");
    h.addAccount();
    EXPECT_EQ(h.listText(), head + S("a") + "_1=" + S("z") + "\n");
}

TEST(AccountPage, AddNeedsAGameAndBothBoxes)
{
    struct Case {
        const char* name;
        bool clearGameBar;
        QString id;
        QString pass;
        QStringList messages;
    };
    const Case cases[] = {
        {"empty game bar", true, "bob", "pw", {"Please select the game."}},
        {"empty ID", false, "", "pw", {}},
        {"empty password", false, "bob", "", {}},
    };
    for (const Case& c : cases) {
        ConsoleHarness h;
        h.writeList("[Steam]\n");
        openSteam(h);
        if (c.clearGameBar)
            h.ui.gameTitle->setText("");
        h.typeInto(h.ui.accountIdEdit, c.id);
        h.typeInto(h.ui.passwordEdit, c.pass);
        h.addAccount();
        EXPECT_EQ(h.messages, c.messages) << c.name;
        EXPECT_EQ(h.listText(), "[Steam]\n") << c.name;
    }
}

TEST(AccountPage, FirstAddCreatesTheFile)
{
    ConsoleHarness h;
    // No List.ini has been written, so the account list starts empty and the add creates the file
    // together with its section.
    openSteam(h);
    EXPECT_TRUE(h.accountRows().isEmpty());
    h.clock.tick = 42;
    h.typeInto(h.ui.accountIdEdit, "bob");
    h.typeInto(h.ui.passwordEdit, "pw");
    h.addAccount();
    EXPECT_EQ(h.listText(), "[Steam]\n" + S("bob") + "_42=" + S("pw") + "\n");
    EXPECT_EQ(h.accountRows(), QStringList{arow("1", "bob", "p*", "", "42")});
}

TEST(AccountPage, KoreanSectionNamesAreStoredInTheAnsiCodePage)
{
    ConsoleHarness h;
    h.writeList("[Steam]\n");
    h.console->setGameLists({}, {"Steam", "넷플릭스"});
    h.clickGame(h.ui.accountGameList, "넷플릭스");
    EXPECT_EQ(h.console->gameType(), "넷플릭스");
    h.clock.tick = 9;
    h.typeInto(h.ui.accountIdEdit, "family@example.com");
    h.typeInto(h.ui.passwordEdit, "tv-pass");
    h.addAccount();
    EXPECT_EQ(h.listText(), "[Steam]\n[넷플릭스]\n" + S("family@example.com") + "_9=" + S("tv-pass") + "\n");
    // Checks the raw bytes of the file, so the section name must be stored in the ANSI code page
    // and not as UTF-8.
    EXPECT_TRUE(h.dir.read("List.ini").contains(QByteArray("[\xB3\xDD\xC7\xC3\xB8\xAF\xBD\xBA]")));
    // "tv-pass" is masked to "t*-*a*s"; the row has no lessee, and its unique number is the tick,
    // 9.
    EXPECT_EQ(h.accountRows(), QStringList{"1|family@example.com|t*-*a*s||9"});
}
