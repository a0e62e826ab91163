#include "app/MainWindow.h"
#include "app/ClientServiceStatus.h"
#include "app/PellixServer.h"
#include "app/RefusalNotices.h"
#include "common/Clock.h"
#include "common/ExecutableInfo.h"
#include "common/ProcessExcept.h"
#include "common/ProcessState.h"
#include "console/HistoryWindow.h"
#include "console/OperatorConsole.h"
#include "console/StatusLine.h"
#include "history/HistoryWriter.h"
#include "pool/PoolStore.h"
#include "service/ClientService.h"
#include "settings/SettingsDialog.h"
#include "update/GameCatalogue.h"
#include "update/UpdateNoticeBox.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabBar>

TfVarnokCdkey::TfVarnokCdkey(PellixServer& server, QWidget* parent)
    : QMainWindow(parent), server_(server), state_(server.state())
{
    ui.setupUi(this);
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
    console_ = new OperatorConsole(ui, state_, server_.poolStore(), SystemClock::instance(), this);
    setWindowTitle(windowTitle() + QStringLiteral(" [%1]").arg(GetAppVersionStr(QCoreApplication::applicationFilePath())));

    ui.ChromeTabs->setCurrentIndex(0);
    ui.showPage(QStringLiteral("Cdkey"));
    ui.Panel_Game->setText(ui.ChromeTabs->tabText(ui.ChromeTabs->currentIndex()));

    attachToServer();

    ui.Button_Test->setVisible(state_.SiteCode == QLatin1String("test"));
    ui.TrayIcon->show();

    createSetupDialog();
}

// Everything the window shows of the server and hands to it, in one place.
void TfVarnokCdkey::attachToServer()
{
    ClientService& service = server_.clientService();
    if (const auto& lists = server_.gameLists())
        console_->setGameLists(lists->cdkeyGames, lists->autoLoginGames);
    connect(&server_, &PellixServer::gameListsChanged, console_, [this](const CatalogueLists& lists) {
        console_->setGameLists(lists.cdkeyGames, lists.autoLoginGames);
    });
    // The Test button's message goes through the reply fan-out first.
    console_->testBroadcast().setFanOut([&service](const QString& text) { service.Process_Ack_CdkeyInfo(text); });
    serviceStatus_ = std::make_unique<ClientServiceStatus>(service, state_.filePath(QStringLiteral("List.ini")));
    console_->setServiceStatus(*serviceStatus_);
    connect(&service, &ClientService::statusChanged, console_, &OperatorConsole::serviceStatusChanged);
    server_.setUpdateNotice(MakeUpdateNoticeBox(this));
    // Queries turned away: the tray's word and today's counts in the status line.
    RefusalNotices& refusals = server_.refusals();
    refusals.setNotify([this](const QString& title, const QString& text) {
        ui.TrayIcon->showMessage(title, text, QSystemTrayIcon::Warning);
    });
    refusals.setCountsChanged([this] { console_->serviceStatusChanged(); });
    console_->statusLine().setRefusalCounts([&refusals] { return refusals.watch().countsToday(); });
}

void TfVarnokCdkey::createSetupDialog()
{
    fSetup_ = new TfSetup(SetupFile(state_.filePath(QStringLiteral("cdset.ini"))), this);
    fSetup_->setWindowFlag(Qt::Window);
    // The status line's security word follows a save at once.
    connect(fSetup_, &TfSetup::saved, console_, &OperatorConsole::serviceStatusChanged);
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
        server_.stop();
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
    // The notice box goes with the window; a later update goes on without one.
    server_.setUpdateNotice({});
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
        HistoryWindow::Sources sources{server_.history().folder(), state_.filePath(QStringLiteral("cdset.ini")),
                                       [this](const QString& pool) { return LeasableEntries(server_.poolStore(), pool); }};
        fHistory_ = new HistoryWindow(std::move(sources), SystemClock::instance(), this);
        fHistory_->setWindowFlag(Qt::Window);
        connect(&server_.history(), &HistoryWriter::appended, fHistory_, &HistoryWindow::dayWritten, Qt::QueuedConnection);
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
