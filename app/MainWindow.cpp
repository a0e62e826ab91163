#include "app/MainWindow.h"
#include "app/ClientServiceStatus.h"
#include "app/RefusalNotices.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/ProcessExcept.h"
#include "common/ProcessState.h"
#include "common/ExecutableInfo.h"
#include "console/HistoryWindow.h"
#include "console/OperatorConsole.h"
#include "console/StatusLine.h"
#include "history/HistoryFiles.h"
#include "history/HistoryWriter.h"
#include "app/PoolStoreFactory.h"
#include "pool/PoolStore.h"
#include "service/ClientService.h"
#include "settings/SettingsDialog.h"
#include "update/ExtractSSL.h"
#include "update/GameCatalogue.h"
#include "update/SelfUpdateHooks.h"
#include "update/UpdateCycle.h"
#include "update/UpdateNoticeBox.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <malloc.h>

namespace {
constexpr int kUpdateFirstRunMs = 100;
constexpr int kUpdatePeriodMs = 300000;
constexpr int kRecvDataMs = 5;
constexpr int kAliveMs = 5000;
constexpr int kCheckTimeOutMs = 60000;
}

TfVarnokCdkey::TfVarnokCdkey(ProcessState& state, QWidget* parent)
    : QMainWindow(parent), state_(state)
{
    ui.setupUi(this);
    for (QTimer* t : {&Timer_Update, &Timer_RecvData, &Timer_Alive, &Timer_Check_TimeOut})
        t->setSingleShot(true);   // each handler re-arms its timer at its end
    Timer_Update.setInterval(kUpdateFirstRunMs);
    Timer_RecvData.setInterval(kRecvDataMs);
    Timer_Alive.setInterval(kAliveMs);
    Timer_Check_TimeOut.setInterval(kCheckTimeOutMs);
    connect(&Timer_Update, &QTimer::timeout, this, &TfVarnokCdkey::Timer_UpdateTimer);
    connect(&Timer_RecvData, &QTimer::timeout, this, &TfVarnokCdkey::Timer_RecvDataTimer);
    // A second after the queue ran empty, the memory a burst of requests
    // freed goes back to the system instead of staying with the process.
    quietTrim_.setSingleShot(true);
    quietTrim_.setInterval(1000);
    connect(&quietTrim_, &QTimer::timeout, this, [] { ::malloc_trim(0); });
    connect(&Timer_Alive, &QTimer::timeout, this, &TfVarnokCdkey::Timer_AliveTimer);
    connect(&Timer_Check_TimeOut, &QTimer::timeout, this, &TfVarnokCdkey::Timer_Check_TimeOutTimer);

    connect(ui.N_Show, &QAction::triggered, this, &TfVarnokCdkey::N_ShowClick);
    connect(ui.N_Setup, &QAction::triggered, this, &TfVarnokCdkey::N_SetupClick);
    connect(ui.Exit1, &QAction::triggered, this, &TfVarnokCdkey::Exit1Click);
    connect(ui.Button_History, &QPushButton::clicked, this, &TfVarnokCdkey::Button_HistoryClick);
    connect(ui.TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            N_ShowClick();
    });

    FormCreate();
}

TfVarnokCdkey::~TfVarnokCdkey()
{
    FormClose();
    // The console reacts to its controls' signals; it goes before they do.
    delete console_;
    console_ = nullptr;
}

