/*
 * Builds the main window's widget tree in code. On the left is a fixed-width column with the two
 * game lists; on the right are a title bar, a stack with the key page and the account page, a
 * status row and a line beneath it. It also builds the list context menu and the tray icon with
 * its menu. Each widget gets an object name, and the two pages' object names double as the page
 * names that showPage and currentPageName use. Small helper objects, installed as event filters,
 * keep list columns fitted and the test button placed as their parents resize. The widget pointers
 * are set only in setupUi.
 */
#include "console/MainWindowUi.h"
#include "console/Icons.h"

#include <QAction>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <numeric>

// The four tab captions are static members, added as the tab texts in setupUi.
const QString MainWindowUi::TabDiablo2 = QStringLiteral("디아블로 2(오리지널)");
const QString MainWindowUi::TabDiablo2Exp = QStringLiteral("디아블로 2(확장팩)");
const QString MainWindowUi::TabWarCraft3 = QStringLiteral("워크래프트 3(오리지널)");
const QString MainWindowUi::TabWarCraft3Exp = QStringLiteral("워크래프트 3(확장팩)");

namespace {

// Sets the object name and hands back the same pointer, so creating, naming and assigning fit in
// one expression.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// tabs with less padding than the platform's, so the four captions fit
// side by side at the design width instead of hiding behind scroll arrows.
class CompactTabStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // Only the horizontal tab spacing is overridden; every other metric is left to the base
        // style.
        if (metric == PM_TabBarTabHSpace)
            return 12;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// Keeps every column of a list view in sight: columns have their design
// widths while the view is wide enough; when it is narrower, the wide text
// columns between the first and the last give up the difference, and a
// wider view widens the last column.
class ColumnFitter : public QObject {
public:
    // Parented to the view, so it is deleted with it and no pointer is kept elsewhere. The filter
    // sits on the viewport, whose width is what the columns share.
    ColumnFitter(QTreeWidget* view, QList<int> widths) : QObject(view), view_(view), widths_(std::move(widths))
    {
        view->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        // Returning false lets the resize go on to the viewport; the fitter only reacts to it.
        return false;
    }

private:
    void fit()
    {
        const int available = view_->viewport()->width();
        const int wanted = std::accumulate(widths_.begin(), widths_.end(), 0);
        // middle sums the widths between the first and the last; each of those columns gives up a
        // share of the excess in proportion to its own width.
        const int middle = std::accumulate(widths_.begin() + 1, widths_.end() - 1, 0);
        // Example with keyList's widths 50, 300, 200 in a 450 px viewport: wanted is 550, middle
        // 300, excess 100, so column 1 becomes 300 − 100·300/300 = 200.
        const int excess = std::max(0, wanted - available);
        int used = 0;
        for (int i = 0; i < widths_.size() - 1; ++i) {
            int width = widths_[i];
            // The first column always keeps its design width, and no middle column drops below 40
            // px; middle > 0 guards the division.
            if (i > 0 && middle > 0)
                width = std::max(40, width - excess * widths_[i] / middle);
            view_->setColumnWidth(i, width);
            used += width;
        }
        // The last column takes what is left but never less than its design width. In the 450 px
        // example it gets max(200, 450 − 250) = 200; in a 650 px viewport, where excess is 0, it
        // gets 300.
        view_->setColumnWidth(int(widths_.size()) - 1, std::max(widths_.last(), available - used));
    }

    QTreeWidget* view_;
    QList<int> widths_;
};

// Keeps a child at fixed distances from its parent's right and bottom edges.
class AnchorBottomRight : public QObject {
public:
    // right and bottom are the gaps from the child's right and bottom edges to the parent's. The
    // filter goes on the parent because the parent's resize is what moves the child.
    AnchorBottomRight(QWidget* child, int right, int bottom)
        : QObject(child), child_(child), right_(right), bottom_(bottom)
    {
        child->parentWidget()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const QWidget* parent = child_->parentWidget();
            // The child is not in any layout, so this move is the only thing that places it.
            child_->move(parent->width() - right_ - child_->width(), parent->height() - bottom_ - child_->height());
            // raise keeps the child drawn above the siblings it overlaps.
            child_->raise();
        }
        return false;
    }

private:
    QWidget* child_;
    int right_;
    int bottom_;
};

// Sets up each list view the same way. Whole-row extended selection lets one delete take many
// rows, and the custom context menu policy lets the shared menu be attached. Stretching and the
// horizontal scroll bar are off because the ColumnFitter sizes the columns.
QTreeWidget* makeListView(QWidget* parent, const char* name, const QStringList& captions, const QList<int>& widths)
{
    auto* view = named(new QTreeWidget(parent), name);
    view->setColumnCount(int(captions.size()));
    view->setHeaderLabels(captions);
    // The design widths apply at once; the fitter changes them only on viewport resizes.
    for (int i = 0; i < widths.size(); ++i)
        view->setColumnWidth(i, widths[i]);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->header()->setStretchLastSection(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    new ColumnFitter(view, widths);
    return view;
}

} // namespace

