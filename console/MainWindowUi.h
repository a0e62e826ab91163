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

    QWidget* Panel_GameList = nullptr;
    QGroupBox* GroupBox_CdkeyGameList = nullptr;
    QListWidget* ListBox_CdkeyList = nullptr;
    QGroupBox* GroupBox_SteamGameList = nullptr;
    QListWidget* ListBox_SteamList = nullptr;
    QPushButton* Button_Test = nullptr;

    QLabel* Panel_Game = nullptr;
    QStackedWidget* Notebook = nullptr;
    QWidget* PageCdkey = nullptr;       // object name "Cdkey"
    QWidget* PageAutoLogin = nullptr;   // object name "AutoLogin"

    QTabBar* ChromeTabs = nullptr;
    QTreeWidget* EasyListview = nullptr;
    QGroupBox* GroupBox_SetCdkey = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* Button_EditAndSave = nullptr;

    QTreeWidget* EasyListview_ID = nullptr;
    QGroupBox* GroupBox_SetID = nullptr;
    QLineEdit* Edit_ID = nullptr;
    QLineEdit* Edit_Pass = nullptr;
    QPushButton* Button_SetID = nullptr;

    QLabel* StatusLine = nullptr;
    QPushButton* Button_History = nullptr;   // opens the lease history and usage chart
    QLabel* StatusLine_Security = nullptr;   // "secured" or "open", what is still open as its tooltip

    QMenu* PopupMenu = nullptr;
    QAction* N_Delete = nullptr;
    QAction* N_Clear = nullptr;

    QSystemTrayIcon* TrayIcon = nullptr;
    QMenu* PopupMenu_Tray = nullptr;
    QAction* N_Show = nullptr;
    QAction* N_Setup = nullptr;
    QAction* Exit1 = nullptr;

    void setupUi(QMainWindow* window);

    // Shows the page named "Cdkey" or "AutoLogin"; any other name does nothing.
    void showPage(const QString& name);
    QString currentPageName() const;
};
