// The page "Cdkey": filling, check boxes, adding keys from the text box.
#include "tests/console/ConsoleHarness.h"
#include "tests/support/DebugTexts.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// K1, K3 and K4 share the four-groups-of-four shape that the page lists, while K2 does not, so K2
// is the entry the tests expect to be hidden from the rows.
const QString K1 = QStringLiteral("1111-2222-3333-4444");
const QString K2 = QStringLiteral("BAD-KEY");              // 6 characters: not a Diablo II key
const QString K3 = QStringLiteral("5555-DDDD-EEEE-FFFF");
const QString K4 = QStringLiteral("9999-AAAA-BBBB-CCCC");

// Builds one expected row as number|key|lessee|mark, with "x" for a checked box and "-" for an
// unchecked one, in the form keyRows returns; row("3", K3, "", false) gives
// "3|5555-DDDD-EEEE-FFFF||-".
QString row(const QString& num, const QString& key, const QString& ip, bool checked)
{
    return QStringList{num, key, ip, checked ? "x" : "-"}.join('|');
}

// One fill scenario: the List.ini text written before the page is filled, and the rows expected
// afterwards, with name streamed into failure messages.
struct FillCase {
    const char* name;
    QString list;
    QStringList rows;
};

} // namespace

// Every case checks the rows and also that the file text is unchanged afterwards, so filling the
// page may only read List.ini.
TEST(CdkeyPage, FillShowsKeysOfTheSectionAndWritesNothing)
{
    // In the first case K2 is hidden but K3 is still numbered 3, so a row number is the entry's
    // position in its section; in the fourth, "abc" reads unchecked and "0x1" reads checked.
    const FillCase cases[] = {
        {"key of a wrong form is hidden, numbers stay positions",
         "[Diablo2]\n" + S(K1) + "=1\n" + S(K2) + "=1\n" + S(K3) + "=0\n",
         {row("1", K1, "", true), row("3", K3, "", false)}},
        {"lessee in Status",
         "[Diablo2]\n" + S(K1) + "=1\n" + S(K3) + "=1\n[UseCdkey]\n" + S(K3) + "=10.0.0.5\n",
         {row("1", K1, "", true), row("2", K3, "10.0.0.5", true)}},
        {"held back and leased",
         "[Diablo2]\n" + S(K1) + "=0\n[UseCdkey]\n" + S(K1) + "=10.0.0.7\n",
         {row("1", K1, "10.0.0.7", false)}},
        {"flag that is not a number reads unchecked",
         "[Diablo2]\n" + S(K1) + "=abc\n" + S(K3) + "=0x1\n",
         {row("1", K1, "", false), row("2", K3, "", true)}},
        {"keys of another pool are not shown",
         "[Diablo2_Exp]\n" + S(K1) + "=1\n",
         {}},
        {"section names compare without letter case",
         "[diablo2]\n" + S(K4) + "=1\n",
         {row("1", K4, "", true)}},
    };
    for (const FillCase& c : cases) {
        // A fresh harness per case keeps one case's file and view state out of the next; each case
        // sets windowShown before selectGame so the page actually fills.
        ConsoleHarness h(false);
        h.writeList(c.list);
        h.state.windowShown = true;
        h.console->selectGame(h.ui.gameTabs->tabText(0));
        EXPECT_EQ(h.keyRows(), c.rows) << c.name;
        EXPECT_EQ(h.listText(), c.list) << c.name;
    }
}

