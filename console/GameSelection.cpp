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
    connect(ui.gameTabs, &QTabBar::currentChanged, this,
            [this](int index) { Guarded([&] { showGameTab(index); }); });
    for (QListWidget* listBox : {ui.keyGameList, ui.accountGameList})
        connect(listBox, &QListWidget::itemClicked, this,
                [this, listBox] { Guarded([&] { selectListedGame(listBox); }); });
    // A click on the tab that is already active changes nothing, except when
    // the page had been emptied by an account game: then it chooses that tab.
    connect(ui.gameTabs, &QTabBar::tabBarClicked, this, [this](int index) {
        if (index >= 0 && index == context_.ui.gameTabs->currentIndex() && !cdkeys_.acceptsEdits())
            Guarded([&] { showGameTab(index); });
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

void GameSelection::showGameTab(int index)
{
    if (index < 0)
        return;
    const QString caption = context_.ui.gameTabs->tabText(index);
    DebugLog(0, caption);
    context_.ui.gameTitle->setText(caption);
    selectGame(caption);
}

void GameSelection::selectGame(const QString& caption)
{
    if (!formShown_)
        return;
    MainWindowUi& ui = context_.ui;
    DebugLog(0, QStringLiteral("Process_GameType : %1").arg(caption));
    context_.gameType.clear();
    ui.accountEditGroup->hide();
    const QString game = CdkeyGameOfTab(caption);
    if (game.isEmpty()) {
        // No section is current: neither view may keep rows that edits
        // would write under the wrong name.
        cdkeys_.clearRows();
        accounts_.clearRows();
        return;
    }
    context_.gameType = game;
    ui.showPage(QStringLiteral("Cdkey"));
    cdkeys_.reloadKeyList();
}

void GameSelection::selectListedGame(QListWidget* listBox)
{
    MainWindowUi& ui = context_.ui;
    const QListWidgetItem* item = listBox->currentItem();
    const QString text = item ? item->text() : QString();
    DebugLog(1, text);
    ui.gameTitle->setText(text);
    if (listBox->objectName() == QLatin1String("keyGameList")) {
        ui.accountGameList->clearSelection();
        ui.accountGameList->setCurrentItem(nullptr);
        ui.showPage(QStringLiteral("Cdkey"));
        // The CD-key section is chosen only by the tabs. When the last
        // choice was an account game, the page shows nothing and takes no
        // edit until a tab is chosen.
        if (!cdkeys_.acceptsEdits())
            cdkeys_.clearRows();
    } else if (listBox->objectName() == QLatin1String("accountGameList")) {
        context_.gameType = text;
        ui.keyGameList->clearSelection();
        ui.keyGameList->setCurrentItem(nullptr);
        ui.showPage(QStringLiteral("AutoLogin"));
        accounts_.reloadAccountList();
    }
}

void GameSelection::setGameLists(const QStringList& cdkeyGames, const QStringList& autoLoginGames)
{
    MainWindowUi& ui = context_.ui;
    ui.keyGameList->clear();
    ui.keyGameList->addItems(cdkeyGames);
    ui.accountGameList->clear();
    ui.accountGameList->addItems(autoLoginGames);
}
