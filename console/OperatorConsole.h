#pragma once

#include "console/ConsoleContext.h"
#include "console/ServiceStatus.h"
#include "console/TestBroadcast.h"

#include <QObject>
#include <QStringList>
#include <chrono>
#include <functional>
#include <memory>

class AccountListPage;
class CdkeyListPage;
class Clock;
class GameSelection;
class PoolStore;
class ListContextMenu;
class StatusLine;
class ThrottledReload;
struct ProcessState;

// The operator console behind the main window's controls: game selection,
// the key and account lists, their context menu, the status line and the
// Test button. The lists refill whenever the pool reports a change, so
// requests served by the client service show up at once.
class OperatorConsole : public QObject {
    Q_OBJECT
public:
    OperatorConsole(MainWindowUi& ui, ProcessState& state, PoolStore& pool,
                    const Clock& clock, QObject* parent = nullptr);
    ~OperatorConsole() override;

    ConsoleContext& context() { return context_; }
    const QString& gameType() const { return context_.gameType; }

    CdkeyListPage& cdkeys() { return *cdkeys_; }
    AccountListPage& accounts() { return *accounts_; }
    GameSelection& selection() { return *selection_; }
    ListContextMenu& contextMenu() { return *menu_; }
    StatusLine& statusLine() { return *status_; }
    TestBroadcast& testBroadcast() { return test_; }

    // The on-show step: selects the game of the active tab again.
    void selectGame(const QString& caption);
    void reloadKeyList();
    void reloadAccountList();

    // Fills the two game lists (from the catalogue).
    void setGameLists(const QStringList& cdkeyGames, const QStringList& autoLoginGames);

    // The client service's own status; call serviceStatusChanged() when the
    // reply channel or the number of WebSocket clients changes.
    void setServiceStatus(const ServiceStatus& service);
    void serviceStatusChanged();

    void sendTestBroadcast();

    // A list reload waits for its turn (tests wait for it to have run).
    bool reloadPending() const;

    // Replaces the modal "Please select the game." box (tests).
    void setMessageSink(std::function<void(const QString&)> sink);

private:
    static constexpr std::chrono::milliseconds ReloadSpacing{200};

    ConsoleContext context_;
    IdleServiceStatus defaultService_;
    std::unique_ptr<CdkeyListPage> cdkeys_;
    std::unique_ptr<AccountListPage> accounts_;
    std::unique_ptr<GameSelection> selection_;
    std::unique_ptr<ListContextMenu> menu_;
    std::unique_ptr<StatusLine> status_;
    TestBroadcast test_;
    ThrottledReload* cdkeyReload_ = nullptr;
    ThrottledReload* autoLoginReload_ = nullptr;
};
