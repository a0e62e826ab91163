#pragma once

#include "console/MainWindowUi.h"

#include <QMainWindow>
#include <memory>

struct ProcessState;
class SettingsDialog;
class OperatorConsole;
class PellixServer;
class ServiceStatus;
class HistoryWindow;

// The main window and the tray: a view attached to the server where there
// is a display. Showing selects the active tab's game, closing hides to the
// tray, and only "Exit" ends the program. The window only shows and edits;
// the server it is given runs the service and outlives it.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(PellixServer& server, QWidget* parent = nullptr);
    ~MainWindow() override;

    MainWindowUi ui;

    // Fields the Parts share.
    bool closesForGood_ = false;

    PellixServer& server() { return server_; }
    ProcessState& state() { return state_; }

    // The operator console behind the window's controls.
    OperatorConsole& console() { return *console_; }

    // Tray menu commands.
    void showWindow();
    void showSettings();
    void quit();
    // The lease history and usage chart (button "이력").
    void showHistory();
    HistoryWindow* historyWindow() { return historyWindow_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createWidgets();
    void attachToServer();
    void selectShownGame();
    void detachFromServer();
    void createSettingsDialog();

    PellixServer& server_;
    ProcessState& state_;
    SettingsDialog* settingsDialog_ = nullptr;
    HistoryWindow* historyWindow_ = nullptr;   // made on first use
    OperatorConsole* console_ = nullptr;   // child of the window
    std::unique_ptr<ServiceStatus> serviceStatus_;   // read by the console's status line
    bool closed_ = false;
};