void MainWindowUi::setupUi(QMainWindow* window)
{
    window->setObjectName(QStringLiteral("mainWindow"));
    window->setWindowTitle(QStringLiteral("Pellix Server"));
    window->resize(DesignWidth, DesignHeight);
    // The centring offset uses the design size set just above, so the window's centre lands on the
    // centre of the screen's available area.
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - QPoint(DesignWidth / 2, DesignHeight / 2));
    // Tahoma where it is installed; the Korean captions need a Hangul face.
    QFont font(QStringLiteral("Tahoma"));
    // setFamilies gives an ordered fallback: glyphs missing from one face are taken from the next.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("NanumGothic")});
    font.setPointSize(8);
    window->setFont(font);
    window->setWindowIcon(Icons::tray());

    auto* central = new QWidget(window);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(4, 4, 4, 4);
    columns->setSpacing(4);

    // Left column: the two game lists.
    gameListPanel = named(new QWidget(central), "gameListPanel");
    // The test button's anchor offset below is worked out from this 185 px width.
    gameListPanel->setFixedWidth(185);
    auto* left = new QVBoxLayout(gameListPanel);
    left->setContentsMargins(0, 0, 0, 0);
    keyGamesGroup = named(new QGroupBox(QStringLiteral("Cdkey Game List"), gameListPanel), "keyGamesGroup");
    keyGamesGroup->setFixedHeight(105);
    auto* cdkeyGames = new QVBoxLayout(keyGamesGroup);
    keyGameList = named(new QListWidget(keyGamesGroup), "keyGameList");
    keyGameList->setSelectionMode(QAbstractItemView::SingleSelection);
    cdkeyGames->addWidget(keyGameList);
    left->addWidget(keyGamesGroup);

    accountGamesGroup = named(new QGroupBox(QStringLiteral("AutoLogin Game List"), gameListPanel), "accountGamesGroup");
    auto* steamGames = new QVBoxLayout(accountGamesGroup);
    accountGameList = named(new QListWidget(accountGamesGroup), "accountGameList");
    accountGameList->setSelectionMode(QAbstractItemView::SingleSelection);
    steamGames->addWidget(accountGameList);
    testButton = named(new QPushButton(QStringLiteral("Test"), accountGamesGroup), "testButton");
    testButton->setFixedSize(75, 25);
    // Created hidden; its position comes only from the anchor, not from the group's layout.
    testButton->setVisible(false);
    // Lies over the lower left of the list box.
    new AnchorBottomRight(testButton, 185 - 16 - 75, 16);
    // Stretch 1 gives the account game list all the height the 105 px key group leaves.
    left->addWidget(accountGamesGroup, 1);
    columns->addWidget(gameListPanel);

    // Right side: game-name bar, the two pages and the status line.
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    gameTitle = named(new QLabel(QStringLiteral("게임명"), central), "gameTitle");
    gameTitle->setFixedHeight(21);
    QFont bold = gameTitle->font();
    bold.setBold(true);
    gameTitle->setFont(bold);
    gameTitle->setAlignment(Qt::AlignCenter);
    gameTitle->setFrameShape(QFrame::StyledPanel);
    right->addWidget(gameTitle);

    pages = named(new QStackedWidget(central), "pages");

    // The object names "Cdkey" and "AutoLogin" are the page names that showPage, currentPageName
    // and ListContextMenu compare against.
    keysPage = named(new QWidget(pages), "Cdkey");
    auto* cdkeyPage = new QVBoxLayout(keysPage);
    cdkeyPage->setContentsMargins(0, 0, 0, 0);
    gameTabs = named(new QTabBar(keysPage), "gameTabs");
    gameTabs->setFixedHeight(31);
    gameTabs->setMovable(true);
    gameTabs->setExpanding(false);
    gameTabs->setDocumentMode(true);
    auto* compactTabs = new CompactTabStyle;
    // Parenting ties the style's lifetime to the tab bar, because setStyle does not take ownership
    // of it.
    compactTabs->setParent(gameTabs);
    gameTabs->setStyle(compactTabs);
    // Tabs are added in caption order; setCurrentIndex(3) at the end selects the fourth one added.
    gameTabs->addTab(Icons::diablo(), TabDiablo2);
    gameTabs->addTab(Icons::diabloExpansion(), TabDiablo2Exp);
    gameTabs->addTab(Icons::warcraft(), TabWarCraft3);
    gameTabs->addTab(Icons::warcraft(), TabWarCraft3Exp);
    cdkeyPage->addWidget(gameTabs);
    keyList = makeListView(keysPage, "keyList", {QStringLiteral("Num"), QStringLiteral("CD Key"), QStringLiteral("Status")}, {50, 300, 200});
    cdkeyPage->addWidget(keyList, 1);
    keyEditGroup = named(new QGroupBox(QStringLiteral("시디키 추가 / 저장"), keysPage), "keyEditGroup");
    keyEditGroup->setFixedHeight(185);
    auto* setCdkey = new QVBoxLayout(keyEditGroup);
    keyLinesEdit = named(new QPlainTextEdit(keyEditGroup), "keyLinesEdit");
    keyLinesEdit->setFrameShape(QFrame::NoFrame);
    keyLinesEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setCdkey->addWidget(keyLinesEdit, 1);
    saveKeysButton = named(new QPushButton(QStringLiteral(" 추가 / 저장"), keyEditGroup), "saveKeysButton");
    saveKeysButton->setFixedHeight(25);
    setCdkey->addWidget(saveKeysButton);
    cdkeyPage->addWidget(keyEditGroup);
    pages->addWidget(keysPage);

    accountsPage = named(new QWidget(pages), "AutoLogin");
    auto* accountPage = new QVBoxLayout(accountsPage);
    accountPage->setContentsMargins(0, 0, 0, 0);
    accountList = makeListView(accountsPage, "accountList",
        {QStringLiteral("Num"), QStringLiteral("ID"), QStringLiteral("Pass"), QStringLiteral("Status")}, {50, 200, 200, 200});
    accountPage->addWidget(accountList, 1);
    accountEditGroup = named(new QGroupBox(QStringLiteral("자동 로그인 ID, Pass"), accountsPage), "accountEditGroup");
    // The fixed height holds the group at one row of fields, leaving the rest to the list above.
    accountEditGroup->setFixedHeight(81);
    auto* setId = new QHBoxLayout(accountEditGroup);
    setId->addWidget(new QLabel(QStringLiteral("ID"), accountEditGroup));
    accountIdEdit = named(new QLineEdit(accountEditGroup), "accountIdEdit");
    accountIdEdit->setFixedWidth(184);
    setId->addWidget(accountIdEdit);
    setId->addWidget(new QLabel(QStringLiteral("Pass"), accountEditGroup));
    passwordEdit = named(new QLineEdit(accountEditGroup), "passwordEdit");
    passwordEdit->setFixedWidth(121);
    setId->addWidget(passwordEdit);
    saveAccountButton = named(new QPushButton(QStringLiteral("추가/저장"), accountEditGroup), "saveAccountButton");
    saveAccountButton->setFixedSize(106, 25);
    setId->addWidget(saveAccountButton);
    // The stretch keeps the fixed-width fields and the button packed to the left.
    setId->addStretch(1);
    accountPage->addWidget(accountEditGroup);
    pages->addWidget(accountsPage);

    // The page stack takes all spare height on the right; the title, status row and line below it
    // keep their own heights.
    right->addWidget(pages, 1);
    auto* statusRow = new QHBoxLayout;
    statusLabel = named(new QLabel(central), "statusLabel");
    statusRow->addWidget(statusLabel, 1);
    historyButton = named(new QPushButton(QStringLiteral("이력"), central), "historyButton");
    historyButton->setFixedHeight(21);
    historyButton->setToolTip(QStringLiteral("대여·반납 이력과 게임별 사용량"));
    statusRow->addWidget(historyButton);
    right->addLayout(statusRow);
    // Under the counts and the history button: that row is full already.
    securityStatus = named(new QLabel(central), "securityStatus");
    right->addWidget(securityStatus);
    columns->addLayout(right, 1);
    window->setCentralWidget(central);

    // One menu serves both list views; ListContextMenu attaches it to each view and connects its
    // two actions.
    listMenu = named(new QMenu(window), "listMenu");
    deleteAction = listMenu->addAction(QStringLiteral("삭제"));
    deleteAction->setObjectName(QStringLiteral("deleteAction"));
    releaseAction = listMenu->addAction(QStringLiteral("초기화"));
    releaseAction->setObjectName(QStringLiteral("releaseAction"));

    trayMenu = named(new QMenu(window), "trayMenu");
    showAction = trayMenu->addAction(QStringLiteral("Show"));
    showAction->setObjectName(QStringLiteral("showAction"));
    settingsAction = trayMenu->addAction(QStringLiteral("설정"));
    settingsAction->setObjectName(QStringLiteral("settingsAction"));
    quitAction = trayMenu->addAction(QStringLiteral("Exit"));
    quitAction->setObjectName(QStringLiteral("quitAction"));
    // Parented to the window, so the tray icon lives as long as the window does.
    trayIcon = named(new QSystemTrayIcon(Icons::tray(), window), "trayIcon");
    trayIcon->setContextMenu(trayMenu);
    trayIcon->setToolTip(QStringLiteral("Pellix Server"));

    // Design state: the account page and the last tab; start-up selects
    // the first tab and the page "Cdkey".
    pages->setCurrentWidget(accountsPage);
    gameTabs->setCurrentIndex(3);
}

void MainWindowUi::showPage(const QString& name)
{
    // Any other name leaves the current page unchanged.
    if (name == QLatin1String("Cdkey"))
        pages->setCurrentWidget(keysPage);
    else if (name == QLatin1String("AutoLogin"))
        pages->setCurrentWidget(accountsPage);
}

QString MainWindowUi::currentPageName() const
{
    // Gives the showing page's object name, "Cdkey" or "AutoLogin" as set in setupUi, or an empty
    // string when the stack has no current page.
    QWidget* page = pages->currentWidget();
    return page ? page->objectName() : QString();
}
