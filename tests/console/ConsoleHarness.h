#pragma once

#include "common/ProcessState.h"
#include "common/ScrambleCodec.h"
#include "console/MainWindowUi.h"
#include "console/OperatorConsole.h"
#include "pool/IniPoolStore.h"
#include "tests/support/TestSupport.h"

#include <QMainWindow>
#include <QStringList>
#include <memory>

class QApplication;
class QListWidget;
class QTreeWidget;

QApplication& TestApp();

// Scrambled form with the system key: the entry name of a key or account.
inline QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }

// A main window's controls with the operator console behind them, on a
// List.ini in a temporary folder, driven the way an operator drives it.
struct ConsoleHarness {
    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;   // widgets need the application object
    TempFolder dir;
    FakeClock clock;
    ProcessState state;
    QMainWindow window;
    MainWindowUi ui;
    std::unique_ptr<IniPoolStore> store;
    KeyPool* pool = nullptr;   // the store's List.ini operations, to play the client service
    std::unique_ptr<OperatorConsole> console;
    QStringList messages;   // "Please select the game." boxes shown

    // `shown`: the window has been shown (windowShown) and the first tab's
    // game is selected, as after start-up.
    explicit ConsoleHarness(bool shown = true);
    // The console on another store (the chain's shared pool); `store` and
    // `pool` stay empty.
    explicit ConsoleHarness(PoolStore& shared, bool shown = true);
    ~ConsoleHarness();

private:
    void start(PoolStore& onStore, bool shown);

public:

    QString listPath() const { return dir.file("List.ini"); }
    // Writes List.ini from text with "\n" line ends (stored as CRLF, CP949).
    void writeList(const QString& text) const;
    // List.ini as text with "\n" line ends; "<missing>" when there is none.
    QString listText() const;

    // Operator gestures.
    void chooseTab(int index);                  // click on a tab of gameTabs
    void clickGame(QListWidget* list, const QString& text);
    void clickRow(QTreeWidget* view, int row, Qt::KeyboardModifiers modifiers = {});
    void toggleCheck(int row);                  // space on a key row's check box
    void typeMemo(const QString& text);
    void typeInto(class QLineEdit* edit, const QString& text);  // replaces the text by typing
    void save();                                // saveKeysButton
    void addAccount();                          // saveAccountButton
    void deleteSelected();                      // context menu "삭제"
    void releaseCurrent();                      // context menu "초기화"
    void settle();                              // lets the queued list reloads run

    // Rows of a view: "num|text1|text2|...", key rows end in "|x" when
    // checked and "|-" when not.
    QStringList keyRows() const;
    QStringList accountRows() const;            // num|id|masked pass|status|unique
};
