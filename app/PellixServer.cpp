#include "app/PellixServer.h"
#include "alerts/AlertCenter.h"
#include "app/RefusalNotices.h"
#include "app/PoolStoreFactory.h"
#include "common/Clock.h"
#include "common/ProcessExcept.h"
#include "common/PellixError.h"
#include "common/ProcessState.h"
#include "history/HistoryFiles.h"
#include "history/HistoryWriter.h"
#include "pool/GameIdentifiers.h"
#include "pool/PoolStore.h"
#include "pool/postgres/PgPoolStore.h"
#include "settings/AlertSettings.h"
#include "service/ClientService.h"
#include "update/ExtractSSL.h"
#include "update/SelfUpdateHooks.h"
#include "update/UpdateSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace {
constexpr int kUpdateFirstRunMs = 100;
constexpr int kUpdatePeriodMs = 300000;
constexpr int kCheckTimeOutMs = 60000;
// A stop serves the queued requests for at most this long.
constexpr std::chrono::milliseconds kStopDeadline{2000};
}

PellixServer::PellixServer(ProcessState& state, QObject* parent) : QObject(parent), state_(state)
{
    for (QTimer* t : {&updateTimer_, &timeOutTimer_})
        t->setSingleShot(true);   // each handler re-arms its timer at its end
    updateTimer_.setInterval(kUpdateFirstRunMs);
    timeOutTimer_.setInterval(kCheckTimeOutMs);
    connect(&updateTimer_, &QTimer::timeout, this, &PellixServer::checkForUpdate);
    connect(&timeOutTimer_, &QTimer::timeout, this, &PellixServer::sweepTimeOuts);

    state_.exePath = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
    wireServices();
    removeLeftOverInstaller();
}

PellixServer::~PellixServer()
{
    stop();
    // Each piece refers to the ones made before it.
    delete updateCycle_;
    delete clientService_;
    refusals_.reset();   // its last count lines go to the history
    delete history_;
    delete poolStore_;
}

// Every service of the server is made and connected here, in the order
// they depend on each other; a window attaches to them afterwards.
void PellixServer::wireServices()
{
    poolStore_ = MakePoolStore(state_, SystemClock::instance(), this);
    // Every lease and release goes to the day's history file, written on the
    // writer's own thread so a reply never waits for it.
    history_ = new HistoryWriter(state_.filePath(QLatin1String(HistoryFolderName)),
                                 state_.filePath(QStringLiteral("cdset.ini")), SystemClock::instance(), this);
    history_->follow(*poolStore_);
    // Until the catalogue is downloaded, a game.json left beside the
    // executable fills the game lists; a broken one leaves them empty.
    Guarded([this] {
        loadGameCatalogue(state_.filePath(QStringLiteral("game.json")), state_.siteCode,
                         [this](const CatalogueLists& lists) { setGameLists(lists); });
    });

    // The service creates its queue and alive store before any channel
    // opens, and runs its drain and alive timers itself.
    clientService_ = new ClientService(*poolStore_, SystemClock::instance(), state_.filePath(QStringLiteral("cdset.ini")),
                                       this);
    Guarded([this] { clientService_->openMulticastReceiver(); });
    Guarded([this] { clientService_->openBroadcastSocket(); });
    // Queries turned away: a history line each, and today's counts (seeded
    // from today's file, so a restart keeps them).
    refusals_ = std::make_unique<RefusalNotices>(SystemClock::instance(), *history_, nullptr, nullptr);
    // A game is the room's when the catalogue offers it or the pool has a
    // section for it; any other name a PC makes up is the unknown game.
    const auto knownPool = [this](const QString& pool) {
        return pool == GameDiablo2 || pool == GameWarCraft3
            || (gameLists_ && gameLists_->autoLoginGames.contains(pool)) || poolStore_->hasAccountSection(pool);
    };
    refusals_->watch().setKnownPool(knownPool);
    Guarded([this] {
        refusals_->watch().seed(ReadHistoryDay(history_->folder(), SystemClock::instance().localNow().date()).records);
    });
    // A dry pool is news for the owner; a name a PC made up is not.
    clientService_->dispatcher().setRefusalSink([this, knownPool](const RefusedRequest& r) {
        refusals_->refused(r);
        if (alerts_ && knownPool(r.pool))
            alerts_->poolRefused(r);
    });
    wireAlerts();

    UpdateCycleConfig update;
    update.siteCode = state_.siteCode;
    update.exePath = state_.exePath;
    update.exeFilePath = QCoreApplication::applicationFilePath();
    update.periodMs = kUpdatePeriodMs;
    update.plainHttp = PlainHttpSet(state_.filePath(QStringLiteral("cdset.ini")));
    update.page.trustFolder = update.download.trustFolder = SslFolder(state_.exePath);
    UpdateHooks hooks = MakeUpdateHooks(update, this, [this](const CatalogueLists& lists) { setGameLists(lists); });
    UpdateNotice notice = [this](const QString& text, const QString& caption, std::function<void()> closed) {
        if (notice_)
            notice_(text, caption, std::move(closed));
        else
            closed();
    };
    updateCycle_ = new UpdateCycle(updateTimer_, announcedVersion_, update, std::move(hooks), std::move(notice), this);
    if (alerts_) {
        connect(updateCycle_, &UpdateCycle::updateInstalled, alerts_, &AlertCenter::updateInstalled);
        connect(updateCycle_, &UpdateCycle::updateRefused, alerts_, &AlertCenter::updateRefused);
    }

    updateTimer_.start();
    clientService_->drain().wake();   // a first look at the queue
    timeOutTimer_.start();
    Guarded([this] { clientService_->startWebSocketChannel(); });
}