// Four entries are counted as loaded even though two are skipped, and toggling the row shown as
// number 3 rewrites only K3's flag while both skipped lines stay in the file as they were.
TEST(CdkeyPage, HandEditedEntryIsSkippedAndTheRestStillWorks)
{
    ConsoleHarness h(false);
    const QString list = "[Diablo2]\n" + S(K1) + "=1\nZZ12=1\n" + S(K3) + "=1\n" + S(K4).left(5) + "=1\n";
    h.writeList(list);
    DebugCapture debug(DebugCapture::Secrets::Shown);
    h.state.windowShown = true;
    h.console->selectGame(h.ui.gameTabs->tabText(0));

    EXPECT_EQ(h.keyRows(), (QStringList{row("1", K1, "", true), row("3", K3, "", true)}));
    EXPECT_TRUE(debug.contains(DebugText::Prefix + DebugText::KeyListLoaded + "Diablo2, 4"));
    QStringList skipped;
    // Collects the third ", "-separated field of every skip line for this section, which the
    // expectation below requires to be the skipped entry names in file order.
    for (const QString& line : debug.lines())
        if (line.startsWith(DebugText::Prefix + DebugText::KeyListSkipped + "Diablo2, "))
            skipped << line.section(", ", 2, 2);
    EXPECT_EQ(skipped, (QStringList{"ZZ12", S(K4).left(5)}));

    // Row index 1 is K3, shown as number 3 because the skipped entry before it keeps its position.
    h.toggleCheck(1);
    EXPECT_EQ(h.keyRows(), (QStringList{row("1", K1, "", true), row("3", K3, "", false)}));
    EXPECT_EQ(h.listText(), "[Diablo2]\n" + S(K1) + "=1\nZZ12=1\n" + S(K3) + "=0\n" + S(K4).left(5) + "=1\n");
}

// Each case toggles one row a given number of times and expects only that key's flag to change,
// with the [UseCdkey] lease line kept in every expected text.
TEST(CdkeyPage, CheckBoxWritesTheFlagOfItsKeyOnly)
{
    struct Case {
        const char* name;
        int row;
        int toggles;
        QString expected;
    };
    const QString head = "[Diablo2]\n";
    // Two toggles on row 0 return K1 to 1; one toggle on row 1 turns the held-back K3 (flag 0)
    // into 1.
    const Case cases[] = {
        {"uncheck writes 0", 0, 1, head + S(K1) + "=0\n" + S(K3) + "=0\n[UseCdkey]\n" + S(K1) + "=10.0.0.9\n"},
        {"check again writes 1", 0, 2, head + S(K1) + "=1\n" + S(K3) + "=0\n[UseCdkey]\n" + S(K1) + "=10.0.0.9\n"},
        {"checking a held-back key writes 1", 1, 1, head + S(K1) + "=1\n" + S(K3) + "=1\n[UseCdkey]\n" + S(K1) + "=10.0.0.9\n"},
    };
    for (const Case& c : cases) {
        ConsoleHarness h(false);
        h.writeList(head + S(K1) + "=1\n" + S(K3) + "=0\n[UseCdkey]\n" + S(K1) + "=10.0.0.9\n");
        h.state.windowShown = true;
        h.console->selectGame(h.ui.gameTabs->tabText(0));
        // The capture starts after the page is filled, so its first line has to come from the
        // toggle itself.
        DebugCapture debug;
        for (int i = 0; i < c.toggles; ++i)
            h.toggleCheck(c.row);
        EXPECT_EQ(h.listText(), c.expected) << c.name;
        EXPECT_EQ(h.keyRows().size(), 2) << c.name;
        EXPECT_TRUE(debug.lines().first().startsWith(DebugText::Prefix + DebugText::KeyChecked)) << c.name;
    }
}

// Rows are clicked in the order 2, then 0 with Ctrl, yet the box lists K1 before K4; saving those
// lines unchanged must leave the file as it was and clear the box.
TEST(CdkeyPage, ClickCopiesSelectedKeysIntoTheTextBox)
{
    ConsoleHarness h(false);
    h.writeList("[Diablo2]\n" + S(K1) + "=1\n" + S(K3) + "=0\n" + S(K4) + "=1\n");
    h.state.windowShown = true;
    h.console->selectGame(h.ui.gameTabs->tabText(0));
    h.clickRow(h.ui.keyList, 2);
    h.clickRow(h.ui.keyList, 0, Qt::ControlModifier);
    EXPECT_EQ(h.ui.keyLinesEdit->toPlainText(), K1 + "\n" + K4);   // display order, not click order

    // Saving them unchanged leaves entries and check states as they were.
    const QString before = h.listText();
    h.save();
    EXPECT_EQ(h.listText(), before);
    EXPECT_EQ(h.ui.keyLinesEdit->toPlainText(), "");
}

