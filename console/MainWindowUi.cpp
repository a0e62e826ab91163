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

const QString MainWindowUi::TabDiablo2 = QStringLiteral("디아블로 2(오리지널)");
const QString MainWindowUi::TabDiablo2Exp = QStringLiteral("디아블로 2(확장팩)");
const QString MainWindowUi::TabWarCraft3 = QStringLiteral("워크래프트 3(오리지널)");
const QString MainWindowUi::TabWarCraft3Exp = QStringLiteral("워크래프트 3(확장팩)");

namespace {

template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Tabs with less padding than the platform's, so the four captions fit
// side by side at the design width instead of hiding behind scroll arrows.
class CompactTabStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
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
    ColumnFitter(QTreeWidget* view, QList<int> widths) : QObject(view), view_(view), widths_(std::move(widths))
    {
        view->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            fit();
        return false;
    }

private:
    void fit()
    {
        const int available = view_->viewport()->width();
        const int wanted = std::accumulate(widths_.begin(), widths_.end(), 0);
        const int middle = std::accumulate(widths_.begin() + 1, widths_.end() - 1, 0);
        const int excess = std::max(0, wanted - available);
        int used = 0;
        for (int i = 0; i < widths_.size() - 1; ++i) {
            int width = widths_[i];
            if (i > 0 && middle > 0)
                width = std::max(40, width - excess * widths_[i] / middle);
            view_->setColumnWidth(i, width);
            used += width;
        }
        view_->setColumnWidth(int(widths_.size()) - 1, std::max(widths_.last(), available - used));
    }

    QTreeWidget* view_;
    QList<int> widths_;
};

// Keeps a child at fixed distances from its parent's right and bottom edges.
class AnchorBottomRight : public QObject {
public:
    AnchorBottomRight(QWidget* child, int right, int bottom)
        : QObject(child), child_(child), right_(right), bottom_(bottom)
    {
        child->parentWidget()->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Resize) {
            const QWidget* parent = child_->parentWidget();
            child_->move(parent->width() - right_ - child_->width(), parent->height() - bottom_ - child_->height());
            child_->raise();
        }
        return false;
    }

private:
    QWidget* child_;
    int right_;
    int bottom_;
};

