#pragma once

#include "console/MainWindowUi.h"

#include <QMainWindow>
#include <QTimer>

struct ProcessState;
class TfSetup;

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

    // Tray menu commands.
    void N_ShowClick();
    void N_SetupClick();
    void Exit1Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void removeLeftOverInstaller();

    void Timer_UpdateTimer();
    void Timer_RecvDataTimer();
    void Timer_AliveTimer();
    void Timer_Check_TimeOutTimer();

    ProcessState& state_;
    TfSetup* fSetup_ = nullptr;
    bool closed_ = false;
};
