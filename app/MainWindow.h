#pragma once

#include "console/MainWindowUi.h"

#include <QMainWindow>
#include <QTimer>
#include <memory>

struct ProcessState;
class TfSetup;
class PoolStore;
class ClientService;
class UpdateCycle;
class OperatorConsole;
class ServiceStatus;
class HistoryWriter;
class HistoryWindow;
class RefusalNotices;

// The main window's lifecycle: creation opens every channel and starts the
// timers, showing selects the active tab's game, closing hides to the tray,
// and only "Exit" ends the program. The work itself lives in the service,
// pool, console and update pieces that the window owns.
class TfVarnokCdkey : public QMainWindow {
    Q_OBJECT
public:
    explicit TfVarnokCdkey(ProcessState& state, QWidget* parent = nullptr);
    ~TfVarnokCdkey() override;

    MainWindowUi ui;

    // Fields the Parts share.
    bool FClose = false;
    QString FVer;

    QTimer Timer_Update;
    QTimer Timer_RecvData;
    QTimer Timer_Alive;
    QTimer Timer_Check_TimeOut;

    ProcessState& state() { return state_; }

    // The one pool store of the window (List.ini beside the executable, or
    // the store cdset.ini names); the dispatcher, the alive check, the
    // time-out run and the console share it.
    PoolStore& poolStore() { return *poolStore_; }

    // The operator console behind the window's controls.
    OperatorConsole& console() { return *console_; }

    // The update cycle of Timer_Update; its hooks() take the listing,
    // download-thread, hand-off and catalogue operations.
    UpdateCycle& updateCycle() { return *updateCycle_; }

    // The client service: the three channels, the dispatcher and the reply
    // fan-out (Process_Ack_CdkeyInfo).
    ClientService& clientService() { return *clientService_; }

    // Tray menu commands.
    void N_ShowClick();
    void N_SetupClick();
    void Exit1Click();
    // The lease history and usage chart (button "이력").
    void Button_HistoryClick();
    HistoryWindow* historyWindow() { return fHistory_; }
    HistoryWriter& history() { return *history_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void removeLeftOverInstaller();
    void createSetupDialog();

    void Timer_UpdateTimer();
    void Timer_RecvDataTimer();
    void Timer_AliveTimer();
    void Timer_Check_TimeOutTimer();

    ProcessState& state_;
    TfSetup* fSetup_ = nullptr;
    HistoryWriter* history_ = nullptr;   // child of the window; writes on its own thread
    HistoryWindow* fHistory_ = nullptr;   // made on first use
    PoolStore* poolStore_ = nullptr;   // child of the window
    ClientService* clientService_ = nullptr;   // child of the window
    OperatorConsole* console_ = nullptr;   // child of the window
    UpdateCycle* updateCycle_ = nullptr;   // child of the window
    std::unique_ptr<ServiceStatus> serviceStatus_;   // read by the console's status line
    std::unique_ptr<RefusalNotices> refusals_;   // queries turned away: history, status line, tray
    bool closed_ = false;
    QTimer quietTrim_;
    bool recvDrainRunning_ = false;   // inside Timer_RecvDataTimer
};
