// Choosing a game: tabs, the two game lists, the on-show step, refreshes
// from the pool, and the status line.
#include "console/StatusLine.h"
#include "tests/console/ConsoleHarness.h"
#include "tests/support/DebugTexts.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {
const QString K1 = QStringLiteral("1111-2222-3333-4444");
// K1 is the 19-character form used for the first sections.
const QString W1 = QStringLiteral("AAAAA-BBBBB-CCCCC-DDDDD-EEEEEF");   // 26 significant characters
}

// Only the section at tab 3 has an entry, so only that tab shows a row; every tab keeps the Cdkey
// page and hides the account edit group.
TEST(GameSelection, TabsSelectTheirSection)
{
    struct Case {
        int tab;
        QString game;
    };
    // Tab 0 comes last, so going back to the first tab after the others is also covered.
    const Case cases[] = {{1, "Diablo2_Exp"}, {2, "WarCraft3"}, {3, "WarCraft3_Exp"}, {0, "Diablo2"}};
    ConsoleHarness h;
    h.writeList("[WarCraft3_Exp]\n" + S(W1) + "=1\n");
    for (const Case& c : cases) {
        h.chooseTab(c.tab);
        EXPECT_EQ(h.console->gameType(), c.game);
        EXPECT_EQ(h.ui.gameTitle->text(), h.ui.gameTabs->tabText(c.tab));
        EXPECT_EQ(h.ui.currentPageName(), "Cdkey");
        EXPECT_FALSE(h.ui.accountEditGroup->isVisibleTo(h.ui.accountsPage));
        EXPECT_EQ(h.keyRows(), c.game == "WarCraft3_Exp" ? QStringList{"1|" + W1 + "||x"} : QStringList{}) << c.game.toStdString();
    }
}

// Before the window has been shown, a tab change updates the title and logs the caption, but it
// sets no section and loads no rows.
TEST(GameSelection, TabChangeBeforeTheFirstShowingLoadsNothing)
{
    ConsoleHarness h(false);
    h.writeList("[WarCraft3]\n" + S(W1) + "=1\n");
    DebugCapture debug;
    h.ui.gameTabs->setCurrentIndex(2);
    EXPECT_EQ(h.ui.gameTitle->text(), "워크래프트 3(오리지널)");
    EXPECT_EQ(h.console->gameType(), "");
    EXPECT_TRUE(h.keyRows().isEmpty());
    EXPECT_EQ(debug.lines(), QStringList{DebugText::Prefix + "워크래프트 3(오리지널)"});
}

// After tab 3 is moved to the front, index 1 holds the caption that used to be first and still
// selects its section, so tabs are matched by caption, not by index.
TEST(GameSelection, MovedTabsAreKnownByTheirCaption)
{
    ConsoleHarness h;
    h.ui.gameTabs->moveTab(3, 0);
    h.chooseTab(1);   // "디아블로 2(오리지널)" now stands second
    EXPECT_EQ(h.console->gameType(), "Diablo2");
    h.chooseTab(0);
    EXPECT_EQ(h.console->gameType(), "WarCraft3_Exp");
}

// A caption not in the tab set clears the section and the rows but keeps the Cdkey page, and a
// save then only prompts for a game.
TEST(GameSelection, UnknownCaptionEmptiesTheGameAndTheRows)
{
    ConsoleHarness h;
    h.writeList("[Diablo2]\n" + S(K1) + "=1\n");
    h.console->reloadKeyList();
    ASSERT_EQ(h.keyRows().size(), 1);
    h.console->selectGame("Diablo 3");
    EXPECT_EQ(h.console->gameType(), "");
    EXPECT_EQ(h.ui.currentPageName(), "Cdkey");
    EXPECT_TRUE(h.keyRows().isEmpty());
    h.typeMemo(K1 + "-X");
    h.save();
    EXPECT_EQ(h.messages, QStringList{"Please select the game."});
}

