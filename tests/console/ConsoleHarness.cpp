/*
 * Drives the operator console for tests in the same way an operator would, on a List.ini inside a
 * temporary folder. TestApp creates one process-wide QApplication before any widget exists. The
 * constructors build the store, or take a shared one, and then start() builds the UI, the console
 * and the message capture. Gestures send real mouse and key events through QTest, while writeList
 * and listText convert between "\n" text and the CRLF, ANSI-coded file. settle waits for reloads
 * the console has queued.
 */
#include "tests/console/ConsoleHarness.h"
#include "common/AnsiCodec.h"

#include <QAction>
#include <QElapsedTimer>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

QApplication& TestApp()
{
    // QApplication keeps references to argc and argv, so both must outlive it; making them static
    // ensures that.
    static int argc = 1;
    static char name[] = "test_console";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down at exit races the toolkit's own
    // static input devices that the simulated clicks created.
    static QApplication* instance = [] {
        auto* app = new QApplication(argc, argv);
        // Closing the last test window must not make the shared application quit.
        app->setQuitOnLastWindowClosed(false);
        return app;
    }();
    return *instance;
}

ConsoleHarness::ConsoleHarness(bool shown)
{
    // The store works on List.ini and cdset.ini in the temporary folder with the fake clock, and
    // pool points into the store, so it is only valid while store lives.
    store = std::make_unique<IniPoolStore>(listPath(), SetupFile(dir.file("cdset.ini")), clock);
    pool = &store->keyPool();
    start(*store, shown);
}

ConsoleHarness::ConsoleHarness(PoolStore& shared, bool shown)
{
    // store and pool are left empty here, and every console operation goes to the shared store.
    start(shared, shown);
}

void ConsoleHarness::start(PoolStore& onStore, bool shown)
{
    TestApp();
    // exePath is the temporary folder with a trailing slash, so files the console opens relative
    // to it land in that folder.
    state.exePath = dir.path() + QLatin1Char('/');
    state.siteCode = QStringLiteral("kupa");
    // The generated controls have to exist before the console is constructed on top of ui.
    ui.setupUi(&window);
    console = std::make_unique<OperatorConsole>(ui, state, onStore, clock);
    // Messages are collected in order rather than shown, so tests can compare the full list.
    console->setMessageSink([this](const QString& text) { messages << text; });
    ui.gameTabs->setCurrentIndex(0);
    ui.showPage(QStringLiteral("Cdkey"));
    ui.gameTitle->setText(ui.gameTabs->tabText(0));
    window.show();
    // Without shown the window is still displayed, but windowShown stays false and no game is
    // selected until the caller does it.
    if (shown) {
        state.windowShown = true;
        console->selectGame(ui.gameTabs->tabText(ui.gameTabs->currentIndex()));
    }
}

ConsoleHarness::~ConsoleHarness()
{
    // The console is released first, before the ui, state, store and clock it was built on.
    console.reset();
}

void ConsoleHarness::writeList(const QString& text) const
{
    QString crlf = text;
    // "a\nb" becomes "a\r\nb" before it is encoded to the ANSI code page.
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    dir.write(QStringLiteral("List.ini"), ToAnsi(crlf));
}

QString ConsoleHarness::listText() const
{
    // The sentinel lets a test tell a missing file apart from an empty one.
    if (!QFile::exists(listPath()))
        return QStringLiteral("<missing>");
    QString text = FromAnsi(dir.read(QStringLiteral("List.ini")));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

void ConsoleHarness::chooseTab(int index)
{
    // Clicks the centre of the tab's rectangle so the tab bar changes tabs as it would for a user.
    QTest::mouseClick(ui.gameTabs, Qt::LeftButton, {}, ui.gameTabs->tabRect(index).center());
}

void ConsoleHarness::clickGame(QListWidget* list, const QString& text)
{
    const auto found = list->findItems(text, Qt::MatchExactly);
    // Fails the calling test with the missing text when no item matches exactly; the first match
    // is the one clicked.
    ASSERT_FALSE(found.isEmpty()) << text.toStdString();
    // Item views take mouse input on their viewport, so the click goes there at the item's centre.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
}

void ConsoleHarness::clickRow(QTreeWidget* view, int row, Qt::KeyboardModifiers modifiers)
{
    QTreeWidgetItem* item = view->topLevelItem(row);
    ASSERT_NE(item, nullptr) << "row " << row;
    QRect rect = view->visualItemRect(item);
    // Click on the text of the second column, away from the check box.
    rect.setLeft(view->header()->sectionPosition(1));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, rect.center());
}

void ConsoleHarness::toggleCheck(int row)
{
    QTreeWidgetItem* item = ui.keyList->topLevelItem(row);
    ASSERT_NE(item, nullptr) << "row " << row;
    // Makes the row current for the keyboard without changing the selection.
    ui.keyList->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    ui.keyList->setFocus();
    // Space toggles the check box of the current item in column 0.
    QTest::keyClick(ui.keyList, Qt::Key_Space);
}

void ConsoleHarness::typeMemo(const QString& text)
{
    ui.keyLinesEdit->clear();
    ui.keyLinesEdit->setFocus();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Lines are joined by pressing Return between them, so there is no trailing Return after
        // the last line.
        if (i > 0)
            QTest::keyClick(ui.keyLinesEdit, Qt::Key_Return);
        bool latin1 = true;
        // A line is typed key by key only if every character is below 0x80; any other line is
        // inserted in one piece at the cursor.
        for (QChar c : lines[i])
            latin1 = latin1 && c.unicode() < 0x80;
        if (latin1)
            QTest::keyClicks(ui.keyLinesEdit, lines[i]);
        else
            ui.keyLinesEdit->insertPlainText(lines[i]);   // as pasted
    }
}

void ConsoleHarness::typeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    // Selecting everything and pressing Delete empties the box first, so an empty text leaves the
    // box empty.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void ConsoleHarness::save()
{
    QTest::mouseClick(ui.saveKeysButton, Qt::LeftButton);
}

void ConsoleHarness::addAccount()
{
    QTest::mouseClick(ui.saveAccountButton, Qt::LeftButton);
}

void ConsoleHarness::deleteSelected()
{
    // The action is triggered directly, without opening the context menu.
    ui.deleteAction->trigger();
}

void ConsoleHarness::releaseCurrent()
{
    ui.releaseAction->trigger();
}

QStringList ConsoleHarness::keyRows() const
{
    QStringList rows;
    for (int i = 0; i < ui.keyList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui.keyList->topLevelItem(i);
        // For example a checked row gives "1|<key>|<status>|x".
        rows << QStringLiteral("%1|%2|%3|%4")
                    .arg(item->text(0), item->text(1), item->text(2),
                         item->checkState(0) == Qt::Checked ? QStringLiteral("x") : QStringLiteral("-"));
    }
    return rows;
}

QStringList ConsoleHarness::accountRows() const
{
    QStringList rows;
    for (int i = 0; i < ui.accountList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ui.accountList->topLevelItem(i);
        rows << QStringList{item->text(0), item->text(1), item->text(2), item->text(3), item->text(4)}.join('|');
    }
    return rows;
}

void ConsoleHarness::settle()
{
    // Events already queued are handled first; then the loop polls every 5 ms and gives up without
    // failing after 5 seconds.
    QCoreApplication::processEvents();
    QElapsedTimer waited;
    waited.start();
    while (console->reloadPending() && waited.elapsed() < 5000)
        QTest::qWait(5);
}
