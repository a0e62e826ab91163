#pragma once

#include "console/MainWindowUi.h"

#include <QString>
#include <functional>

class Clock;
class PoolStore;

// What the console's pieces share: the window's controls, the pool they
// edit through, the clock that numbers new accounts, the current game and
// the one message the operator can get from them.
struct ConsoleContext {
    MainWindowUi& ui;
    PoolStore& pool;
    const Clock& clock;

    // gameType: the List.ini section the console shows and edits. Empty
    // until a game is chosen.
    QString gameType;

    // Shows "Please select the game."; tests replace the modal box.
    std::function<void(const QString&)> showMessage;

    static inline const QString SelectGameMessage = QStringLiteral("Please select the game.");
};
