#pragma once

#include <QString>

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class QTabBar;
class QTreeWidget;
class QWidget;

// The controls of the main window, named as the console's logic knows them.
// Builds the layout into a QMainWindow; behaviour lives in the console
// pieces that use these pointers.
struct MainWindowUi {
    static constexpr int DesignWidth = 736;
    static constexpr int DesignHeight = 539;

    // Tab captions, in their design order.
    static const QString TabDiablo2;
    static const QString TabDiablo2Exp;
    static const QString TabWarCraft3;
    static const QString TabWarCraft3Exp;

    QWidget* gameListPanel = nullptr;
    QGroupBox* keyGamesGroup = nullptr;
    QListWidget* keyGameList = nullptr;
    QGroupBox* accountGamesGroup = nullptr;
    QListWidget* accountGameList = nullptr;
    QPushButton* testButton = nullptr;

    QLabel* gameTitle = nullptr;
    QStackedWidget* pages = nullptr;
    QWidget* keysPage = nullptr;       // object name "Cdkey"
    QWidget* accountsPage = nullptr;   // object name "AutoLogin"

    QTabBar* gameTabs = nullptr;
    QTreeWidget* keyList = nullptr;
    QGroupBox* keyEditGroup = nullptr;
    QPlainTextEdit* keyLinesEdit = nullptr;
    QPushButton* saveKeysButton = nullptr;

    QTreeWidget* accountList = nullptr;
    QGroupBox* accountEditGroup = nullptr;
    QLineEdit* accountIdEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QPushButton* saveAccountButton = nullptr;

    QLabel* statusLabel = nullptr;
    QPushButton* historyButton = nullptr;   // opens the lease history and usage chart
    QLabel* securityStatus = nullptr;   // "secured" or "open", what is still open as its tooltip

    QMenu* listMenu = nullptr;
    QAction* deleteAction = nullptr;
    QAction* releaseAction = nullptr;

    QSystemTrayIcon* trayIcon = nullptr;
    QMenu* trayMenu = nullptr;
    QAction* showAction = nullptr;
    QAction* settingsAction = nullptr;
    QAction* quitAction = nullptr;

    void setupUi(QMainWindow* window);

    // Shows the page named "Cdkey" or "AutoLogin"; any other name does nothing.
    void showPage(const QString& name);
    QString currentPageName() const;
};
