// The list context menu: "삭제" on every selected row, "초기화" on the row
// that is both current and selected.
#include "tests/console/ConsoleHarness.h"

#include <QContextMenuEvent>
#include <QListWidget>
#include <QMenu>
#include <QTreeWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Four keys that differ only in the first group; across the cases K2 is unchecked and leased, K3
// is leased and checked, and K1 and K4 are free.
const QString K1 = QStringLiteral("1111-2222-3333-4444");
const QString K2 = QStringLiteral("AAAA-2222-3333-4444");
const QString K3 = QStringLiteral("BBBB-2222-3333-4444");
const QString K4 = QStringLiteral("CCCC-2222-3333-4444");

// One user gesture on a list view: the row clicks, then either the delete or the release command.
struct Gesture {
    std::vector<int> rows;    // clicked in this order; the first plainly, the rest with Ctrl
    bool deleteCommand;       // "삭제", else "초기화"
};

// The first click is plain so any earlier selection is dropped, and each later Ctrl-click adds a
// row and makes it current; with rows {1, 2} the current row is 2, which the release case relies
// on.
void perform(ConsoleHarness& h, QTreeWidget* view, const Gesture& g)
{
    for (size_t i = 0; i < g.rows.size(); ++i)
        h.clickRow(view, g.rows[i], i == 0 ? Qt::KeyboardModifiers{} : Qt::ControlModifier);
    if (g.deleteCommand)
        h.deleteSelected();
    else
        h.releaseCurrent();
}

} // namespace

// Deleting removes only entries from the key section and leaves the lease lines; releasing removes
// only the current row's lease and keeps its key and check state; rows are renumbered from 1 after
// a delete.
TEST(ContextMenu, KeyRowsDeleteAndRelease)
{
    const QString keys = "[Diablo2]\n" + S(K1) + "=1\n" + S(K2) + "=0\n" + S(K3) + "=1\n" + S(K4) + "=1\n";
    const QString leases = "[UseCdkey]\n" + S(K2) + "=10.0.0.2\n" + S(K3) + "=10.0.0.3\n";
    struct Case {
        const char* name;
        Gesture gesture;
        QString expected;
        QStringList rows;
    };
    // Deleting rows 0 and 2 keeps K2 and K4 in their old order, now numbered 1 and 2, and K2 keeps
    // both its unchecked box and its lease.
    const Case cases[] = {
        {"delete the second of four: rows renumbered", {{1}, true},
         "[Diablo2]\n" + S(K1) + "=1\n" + S(K3) + "=1\n" + S(K4) + "=1\n" + leases,
         {"1|" + K1 + "||x", "2|" + K3 + "|10.0.0.3|x", "3|" + K4 + "||x"}},
        {"delete several selected rows, leases stay", {{0, 2}, true},
         "[Diablo2]\n" + S(K2) + "=0\n" + S(K4) + "=1\n" + leases,
         {"1|" + K2 + "|10.0.0.2|-", "2|" + K4 + "||x"}},
        {"release a leased key keeps key and check box", {{1}, false},
         keys + "[UseCdkey]\n" + S(K3) + "=10.0.0.3\n",
         {"1|" + K1 + "||x", "2|" + K2 + "||-", "3|" + K3 + "|10.0.0.3|x", "4|" + K4 + "||x"}},
        {"release a free key changes nothing", {{0}, false}, keys + leases,
         {"1|" + K1 + "||x", "2|" + K2 + "|10.0.0.2|-", "3|" + K3 + "|10.0.0.3|x", "4|" + K4 + "||x"}},
        {"release with several selected acts on the current row only", {{1, 2}, false},
         keys + "[UseCdkey]\n" + S(K2) + "=10.0.0.2\n",
         {"1|" + K1 + "||x", "2|" + K2 + "|10.0.0.2|-", "3|" + K3 + "||x", "4|" + K4 + "||x"}},
    };
    for (const Case& c : cases) {
        ConsoleHarness h(false);
        h.writeList(keys + leases);
        h.state.windowShown = true;
        h.console->selectGame(h.ui.gameTabs->tabText(0));
        perform(h, h.ui.keyList, c.gesture);
        EXPECT_EQ(h.listText(), c.expected) << c.name;
        EXPECT_EQ(h.keyRows(), c.rows) << c.name;
    }
}

// Ctrl-clicking the only row again deselects it while it stays current; release must then write
// nothing, and it must also write nothing once there is no current item at all.
TEST(ContextMenu, ReleaseNeedsARowThatIsCurrentAndSelected)
{
    const QString list = "[Diablo2]\n" + S(K1) + "=1\n[UseCdkey]\n" + S(K1) + "=10.0.0.1\n";
    ConsoleHarness h(false);
    h.writeList(list);
    h.state.windowShown = true;
    h.console->selectGame(h.ui.gameTabs->tabText(0));
    h.clickRow(h.ui.keyList, 0);
    h.clickRow(h.ui.keyList, 0, Qt::ControlModifier);   // deselects; stays current
    ASSERT_EQ(h.ui.keyList->currentItem(), h.ui.keyList->topLevelItem(0));
    ASSERT_FALSE(h.ui.keyList->topLevelItem(0)->isSelected());
    h.releaseCurrent();
    EXPECT_EQ(h.listText(), list);

    h.ui.keyList->setCurrentItem(nullptr);
    h.releaseCurrent();
    EXPECT_EQ(h.listText(), list);
}