QTreeWidget* makeListView(QWidget* parent, const char* name, const QStringList& captions, const QList<int>& widths)
{
    auto* view = named(new QTreeWidget(parent), name);
    view->setColumnCount(int(captions.size()));
    view->setHeaderLabels(captions);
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
    window->setObjectName(QStringLiteral("fVarnokCdkey"));
    window->setWindowTitle(QStringLiteral("Pellix Sever"));
    window->resize(DesignWidth, DesignHeight);
    if (const QScreen* screen = window->screen())
        window->move(screen->availableGeometry().center() - QPoint(DesignWidth / 2, DesignHeight / 2));
    // Tahoma where it is installed; the Korean captions need a Hangul face.
    QFont font(QStringLiteral("Tahoma"));
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("NanumGothic")});
    font.setPointSize(8);
    window->setFont(font);
    window->setWindowIcon(Icons::tray());

    auto* central = new QWidget(window);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(4, 4, 4, 4);
    columns->setSpacing(4);

    // Left column: the two game lists.
    Panel_GameList = named(new QWidget(central), "Panel_GameList");
    Panel_GameList->setFixedWidth(185);
    auto* left = new QVBoxLayout(Panel_GameList);
    left->setContentsMargins(0, 0, 0, 0);
    GroupBox_CdkeyGameList = named(new QGroupBox(QStringLiteral("Cdkey Game List"), Panel_GameList), "GroupBox_CdkeyGameList");
    GroupBox_CdkeyGameList->setFixedHeight(105);
    auto* cdkeyGames = new QVBoxLayout(GroupBox_CdkeyGameList);
    ListBox_CdkeyList = named(new QListWidget(GroupBox_CdkeyGameList), "ListBox_CdkeyList");
    ListBox_CdkeyList->setSelectionMode(QAbstractItemView::SingleSelection);
    cdkeyGames->addWidget(ListBox_CdkeyList);
    left->addWidget(GroupBox_CdkeyGameList);

    GroupBox_SteamGameList = named(new QGroupBox(QStringLiteral("AutoLogin Game List"), Panel_GameList), "GroupBox_SteamGameList");
    auto* steamGames = new QVBoxLayout(GroupBox_SteamGameList);
    ListBox_SteamList = named(new QListWidget(GroupBox_SteamGameList), "ListBox_SteamList");
    ListBox_SteamList->setSelectionMode(QAbstractItemView::SingleSelection);
    steamGames->addWidget(ListBox_SteamList);
    Button_Test = named(new QPushButton(QStringLiteral("Test"), GroupBox_SteamGameList), "Button_Test");
    Button_Test->setFixedSize(75, 25);
    Button_Test->setVisible(false);
    // Lies over the lower left of the list box.
    new AnchorBottomRight(Button_Test, 185 - 16 - 75, 16);
    left->addWidget(GroupBox_SteamGameList, 1);
    columns->addWidget(Panel_GameList);

    // Right side: game-name bar, the two pages and the status line.
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    Panel_Game = named(new QLabel(QStringLiteral("게임명"), central), "Panel_Game");
    Panel_Game->setFixedHeight(21);
    QFont bold = Panel_Game->font();
    bold.setBold(true);
    Panel_Game->setFont(bold);
    Panel_Game->setAlignment(Qt::AlignCenter);
    Panel_Game->setFrameShape(QFrame::StyledPanel);
    right->addWidget(Panel_Game);

    Notebook = named(new QStackedWidget(central), "Notebook");

    PageCdkey = named(new QWidget(Notebook), "Cdkey");
    auto* cdkeyPage = new QVBoxLayout(PageCdkey);
    cdkeyPage->setContentsMargins(0, 0, 0, 0);
    ChromeTabs = named(new QTabBar(PageCdkey), "ChromeTabs");
    ChromeTabs->setFixedHeight(31);
    ChromeTabs->setMovable(true);
    ChromeTabs->setExpanding(false);
    ChromeTabs->setDocumentMode(true);
    auto* compactTabs = new CompactTabStyle;
    compactTabs->setParent(ChromeTabs);
    ChromeTabs->setStyle(compactTabs);
    ChromeTabs->addTab(Icons::diablo(), TabDiablo2);
    ChromeTabs->addTab(Icons::diabloExpansion(), TabDiablo2Exp);
    ChromeTabs->addTab(Icons::warcraft(), TabWarCraft3);
    ChromeTabs->addTab(Icons::warcraft(), TabWarCraft3Exp);
    cdkeyPage->addWidget(ChromeTabs);
    EasyListview = makeListView(PageCdkey, "EasyListview", {QStringLiteral("Num"), QStringLiteral("CD Key"), QStringLiteral("Status")}, {50, 300, 200});
    cdkeyPage->addWidget(EasyListview, 1);
    GroupBox_SetCdkey = named(new QGroupBox(QStringLiteral("시디키 추가 / 저장"), PageCdkey), "GroupBox_SetCdkey");
    GroupBox_SetCdkey->setFixedHeight(185);
    auto* setCdkey = new QVBoxLayout(GroupBox_SetCdkey);
    Memo = named(new QPlainTextEdit(GroupBox_SetCdkey), "Memo");
    Memo->setFrameShape(QFrame::NoFrame);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setCdkey->addWidget(Memo, 1);
    Button_EditAndSave = named(new QPushButton(QStringLiteral(" 추가 / 저장"), GroupBox_SetCdkey), "Button_EditAndSave");
    Button_EditAndSave->setFixedHeight(25);
    setCdkey->addWidget(Button_EditAndSave);
    cdkeyPage->addWidget(GroupBox_SetCdkey);
    Notebook->addWidget(PageCdkey);

    PageAutoLogin = named(new QWidget(Notebook), "AutoLogin");
    auto* accountPage = new QVBoxLayout(PageAutoLogin);
    accountPage->setContentsMargins(0, 0, 0, 0);
    EasyListview_ID = makeListView(PageAutoLogin, "EasyListview_ID",
        {QStringLiteral("Num"), QStringLiteral("ID"), QStringLiteral("Pass"), QStringLiteral("Status")}, {50, 200, 200, 200});
    accountPage->addWidget(EasyListview_ID, 1);
    GroupBox_SetID = named(new QGroupBox(QStringLiteral("자동 로그인 ID, Pass"), PageAutoLogin), "GroupBox_SetID");
    GroupBox_SetID->setFixedHeight(81);
    auto* setId = new QHBoxLayout(GroupBox_SetID);
    setId->addWidget(new QLabel(QStringLiteral("ID"), GroupBox_SetID));
    Edit_ID = named(new QLineEdit(GroupBox_SetID), "Edit_ID");
    Edit_ID->setFixedWidth(184);
    setId->addWidget(Edit_ID);
    setId->addWidget(new QLabel(QStringLiteral("Pass"), GroupBox_SetID));
    Edit_Pass = named(new QLineEdit(GroupBox_SetID), "Edit_Pass");
    Edit_Pass->setFixedWidth(121);
    setId->addWidget(Edit_Pass);
    Button_SetID = named(new QPushButton(QStringLiteral("추가/저장"), GroupBox_SetID), "Button_SetID");
    Button_SetID->setFixedSize(106, 25);
    setId->addWidget(Button_SetID);
    setId->addStretch(1);
    accountPage->addWidget(GroupBox_SetID);
    Notebook->addWidget(PageAutoLogin);

    right->addWidget(Notebook, 1);
    auto* statusRow = new QHBoxLayout;
    StatusLine = named(new QLabel(central), "StatusLine");
    statusRow->addWidget(StatusLine, 1);
    Button_History = named(new QPushButton(QStringLiteral("이력"), central), "Button_History");
    Button_History->setFixedHeight(21);
    Button_History->setToolTip(QStringLiteral("대여·반납 이력과 게임별 사용량"));
    statusRow->addWidget(Button_History);
    right->addLayout(statusRow);
    // Under the counts and the history button: that row is full already.
    StatusLine_Security = named(new QLabel(central), "StatusLine_Security");
    right->addWidget(StatusLine_Security);
    columns->addLayout(right, 1);
    window->setCentralWidget(central);

    PopupMenu = named(new QMenu(window), "PopupMenu");
    N_Delete = PopupMenu->addAction(QStringLiteral("삭제"));
    N_Delete->setObjectName(QStringLiteral("N_Delete"));
    N_Clear = PopupMenu->addAction(QStringLiteral("초기화"));
    N_Clear->setObjectName(QStringLiteral("N_Clear"));

    PopupMenu_Tray = named(new QMenu(window), "PopupMenu_Tray");
    N_Show = PopupMenu_Tray->addAction(QStringLiteral("Show"));
    N_Show->setObjectName(QStringLiteral("N_Show"));
    N_Setup = PopupMenu_Tray->addAction(QStringLiteral("설정"));
    N_Setup->setObjectName(QStringLiteral("N_Setup"));
    Exit1 = PopupMenu_Tray->addAction(QStringLiteral("Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    TrayIcon = named(new QSystemTrayIcon(Icons::tray(), window), "TrayIcon");
    TrayIcon->setContextMenu(PopupMenu_Tray);
    TrayIcon->setToolTip(QStringLiteral("Pellix Sever"));

    // Design state: the account page and the last tab; start-up selects
    // the first tab and the page "Cdkey".
    Notebook->setCurrentWidget(PageAutoLogin);
    ChromeTabs->setCurrentIndex(3);
}

void MainWindowUi::showPage(const QString& name)
{
    if (name == QLatin1String("Cdkey"))
        Notebook->setCurrentWidget(PageCdkey);
    else if (name == QLatin1String("AutoLogin"))
        Notebook->setCurrentWidget(PageAutoLogin);
}

QString MainWindowUi::currentPageName() const
{
    QWidget* page = Notebook->currentWidget();
    return page ? page->objectName() : QString();
}