void TfVarnokCdkey::FormCreate()
{
    state_.ExePath = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QLatin1Char('/');
    poolStore_ = MakePoolStore(state_, SystemClock::instance(), this);
    // Every lease and release goes to the day's history file, written on the
    // writer's own thread so a reply never waits for it.
    history_ = new HistoryWriter(state_.filePath(QLatin1String(HistoryFolderName)),
                                 state_.filePath(QStringLiteral("cdset.ini")), SystemClock::instance(), this);
    history_->follow(*poolStore_);
    console_ = new OperatorConsole(ui, state_, *poolStore_, SystemClock::instance(), this);
    // Until the catalogue is downloaded, a game.json left beside the
    // executable fills the game lists; a broken one leaves them empty.
    Guarded([this] {
        Process_GameList(state_.filePath(QStringLiteral("game.json")), state_.SiteCode,
                         [this](const CatalogueLists& lists) { console_->setGameLists(lists.cdkeyGames, lists.autoLoginGames); });
    });
    setWindowTitle(windowTitle() + QStringLiteral(" [%1]").arg(GetAppVersionStr(QCoreApplication::applicationFilePath())));

    ui.ChromeTabs->setCurrentIndex(0);
    ui.showPage(QStringLiteral("Cdkey"));
    ui.Panel_Game->setText(ui.ChromeTabs->tabText(ui.ChromeTabs->currentIndex()));

    // The service creates its queue and alive store before any channel opens.
    clientService_ = new ClientService(*poolStore_, SystemClock::instance(), state_.filePath(QStringLiteral("cdset.ini")),
        {[this] {
             if (!Timer_Alive.isActive())
                 Timer_Alive.start();
         },
         [this] {
             // A record arrived: drain at once unless the drain is running
             // or its next tick is set; when the last record was taken less
             // than a tick ago, set the tick.
             if (recvDrainRunning_ || Timer_RecvData.isActive())
                 return;
             const auto delay = clientService_->drainDelay();
             if (delay.count() == 0)
                 Timer_RecvDataTimer();
             else
                 Timer_RecvData.start(delay);
         }},
        this);
    Guarded([this] { clientService_->openMulticastReceiver(); });
    Guarded([this] { clientService_->openBroadcastSocket(); });
    // The Test button's message goes through the reply fan-out first.
    console_->testBroadcast().setFanOut(
        [this](const QString& text) { clientService_->Process_Ack_CdkeyInfo(text); });
    serviceStatus_ = std::make_unique<ClientServiceStatus>(*clientService_, state_.filePath(QStringLiteral("List.ini")));
    console_->setServiceStatus(*serviceStatus_);
    connect(clientService_, &ClientService::statusChanged, console_, &OperatorConsole::serviceStatusChanged);
    // Queries turned away: a history line, today's count, the tray's word.
    refusals_ = std::make_unique<RefusalNotices>(
        SystemClock::instance(), *history_,
        [this](const QString& title, const QString& text) {
            ui.TrayIcon->showMessage(title, text, QSystemTrayIcon::Warning);
        },
        [this] { console_->serviceStatusChanged(); });
    Guarded([this] {
        refusals_->watch().seed(ReadHistoryDay(history_->folder(), SystemClock::instance().localNow().date()).records);
    });
    clientService_->dispatcher().setRefusalSink([this](const RefusedRequest& r) { refusals_->refused(r); });
    console_->statusLine().setRefusalCounts([this] { return refusals_->watch().countsToday(); });

    UpdateCycleConfig update;
    update.siteCode = state_.SiteCode;
    update.exePath = state_.ExePath;
    update.exeFilePath = QCoreApplication::applicationFilePath();
    update.periodMs = kUpdatePeriodMs;
    update.page.trustFolder = update.download.trustFolder = SslFolder(state_.ExePath);
    UpdateHooks hooks = MakeUpdateHooks(update, this, [this](const CatalogueLists& lists) {
        console_->setGameLists(lists.cdkeyGames, lists.autoLoginGames);
    });
    updateCycle_ = new UpdateCycle(Timer_Update, FVer, update, std::move(hooks), MakeUpdateNoticeBox(this), this);

    Timer_Update.start();
    Timer_RecvData.start();
    Timer_Check_TimeOut.start();

    Timer_RecvData.setTimerType(Qt::PreciseTimer);
    Guarded([this] { clientService_->startWebSocketServer(); });

    removeLeftOverInstaller();
    ui.Button_Test->setVisible(state_.SiteCode == QLatin1String("test"));
    ui.TrayIcon->show();

    createSetupDialog();
}