// Each case types lines into the box and saves, then expects the file text, the rows, an empty box
// and no message box.
TEST(CdkeyPage, SaveAddsValidLinesAndDropsTheRest)
{
    struct Case {
        const char* name;
        QString list;      // before; "<missing>" for no file
        QString typed;
        QString expected;  // List.ini after
        QStringList rows;
    };
    const QString base = "[Diablo2]\n" + S(K1) + "=1\n" + S(K3) + "=0\n";
    const QString lowerK3 = K3.toLower();
    const QString blanksK1 = QStringLiteral("1111 2222 3333 4444");
    // Accepted: K4, a 16-letter key, a blank-separated variant of K1 and a 26-character key with
    // colons and underscores. Dropped: "not-a-key" and a key with Korean letters. The lower-case
    // K3 becomes its own entry carrying K3's flag 0, and K3 typed exactly is left alone.
    const Case cases[] = {
        {"two valid lines and one invalid", base, K4 + "\nnot-a-key\n" + "ABCDEFGHIJKLMNOP",
         base + S(K4) + "=1\n" + S("ABCDEFGHIJKLMNOP") + "=1\n",
         {row("1", K1, "", true), row("2", K3, "", false), row("3", K4, "", true), row("4", "ABCDEFGHIJKLMNOP", "", true)}},
        {"letter-case variant keeps the listed row's check state", base, lowerK3,
         base + S(lowerK3) + "=0\n",
         {row("1", K1, "", true), row("2", K3, "", false), row("3", lowerK3, "", false)}},
        {"a listed key typed again stays as it is", base, K3, base,
         {row("1", K1, "", true), row("2", K3, "", false)}},
        {"other separators make a second entry", base, blanksK1,
         base + S(blanksK1) + "=1\n",
         {row("1", K1, "", true), row("2", K3, "", false), row("3", blanksK1, "", true)}},
        {"a 26-character key with colons and underscores", base, "ABCDE:FGHIJ_KLMNO:PQRST_UVWXYZ",
         base + S("ABCDE:FGHIJ_KLMNO:PQRST_UVWXYZ") + "=1\n",
         {row("1", K1, "", true), row("2", K3, "", false), row("3", "ABCDE:FGHIJ_KLMNO:PQRST_UVWXYZ", "", true)}},
        {"a key with Korean letters cannot be stored and is dropped", base, QStringLiteral("가나다라-1111-2222-3333"),
         base, {row("1", K1, "", true), row("2", K3, "", false)}},
        {"the first save creates the file", "<missing>", K1,
         "[Diablo2]\n" + S(K1) + "=1\n", {row("1", K1, "", true)}},
    };
    for (const Case& c : cases) {
        ConsoleHarness h(false);
        // "<missing>" is also what listText returns when no file exists, so the last case saves
        // into a folder without List.ini and expects just the section header and one entry.
        if (c.list != "<missing>")
            h.writeList(c.list);
        h.state.windowShown = true;
        h.console->selectGame(h.ui.gameTabs->tabText(0));
        h.typeMemo(c.typed);
        h.save();
        EXPECT_EQ(h.listText(), c.expected) << c.name;
        EXPECT_EQ(h.keyRows(), c.rows) << c.name;
        EXPECT_EQ(h.ui.keyLinesEdit->toPlainText(), "") << c.name;
        EXPECT_TRUE(h.messages.isEmpty()) << c.name;
    }
}

// With the title emptied, saving shows the one prompt, keeps the typed key in the box and creates
// no file.
TEST(CdkeyPage, SaveWithoutAGameAsksForOne)
{
    ConsoleHarness h;
    h.ui.gameTitle->setText("");
    h.typeMemo(K1);
    h.save();
    EXPECT_EQ(h.messages, QStringList{"Please select the game."});
    EXPECT_EQ(h.ui.keyLinesEdit->toPlainText(), K1);
    EXPECT_EQ(h.listText(), "<missing>");
}

// The file is removed after the rows are filled; switching to tab 2 then selects the next section
// and clears the old rows without writing the file back.
TEST(CdkeyPage, MissingFileEmptiesTheViewAndCreatesNothing)
{
    ConsoleHarness h(false);
    h.writeList("[Diablo2]\n" + S(K1) + "=1\n[WarCraft3]\n");
    h.state.windowShown = true;
    h.console->selectGame(h.ui.gameTabs->tabText(0));
    ASSERT_EQ(h.keyRows().size(), 1);
    QFile::remove(h.listPath());
    h.chooseTab(2);
    EXPECT_EQ(h.console->gameType(), "WarCraft3");
    EXPECT_TRUE(h.keyRows().isEmpty());   // no Diablo II row left under WarCraft3
    EXPECT_EQ(h.listText(), "<missing>");
}
