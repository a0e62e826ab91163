#pragma once

#include "console/ConsoleContext.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>

class AccountListPage;
class CdkeyListPage;
class QListWidget;

// Which List.ini section the console works on: one of the four CD-key tabs,
// or an item of the auto-login game list. Switches the page and fills the
// matching list view.
class GameSelection : public QObject {
    Q_OBJECT
public:
    GameSelection(ConsoleContext& context, const std::atomic<bool>& formShown, CdkeyListPage& cdkeys,
                  AccountListPage& accounts, QObject* parent = nullptr);

    // The CD-key section a tab caption selects, or empty.
    static QString CdkeyGameOfTab(const QString& caption);

    void showGameTab(int index);
    void selectGame(const QString& caption);
    void selectListedGame(QListWidget* listBox);

    // Replaces the items of the two game lists. The page shown and the game
    // chosen stay as they are.
    void setGameLists(const QStringList& cdkeyGames, const QStringList& autoLoginGames);

private:
    ConsoleContext& context_;
    const std::atomic<bool>& formShown_;
    CdkeyListPage& cdkeys_;
    AccountListPage& accounts_;
};
