#pragma once

#include "update/GameCatalogue.h"
#include "update/UpdateCycle.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

struct ProcessState;
class PoolStore;
class ClientService;
class HistoryWriter;
class RefusalNotices;
class AlertCenter;

// The key server itself, with or without a window: it makes and connects
// the pool store, the history writer, the client service (which runs its
// own drain and alive timers), the update cycle with the time-out and
// update timers, and the owner's alerts. QtCore only (the alerts' webhook:
// Network), so a
// machine without a display runs it on a QCoreApplication; a window is a
// view attached to it and only shows and edits.
class PellixServer : public QObject {
    Q_OBJECT
public:
    // Opens every channel and starts the timers. A channel that cannot be
    // opened is logged; the others still serve.
    explicit PellixServer(ProcessState& state, QObject* parent = nullptr);
    ~PellixServer() override;

    ProcessState& state() { return state_; }

    // The one pool store (List.ini beside the executable, or the store
    // cdset.ini names); the dispatcher, the alive check, the time-out run
    // and the window's console share it.
    PoolStore& poolStore() { return *poolStore_; }
    HistoryWriter& history() { return *history_; }
    // Queries turned away: a history line each, today's counts per pool.
    RefusalNotices& refusals() { return *refusals_; }
    // The three channels, the dispatcher and the reply fan-out.
    ClientService& clientService() { return *clientService_; }
    // The update cycle of the update timer; its hooks() take the listing,
    // download-thread, hand-off and catalogue operations.
    UpdateCycle& updateCycle() { return *updateCycle_; }
    // The version the distribution server announced last (empty until then).
    const QString& announcedVersion() const { return announcedVersion_; }

    // The game lists of the catalogue (game.json), once one was read.
    const std::optional<CatalogueLists>& gameLists() const { return gameLists_; }

    // Shows the update notice before a download; without one (no display)
    // the download starts at once.
    void setUpdateNotice(UpdateNotice notice) { notice_ = std::move(notice); }

    const QTimer& updateTimer() const { return updateTimer_; }
    // The client service's own timers.
    const QTimer& drainTimer() const;
    const QTimer& aliveTimer() const;
    const QTimer& timeOutTimer() const { return timeOutTimer_; }

    // Stops every timer, serves the requests already queued (for at most
    // 2 s), then stops every listener: nothing is queued or served
    // afterwards. Safe to call more than once.
    void stop();

signals:
    // A catalogue was read (at start from game.json, later after a download).
    void gameListsChanged(const CatalogueLists& lists);

private:
    void wireServices();
    void wireAlerts();
    void removeLeftOverInstaller();
    void setGameLists(const CatalogueLists& lists);

    void checkForUpdate();
    void sweepTimeOuts();

    ProcessState& state_;
    QString announcedVersion_;
    std::optional<CatalogueLists> gameLists_;
    UpdateNotice notice_;
    std::unique_ptr<RefusalNotices> refusals_;

    QTimer updateTimer_;
    QTimer timeOutTimer_;
    bool stopped_ = false;

    // Children of the server, deleted in the reverse order of their making.
    PoolStore* poolStore_ = nullptr;
    HistoryWriter* history_ = nullptr;   // writes on its own thread
    ClientService* clientService_ = nullptr;
    UpdateCycle* updateCycle_ = nullptr;
    AlertCenter* alerts_ = nullptr;   // null without a webhook in cdset.ini
};
