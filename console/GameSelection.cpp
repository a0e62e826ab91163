#include "console/GameSelection.h"
#include "common/DebugLog.h"
#include "common/ProcessExcept.h"
#include "console/AccountListPage.h"
#include "console/CdkeyListPage.h"
#include "pool/GameIdentifiers.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTabBar>

GameSelection::GameSelection(ConsoleContext& context, const std::atomic<bool>& formShown, CdkeyListPage& cdkeys,
                             AccountListPage& accounts, QObject* parent)
    : QObject(parent), context_(context), formShown_(formShown), cdkeys_(cdkeys), accounts_(accounts)
{
    MainWindowUi& ui = context_.ui;
    connect(ui.ChromeTabs, &QTabBar::currentChanged, this,
            [this](int index) { Guarded([&] { ChromeTabsActiveTabChanged(index); }); });
    for (QListWidget* listBox : {ui.ListBox_CdkeyList, ui.ListBox_SteamList})
        connect(listBox, &QListWidget::itemClicked, this,
                [this, listBox] { Guarded([&] { ListBox_CdkeyListClick(listBox); }); });
    // A click on the tab that is already active changes nothing, except when
    // the page had been emptied by an account game: then it chooses that tab.
    connect(ui.ChromeTabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && index == context_.ui.ChromeTabs->currentIndex() && !cdkeys_.acceptsEdits())
            Guarded([&] { ChromeTabsActiveTabChanged(index); });
    });
}

QString GameSelection::CdkeyGameOfTab(const QString& caption)
{
    if (caption == MainWindowUi::TabDiablo2)
        return GameDiablo2;
    if (caption == MainWindowUi::TabDiablo2Exp)
        return GameDiablo2Exp;
    if (caption == MainWindowUi::TabWarCraft3)
        return GameWarCraft3;
    if (caption == MainWindowUi::TabWarCraft3Exp)
        return GameWarCraft3Exp;
    return {};
}

void GameSelection::ChromeTabsActiveTabChanged(int index)
{
    if (index < 0)
        return;
    const QString caption = context_.ui.ChromeTabs->tabText(index);
    DebugLog(0, caption);
    context_.ui.Panel_Game->setText(caption);
    Process_GameType(caption);
}

void GameSelection::Process_GameType(const QString& caption)
{
    if (!formShown_)
        return;
    MainWindowUi& ui = context_.ui;
    DebugLog(0, QStringLiteral("Process_GameType : %1").arg(caption));
    context_.FGameType.clear();
    ui.GroupBox_SetID->hide();
    const QString game = CdkeyGameOfTab(caption);
    if (game.isEmpty()) {
        // No section is current: neither view may keep rows that edits
        // would write under the wrong name.
        cdkeys_.clearRows();
        accounts_.clearRows();
        return;
    }
    context_.FGameType = game;
    ui.showPage(QStringLiteral("Cdkey"));
    cdkeys_.Load_CDKeyList();
}

void GameSelection::ListBox_CdkeyListClick(QListWidget* listBox)
{
    MainWindowUi& ui = context_.ui;
    const QListWidgetItem* item = listBox->currentItem();
    const QString text = item ? item->text() : QString();
    DebugLog(1, text);
    ui.Panel_Game->setText(text);
    if (listBox->objectName() == QLatin1String("ListBox_CdkeyList")) {
        ui.ListBox_SteamList->clearSelection();
        ui.ListBox_SteamList->setCurrentItem(nullptr);
        ui.showPage(QStringLiteral("Cdkey"));
        // The CD-key section is chosen only by the tabs. When the last
        // choice was an account game, the page shows nothing and takes no
        // edit until a tab is chosen.
        if (!cdkeys_.acceptsEdits())
            cdkeys_.clearRows();
    } else if (listBox->objectName() == QLatin1String("ListBox_SteamList")) {
        context_.FGameType = text;
        ui.ListBox_CdkeyList->clearSelection();
        ui.ListBox_CdkeyList->setCurrentItem(nullptr);
        ui.showPage(QStringLiteral("AutoLogin"));
        accounts_.Load_AutoLoginID();
    }
}

void GameSelection::setGameLists(const QStringList& cdkeyGames, const QStringList& autoLoginGames)
{
    MainWindowUi& ui = context_.ui;
    ui.ListBox_CdkeyList->clear();
    ui.ListBox_CdkeyList->addItems(cdkeyGames);
    ui.ListBox_SteamList->clear();
    ui.ListBox_SteamList->addItems(autoLoginGames);
}