// The owner's alerts, when cdset.ini names a webhook: the pool's refusals
// (through the refusal sink), the shared store's absence and return, and
// the synchronous standby; the update's outcomes from the update cycle.
void PellixServer::wireAlerts()
{
    alerts_ = AlertCenter::fromSettings(ReadAlertSettings(state_.filePath(QStringLiteral("cdset.ini"))),
                                        SystemClock::instance(), this);
    if (!alerts_)
        return;
    auto storeChanged = [this] {
        const StoreStatus status = poolStore_->status();
        if (!status.shared)
            return;
        alerts_->storeAvailabilityChanged(status.available, status.word);
        if (const auto* shared = qobject_cast<const PgPoolStore*>(poolStore_))
            alerts_->replicationRiskChanged(shared->replicationRisk());
    };
    connect(poolStore_, &PoolStore::statusChanged, this, [storeChanged] { Guarded(storeChanged); });
    Guarded(storeChanged);
}

void PellixServer::setGameLists(const CatalogueLists& lists)
{
    gameLists_ = lists;
    emit gameListsChanged(lists);
}

void PellixServer::removeLeftOverInstaller()
{
    for (const char* name : {"cdup", "cdup.exe"})
        QFile::remove(state_.filePath(QLatin1String(name)));
}

void PellixServer::stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    for (QTimer* t : {&updateTimer_, &timeOutTimer_})
        t->stop();
    // What was taken in is answered before the sockets close; nothing is
    // read meanwhile, so nothing is queued once the drain has stopped.
    if (clientService_)
        clientService_->serveQueuedAndStop(kStopDeadline);
}

void PellixServer::checkForUpdate()
{
    // The cycle re-arms the timer with the period once the run's work has ended.
    Guarded([this] { updateCycle_->checkForUpdate(); });
}

void PellixServer::sweepTimeOuts()
{
    timeOutTimer_.stop();
    Guarded([this] { poolStore_->timeOutSweep(); });
    timeOutTimer_.start();
}

const QTimer& PellixServer::drainTimer() const
{
    return clientService_->drain().timer();
}

const QTimer& PellixServer::aliveTimer() const
{
    return clientService_->aliveWatch().timer();
}