// Entry "ann_1" shows as name "ann" with unique number 1, and "cat" has no number, so its last
// field is empty; the password shows as "p*". Leases are keyed by the full entry, and use-time
// stamps by the lessee's address.
TEST(ContextMenu, AccountRowsDeleteAndRelease)
{
    const QString pool = "[Steam]\n" + S("ann") + "_1=" + S("p1") + "\n" + S("ben") + "_2=" + S("p2") + "\n"
        + S("cat") + "=" + S("p3") + "\n";
    const QString leases = "[UseSteam]\n" + S("ben") + "_2=10.0.0.2\n" + S("cat") + "=10.0.0.3\n"
        + "[ID_UseTime]\n10.0.0.2=2026-12-12 10:00:00\n10.0.0.3=2026-12-12 11:00:00\n";
    struct Case {
        const char* name;
        Gesture gesture;
        QString expected;
        QStringList rows;
    };
    // Deleting a leased account drops its entry and its address's time stamp but keeps the lease
    // line; releasing drops the lease and the stamp but keeps the account. Deleting rows 2 and 0
    // leaves only ben, with its stamp.
    const Case cases[] = {
        {"delete a leased account: entry and stamp go, lease stays", {{1}, true},
         "[Steam]\n" + S("ann") + "_1=" + S("p1") + "\n" + S("cat") + "=" + S("p3") + "\n"
             + "[UseSteam]\n" + S("ben") + "_2=10.0.0.2\n" + S("cat") + "=10.0.0.3\n"
             + "[ID_UseTime]\n10.0.0.3=2026-12-12 11:00:00\n",
         {"1|ann|p*||1", "2|cat|p*|10.0.0.3|"}},
        {"delete an entry without unique number and a free one", {{2, 0}, true},
         "[Steam]\n" + S("ben") + "_2=" + S("p2") + "\n"
             + "[UseSteam]\n" + S("ben") + "_2=10.0.0.2\n" + S("cat") + "=10.0.0.3\n"
             + "[ID_UseTime]\n10.0.0.2=2026-12-12 10:00:00\n",
         {"1|ben|p*|10.0.0.2|2"}},
        {"release a leased account: lease and stamp go, account stays", {{1}, false},
         pool + "[UseSteam]\n" + S("cat") + "=10.0.0.3\n[ID_UseTime]\n10.0.0.3=2026-12-12 11:00:00\n",
         {"1|ann|p*||1", "2|ben|p*||2", "3|cat|p*|10.0.0.3|"}},
        {"release a free account changes nothing", {{0}, false}, pool + leases,
         {"1|ann|p*||1", "2|ben|p*|10.0.0.2|2", "3|cat|p*|10.0.0.3|"}},
    };
    for (const Case& c : cases) {
        // A default harness, given one account game and no key games, then selects the account
        // section by clicking it in the account game list.
        ConsoleHarness h;
        h.writeList(pool + leases);
        h.console->setGameLists({}, {"Steam"});
        h.clickGame(h.ui.accountGameList, "Steam");
        perform(h, h.ui.accountList, c.gesture);
        EXPECT_EQ(h.listText(), c.expected) << c.name;
        EXPECT_EQ(h.accountRows(), c.rows) << c.name;
    }
}

// The file is removed after a row is selected; both commands must then leave it missing rather
// than create it.
TEST(ContextMenu, NothingHappensWithoutListIni)
{
    ConsoleHarness h;
    h.writeList("[Diablo2]\n" + S(K1) + "=1\n[UseCdkey]\n" + S(K1) + "=10.0.0.1\n");
    h.console->reloadKeyList();
    h.clickRow(h.ui.keyList, 0);
    QFile::remove(h.listPath());
    h.deleteSelected();
    EXPECT_EQ(h.listText(), "<missing>");
    h.releaseCurrent();
    EXPECT_EQ(h.listText(), "<missing>");
}

// The context-menu event is sent straight to the viewport at (20, 20), and the menu is hidden
// afterwards so it is not left open.
TEST(ContextMenu, RightClickOpensTheMenuWithItsTwoItems)
{
    ConsoleHarness h;
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), h.ui.keyList->viewport()->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(h.ui.keyList->viewport(), &event);
    EXPECT_TRUE(h.ui.listMenu->isVisible());
    QStringList texts;
    for (QAction* action : h.ui.listMenu->actions())
        texts << action->text();
    EXPECT_EQ(texts, (QStringList{"삭제", "초기화"}));
    h.ui.listMenu->hide();
}