// Clicking a key game after an account game switches the page and title and clears the account
// list selection, but it leaves the section unchanged. Rows stay empty and saves are refused until
// a tab is chosen, so no key is written under the account section.
TEST(GameSelection, CdkeyPageAfterAnAccountGameWritesNothingUntilATabIsChosen)
{
    ConsoleHarness h;
    const QString list = "[Diablo2]\n" + S(K1) + "=1\n[Steam]\n" + S("ann") + "_1=" + S("pw") + "\n";
    h.writeList(list);
    h.console->reloadKeyList();
    h.console->setGameLists({"Diablo II", "Warcraft III"}, {"Steam"});

    h.clickGame(h.ui.accountGameList, "Steam");
    EXPECT_EQ(h.console->gameType(), "Steam");
    h.clickGame(h.ui.keyGameList, "Diablo II");
    EXPECT_EQ(h.ui.currentPageName(), "Cdkey");
    EXPECT_EQ(h.ui.gameTitle->text(), "Diablo II");
    EXPECT_TRUE(h.ui.accountGameList->selectedItems().isEmpty());
    EXPECT_EQ(h.console->gameType(), "Steam");
    EXPECT_TRUE(h.keyRows().isEmpty());   // no Diablo II row to write under "Steam"

    h.typeMemo(K1);
    h.save();
    EXPECT_EQ(h.messages, QStringList{"Please select the game."});
    EXPECT_EQ(h.listText(), list);

    // A served request refreshes the key list: still nothing under "Steam".
    h.pool->transact([](PoolFile& file) { file.requestCdkeyListRefresh(); });
    EXPECT_TRUE(h.keyRows().isEmpty());

    // Clicking the tab that is shown chooses it.
    h.chooseTab(h.ui.gameTabs->currentIndex());
    EXPECT_EQ(h.console->gameType(), "Diablo2");
    EXPECT_EQ(h.keyRows(), QStringList{"1|" + K1 + "||x"});
}

// Choosing an account game clears the key game list selection and opens the AutoLogin page; a
// later refill of the game lists must keep both the page and the section.
TEST(GameSelection, AccountGameListSelectsItsSection)
{
    ConsoleHarness h;
    h.writeList("[Steam-gta5]\n" + S("ann") + "_1=" + S("pw") + "\n");
    h.console->setGameLists({"Diablo II"}, {"Steam", "Steam-gta5"});
    h.clickGame(h.ui.keyGameList, "Diablo II");
    h.clickGame(h.ui.accountGameList, "Steam-gta5");
    EXPECT_EQ(h.console->gameType(), "Steam-gta5");
    EXPECT_EQ(h.ui.gameTitle->text(), "Steam-gta5");
    EXPECT_TRUE(h.ui.keyGameList->selectedItems().isEmpty());
    EXPECT_EQ(h.ui.currentPageName(), "AutoLogin");
    EXPECT_EQ(h.accountRows(), QStringList{"1|ann|p*||1"});

    // A refill of the game lists keeps the page and the game.
    h.console->setGameLists({"Diablo II"}, {"Steam", "Steam-gta5", "RockStar"});
    EXPECT_EQ(h.console->gameType(), "Steam-gta5");
    EXPECT_EQ(h.ui.currentPageName(), "AutoLogin");
    EXPECT_EQ(h.ui.accountGameList->count(), 3);
}

// After settle, changes made through the pool appear in the view without any reload call: a key
// lease recorded together with a refresh request, then an account release, then an account lease
// recorded with its own refresh request.
TEST(GameSelection, ServedRequestsShowUpWithoutPolling)
{
    ConsoleHarness h;
    h.writeList("[Diablo2]\n" + S(K1) + "=1\n[Steam]\n" + S("ann") + "_1=" + S("pw") + "\n");
    h.console->reloadKeyList();
    h.pool->transact([&](PoolFile& file) {
        h.pool->recordKeyLease(file, "Diablo2", S(K1), "10.0.0.8");
        file.requestCdkeyListRefresh();
    });
    h.settle();
    EXPECT_EQ(h.keyRows(), QStringList{"1|" + K1 + "|10.0.0.8|x"});
    // left(23) compares only the counts, leaving out the channel part.
    EXPECT_EQ(h.ui.statusLabel->text().left(23), "사용 가능 0 · 사용 중 1 · 보류 0");

    h.console->setGameLists({}, {"Steam"});
    h.clickGame(h.ui.accountGameList, "Steam");
    h.pool->transact([&](PoolFile& file) { h.pool->recordAccountLease(file, "Steam", S("ann") + "_1", "10.0.0.9"); });
    h.pool->releaseAccountsOf(QStringLiteral("10.0.0.9"));   // a release the service serves
    h.settle();
    EXPECT_EQ(h.accountRows(), QStringList{"1|ann|p*||1"});
    h.pool->transact([&](PoolFile& file) {
        h.pool->recordAccountLease(file, "Steam", S("ann") + "_1", "10.0.0.9");
        file.requestAutoLoginListRefresh();
    });
    h.settle();
    EXPECT_EQ(h.accountRows(), QStringList{"1|ann|p*|10.0.0.9|1"});
}

