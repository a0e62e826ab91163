#pragma once

#include "console/MainWindowUi.h"

#include <QMainWindow>
#include <memory>

struct ProcessState;
class TfSetup;
class OperatorConsole;
class PellixServer;
class ServiceStatus;
class HistoryWindow;

// The main window and the tray: a view attached to the server where there
// is a display. Showing selects the active tab's game, closing hides to the
// tray, and only "Exit" ends the program. The window only shows and edits;
// the server it is given runs the service and outlives it.
class TfVarnokCdkey : public QMainWindow {
    Q_OBJECT
public:
    explicit TfVarnokCdkey(PellixServer& server, QWidget* parent = nullptr);
    ~TfVarnokCdkey() override;

    MainWindowUi ui;

    // Fields the Parts share.
    bool FClose = false;

    PellixServer& server() { return server_; }
    ProcessState& state() { return state_; }

    // The operator console behind the window's controls.
    OperatorConsole& console() { return *console_; }

    // Tray menu commands.
    void N_ShowClick();
    void N_SetupClick();
    void Exit1Click();
    // The lease history and usage chart (button "이력").
    void Button_HistoryClick();
    HistoryWindow* historyWindow() { return fHistory_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void attachToServer();
    void FormShow();
    void FormClose();
    void createSetupDialog();

    PellixServer& server_;
    ProcessState& state_;
    TfSetup* fSetup_ = nullptr;
    HistoryWindow* fHistory_ = nullptr;   // made on first use
    OperatorConsole* console_ = nullptr;   // child of the window
    std::unique_ptr<ServiceStatus> serviceStatus_;   // read by the console's status line
    bool closed_ = false;
};