void TfVarnokCdkey::createSetupDialog()
{
    fSetup_ = new TfSetup(SetupFile(state_.filePath(QStringLiteral("cdset.ini"))), this);
    fSetup_->setWindowFlag(Qt::Window);
    // The status line's security word follows a save at once.
    connect(fSetup_, &TfSetup::saved, console_, &OperatorConsole::serviceStatusChanged);
}

void TfVarnokCdkey::removeLeftOverInstaller()
{
    for (const char* name : {"cdup", "cdup.exe"})
        QFile::remove(state_.filePath(QLatin1String(name)));
}

void TfVarnokCdkey::FormShow()
{
    state_.FormShown = true;
    console_->Process_GameType(ui.ChromeTabs->tabText(ui.ChromeTabs->currentIndex()));
}

void TfVarnokCdkey::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Guarded([this] { FormShow(); });
}

void TfVarnokCdkey::closeEvent(QCloseEvent* event)
{
    if (FClose) {
        event->accept();
        FormClose();
        QCoreApplication::quit();
        return;
    }
    event->ignore();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        ui.TrayIcon->show();
    } else {
        // Without a tray the operator could never get a hidden window back.
        showMinimized();
    }
}

void TfVarnokCdkey::FormClose()
{
    if (closed_)
        return;
    closed_ = true;
    // Listeners first: nothing may be queued once the drain has stopped.
    if (clientService_)
        clientService_->stopListeners();
    for (QTimer* t : {&Timer_Update, &Timer_RecvData, &Timer_Alive, &Timer_Check_TimeOut})
        t->stop();
}

void TfVarnokCdkey::N_ShowClick()
{
    // Without a tray the window was only minimised; restoring it is no new
    // showing for the toolkit, but it is one for the operator.
    const bool restoring = isVisible() && isMinimized();
    showNormal();
    raise();
    activateWindow();
    if (restoring)
        Guarded([this] { FormShow(); });
}

void TfVarnokCdkey::N_SetupClick()
{
    if (!fSetup_)
        createSetupDialog();
    fSetup_->show();
    fSetup_->raise();
}

void TfVarnokCdkey::Button_HistoryClick()
{
    if (!fHistory_) {
        HistoryWindow::Sources sources{history_->folder(), state_.filePath(QStringLiteral("cdset.ini")),
                                       [this](const QString& pool) { return LeasableEntries(*poolStore_, pool); }};
        fHistory_ = new HistoryWindow(std::move(sources), SystemClock::instance(), this);
        fHistory_->setWindowFlag(Qt::Window);
        connect(history_, &HistoryWriter::appended, fHistory_, &HistoryWindow::dayWritten, Qt::QueuedConnection);
    } else {
        fHistory_->reload();
    }
    fHistory_->show();
    fHistory_->raise();
    fHistory_->activateWindow();
}

void TfVarnokCdkey::Exit1Click()
{
    FClose = true;
    close();
}

void TfVarnokCdkey::Timer_UpdateTimer()
{
    // The cycle re-arms the timer with the period once the run's work has ended.
    Guarded([this] { updateCycle_->Timer_UpdateTimer(); });
}

void TfVarnokCdkey::Timer_RecvDataTimer()
{
    Timer_RecvData.stop();
    recvDrainRunning_ = true;
    const auto next = clientService_->drainTick();   // swallows the errors of one message
    recvDrainRunning_ = false;
    // Re-armed while records wait, for the next 5 ms step counted from the
    // last tick; an empty queue needs no tick (an arrival wakes the drain),
    // so an idle server does not wake 200 times a second.
    if (next)
        Timer_RecvData.start(*next);
    else
        quietTrim_.start();
}

void TfVarnokCdkey::Timer_AliveTimer()
{
    Timer_Alive.stop();
    Guarded([this] { clientService_->checkAlive(); });
    Timer_Alive.start();
}

void TfVarnokCdkey::Timer_Check_TimeOutTimer()
{
    Timer_Check_TimeOut.stop();
    Guarded([this] { poolStore_->timeOutSweep(); });
    Timer_Check_TimeOut.start();
}