// K1 is checked and leased, the AAAA key is unchecked and the BBBB key is checked and free, so the
// counts read 1, 1 and 1; before any service is given, the line shows broadcast with 0 clients.
TEST(GameSelection, StatusLineCountsTheShownSectionAndNamesTheChannel)
{
    struct FakeService : ServiceStatus {
        QString channel = "WebSocket";
        int clients = 3;
        QString replyChannel() const override { return channel; }
        int webSocketClientCount() const override { return clients; }
    };
    ConsoleHarness h;
    h.writeList("[Diablo2]\n" + S(K1) + "=1\n" + S("AAAA-2222-3333-4444") + "=0\n" + S("BBBB-2222-3333-4444") + "=1\n"
                + "[UseCdkey]\n" + S(K1) + "=10.0.0.1\n[Steam]\n" + S("ann") + "_1=" + S("pw") + "\n");
    h.console->reloadKeyList();
    EXPECT_EQ(h.ui.statusLabel->text(),
              "사용 가능 1 · 사용 중 1 · 보류 1    |    응답 채널: broadcast · WebSocket 클라이언트 0");
    FakeService service;
    service.channel = "multicast";
    service.clients = 0;
    h.console->setServiceStatus(service);
    EXPECT_TRUE(h.ui.statusLabel->text().endsWith("응답 채널: multicast · WebSocket 클라이언트 0"));

    // The fields are changed after setServiceStatus, and the next refresh (a toggle) is expected
    // to show the new values, so the label is rebuilt from the service at each refresh.
    service.channel = "WebSocket";
    service.clients = 3;
    h.toggleCheck(1);   // a held-back key becomes free
    EXPECT_EQ(h.ui.statusLabel->text(),
              "사용 가능 2 · 사용 중 1 · 보류 0    |    응답 채널: WebSocket · WebSocket 클라이언트 3");

    h.console->setGameLists({}, {"Steam"});
    h.clickGame(h.ui.accountGameList, "Steam");
    // The account section shows only available and in-use counts, with no held-back count.
    EXPECT_EQ(h.ui.statusLabel->text(), "사용 가능 1 · 사용 중 0    |    응답 채널: WebSocket · WebSocket 클라이언트 3");
}

TEST(GameSelection, ReplyChannelFollowsTheFlags)
{
    struct Case {
        bool webSocket;
        bool multicast;
        QString channel;
    };
    // WebSocket wins whenever its flag is set, multicast needs that flag alone, and with neither
    // flag the name is broadcast.
    for (const Case& c : {Case{false, false, "broadcast"}, Case{false, true, "multicast"},
                          Case{true, false, "WebSocket"}, Case{true, true, "WebSocket"}})
        EXPECT_EQ(ReplyChannelName(c.webSocket, c.multicast), c.channel);
}

// Sixty keys make the view scroll. Rows 48 and 50 are selected, with 50 current, when a refresh
// arrives, and the refresh must keep the selection, the current row and the scroll position.
TEST(GameSelection, RefillKeepsTheOperatorsPick)
{
    ConsoleHarness h;
    QString list = "[Diablo2]\n";
    QStringList keys;
    for (int i = 0; i < 60; ++i) {
        // Keys run from "1000-2222-3333-4444" to "1059-2222-3333-4444", so every key is different
        // and in the same position in the file and the view.
        keys << QStringLiteral("%1-2222-3333-4444").arg(1000 + i);
        list += S(keys.last()) + "=1\n";
    }
    h.writeList(list);
    h.console->reloadKeyList();
    QTreeWidget* view = h.ui.keyList;
    view->scrollToItem(view->topLevelItem(50));
    h.clickRow(view, 48);
    h.clickRow(view, 50, Qt::ControlModifier);
    const int scroll = view->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);

    // A client takes key 10 while the operator is about to release key 50.
    h.pool->transact([&](PoolFile& file) {
        h.pool->recordKeyLease(file, "Diablo2", S(keys[10]), "10.0.0.10");
        h.pool->recordKeyLease(file, "Diablo2", S(keys[50]), "10.0.0.50");
        file.requestCdkeyListRefresh();
    });
    h.settle();
    EXPECT_EQ(view->topLevelItem(10)->text(2), "10.0.0.10");
    EXPECT_EQ(view->currentItem(), view->topLevelItem(50));
    QStringList selected;
    for (QTreeWidgetItem* item : view->selectedItems())
        selected << item->text(1);
    selected.sort();
    EXPECT_EQ(selected, (QStringList{keys[48], keys[50]}));
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll);

    // Release then acts on row 50, whose lease came in with the refresh, and leaves the lease of
    // row 10.
    h.releaseCurrent();
    EXPECT_EQ(view->topLevelItem(50)->text(2), "");
    EXPECT_EQ(view->topLevelItem(10)->text(2), "10.0.0.10");
}
