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
#include "console/SettingsDialog.h"
#include "update/GameCatalogue.h"
#include "console/UpdateNoticeBox.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabBar>

MainWindow::MainWindow(PellixServer& server, QWidget* parent)
    : QMainWindow(parent), server_(server), state_(server.state())
{
    ui.setupUi(this);
    connect(ui.showAction, &QAction::triggered, this, &MainWindow::showWindow);
    connect(ui.settingsAction, &QAction::triggered, this, &MainWindow::showSettings);
    connect(ui.quitAction, &QAction::triggered, this, &MainWindow::quit);
    connect(ui.historyButton, &QPushButton::clicked, this, &MainWindow::showHistory);
    connect(ui.trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });

    createWidgets();
}

MainWindow::~MainWindow()
{
    detachFromServer();
    // The console reacts to its controls' signals; it goes before they do.
    delete console_;
    console_ = nullptr;
}

void MainWindow::createWidgets()
{
    console_ = new OperatorConsole(ui, state_, server_.poolStore(), SystemClock::instance(), this);
    setWindowTitle(windowTitle() + QStringLiteral(" [%1]").arg(GetAppVersionStr(QCoreApplication::applicationFilePath())));

    ui.gameTabs->setCurrentIndex(0);
    ui.showPage(QStringLiteral("Cdkey"));
    ui.gameTitle->setText(ui.gameTabs->tabText(ui.gameTabs->currentIndex()));

    attachToServer();

    ui.testButton->setVisible(state_.siteCode == QLatin1String("test"));
    ui.trayIcon->show();

    createSettingsDialog();
}

// Everything the window shows of the server and hands to it, in one place.
void MainWindow::attachToServer()
{
    ClientService& service = server_.clientService();
    if (const auto& lists = server_.gameLists())
        console_->setGameLists(lists->cdkeyGames, lists->autoLoginGames);
    connect(&server_, &PellixServer::gameListsChanged, console_, [this](const CatalogueLists& lists) {
        console_->setGameLists(lists.cdkeyGames, lists.autoLoginGames);
    });
    // The Test button's message goes through the reply fan-out first.
    console_->testBroadcast().setFanOut([&service](const QString& text) { service.fanout().send(text); });
    serviceStatus_ = std::make_unique<ClientServiceStatus>(service);
    console_->setServiceStatus(*serviceStatus_);
    connect(&service, &ClientService::statusChanged, console_, &OperatorConsole::serviceStatusChanged);
    server_.setUpdateNotice(MakeUpdateNoticeBox(this));
    // Queries turned away: the tray's word and today's counts in the status line.
    RefusalNotices& refusals = server_.refusals();
    refusals.setNotify([this](const QString& title, const QString& text) {
        ui.trayIcon->showMessage(title, text, QSystemTrayIcon::Warning);
    });
    refusals.setCountsChanged([this] { console_->serviceStatusChanged(); });
    console_->statusLine().setRefusalCounts([&refusals] { return refusals.watch().countsToday(); });
}

void MainWindow::createSettingsDialog()
{
    settingsDialog_ = new SettingsDialog(SetupFile(state_.filePath(QStringLiteral("cdset.ini"))), this);
    settingsDialog_->setWindowFlag(Qt::Window);
    // The status line's security word follows a save at once.
    connect(settingsDialog_, &SettingsDialog::saved, console_, &OperatorConsole::serviceStatusChanged);
}

void MainWindow::selectShownGame()
{
    state_.windowShown = true;
    console_->selectGame(ui.gameTabs->tabText(ui.gameTabs->currentIndex()));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        Guarded([this] { selectShownGame(); });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (closesForGood_) {
        event->accept();
        detachFromServer();
        server_.stop();
        QCoreApplication::quit();
        return;
    }
    event->ignore();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        hide();
        ui.trayIcon->show();
    } else {
        // Without a tray the operator could never get a hidden window back.
        showMinimized();
    }
}

void MainWindow::detachFromServer()
{
    if (closed_)
        return;
    closed_ = true;
    // The notice box goes with the window; a later update goes on without one.
    server_.setUpdateNotice({});
}

void MainWindow::showWindow()
{
    // Without a tray the window was only minimised; restoring it is no new
    // showing for the toolkit, but it is one for the operator.
    const bool restoring = isVisible() && isMinimized();
    showNormal();
    raise();
    activateWindow();
    if (restoring)
        Guarded([this] { selectShownGame(); });
}

void MainWindow::showSettings()
{
    if (!settingsDialog_)
        createSettingsDialog();
    settingsDialog_->show();
    settingsDialog_->raise();
}

void MainWindow::showHistory()
{
    if (!historyWindow_) {
        HistoryWindow::Sources sources{server_.history().folder(), state_.filePath(QStringLiteral("cdset.ini")),
                                       [this](const QString& pool) { return LeasableEntries(server_.poolStore(), pool); }};
        historyWindow_ = new HistoryWindow(std::move(sources), SystemClock::instance(), this);
        historyWindow_->setWindowFlag(Qt::Window);
        connect(&server_.history(), &HistoryWriter::appended, historyWindow_, &HistoryWindow::dayWritten, Qt::QueuedConnection);
    } else {
        historyWindow_->reload();
    }
    historyWindow_->show();
    historyWindow_->raise();
    historyWindow_->activateWindow();
}

void MainWindow::quit()
{
    closesForGood_ = true;
    close();
}
