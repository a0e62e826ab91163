#include "console/HistoryWindow.h"
#include "common/Clock.h"
#include "common/PellixError.h"
#include "common/SafeFile.h"
#include "console/Icons.h"
#include "console/UsageChart.h"
#include "console/WeekChart.h"
#include "history/HistoryFiles.h"
#include "history/HistorySettings.h"
#include "pool/GameIdentifiers.h"
#include "pool/PoolStore.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QThreadPool>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum Column { ColTime, ColAction, ColReason, ColPc, ColGame, ColItem, ColRoom };

template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Keeps the entry with `data` current after the items were replaced.
void refill(QComboBox* box, const QString& allText, const QStringList& values, const std::function<QString(const QString&)>& label)
{
    const QString current = box->currentData().toString();
    QSignalBlocker quiet(box);
    box->clear();
    box->addItem(allText, QString());
    for (const QString& v : values)
        box->addItem(label(v), v);
    const int index = box->findData(current);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

HistoryWindow::HistoryWindow(Sources sources, const Clock& clock, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), clock_(clock)
{
    setObjectName(QStringLiteral("fHistory"));
    setWindowTitle(QStringLiteral("Pellix 사용 이력"));
    setWindowIcon(Icons::tray());
    resize(760, 500);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 6, 6, 6);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("날짜"), this));
    ComboBox_Day = named(new QComboBox(this), "ComboBox_Day");
    filters->addWidget(ComboBox_Day);
    filters->addWidget(new QLabel(QStringLiteral("게임"), this));
    ComboBox_Game = named(new QComboBox(this), "ComboBox_Game");
    ComboBox_Game->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filters->addWidget(ComboBox_Game);
    filters->addWidget(new QLabel(QStringLiteral("PC"), this));
    Edit_PC = named(new QLineEdit(this), "Edit_PC");
    Edit_PC->setPlaceholderText(QStringLiteral("IP 주소"));
    Edit_PC->setClearButtonEnabled(true);
    Edit_PC->setFixedWidth(120);
    filters->addWidget(Edit_PC);
    filters->addWidget(new QLabel(QStringLiteral("사유"), this));
    ComboBox_Reason = named(new QComboBox(this), "ComboBox_Reason");
    refill(ComboBox_Reason, QStringLiteral("모든 사유"), ReasonWords(), ReasonLabel);
    filters->addWidget(ComboBox_Reason);
    filters->addStretch(1);
    Button_Export = named(new QPushButton(QStringLiteral("CSV로 내보내기"), this), "Button_Export");
    filters->addWidget(Button_Export);
    page->addLayout(filters);

    Tabs = named(new QTabWidget(this), "Tabs");
    ListView_History = named(new QTreeWidget(Tabs), "ListView_History");
    ListView_History->setHeaderLabels({QStringLiteral("시간"), QStringLiteral("동작"), QStringLiteral("사유"),
                                       QStringLiteral("PC"), QStringLiteral("게임"), QStringLiteral("키 / 계정"),
                                       QStringLiteral("방")});
    ListView_History->setRootIsDecorated(false);
    ListView_History->setUniformRowHeights(true);
    ListView_History->setAllColumnsShowFocus(true);
    ListView_History->setSelectionMode(QAbstractItemView::ExtendedSelection);
    const QList<int> widths = {70, 44, 78, 104, 130, 200, 80};
    for (int i = 0; i < widths.size(); ++i)
        ListView_History->setColumnWidth(i, widths[i]);
    Tabs->addTab(ListView_History, QStringLiteral("이력"));

    Chart_Usage = new UsageChart;
    auto* scroll = new QScrollArea(Tabs);
    scroll->setWidgetResizable(true);
    scroll->setWidget(Chart_Usage);
    Tabs->addTab(scroll, QStringLiteral("사용량"));

    auto* week = new QWidget(Tabs);
    auto* weekPage = new QVBoxLayout(week);
    weekPage->setContentsMargins(0, 4, 0, 0);
    auto* weekBar = new QHBoxLayout;
    weekBar->addWidget(new QLabel(QStringLiteral("기간"), week));
    ComboBox_Span = named(new QComboBox(week), "ComboBox_Span");
    ComboBox_Span->addItem(QStringLiteral("7일"), 7);
    ComboBox_Span->addItem(QStringLiteral("30일"), 30);
    weekBar->addWidget(ComboBox_Span);
    weekBar->addWidget(new QLabel(QStringLiteral("(고른 날짜까지)"), week));
    weekBar->addStretch(1);
    weekPage->addLayout(weekBar);
    Chart_Week = new WeekChart;
    auto* weekScroll = new QScrollArea(week);
    weekScroll->setWidgetResizable(true);
    weekScroll->setWidget(Chart_Week);
    weekPage->addWidget(weekScroll, 1);
    Tabs->addTab(week, QStringLiteral("주간"));
    page->addWidget(Tabs, 1);

    auto* bottom = new QHBoxLayout;
    Label_Count = named(new QLabel(this), "Label_Count");
    bottom->addWidget(Label_Count, 1);
    bottom->addWidget(new QLabel(QStringLiteral("보관 기간"), this));
    Edit_KeepDays = named(new QSpinBox(this), "Edit_KeepDays");
    Edit_KeepDays->setRange(0, 3650);
    Edit_KeepDays->setSuffix(QStringLiteral(" 일"));
    Edit_KeepDays->setSpecialValueText(QStringLiteral("무기한"));
    Edit_KeepDays->setValue(HistoryKeepDays(sources_.cdsetPath));
    bottom->addWidget(Edit_KeepDays);
    Button_SaveKeepDays = named(new QPushButton(QStringLiteral("저장"), this), "Button_SaveKeepDays");
    bottom->addWidget(Button_SaveKeepDays);
    page->addLayout(bottom);

    choosePath_ = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("CSV로 내보내기"), suggested,
                                            QStringLiteral("CSV (*.csv)"));
    };
    showMessage_ = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };

    connect(ComboBox_Day, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    connect(ComboBox_Game, &QComboBox::currentIndexChanged, this, [this] {
        showRows();
        showUsage();
        showWeek();
    });
    connect(Edit_PC, &QLineEdit::textChanged, this, [this] { showRows(); });
    connect(ComboBox_Reason, &QComboBox::currentIndexChanged, this, [this] { showRows(); });
    connect(Tabs, &QTabWidget::currentChanged, this, [this] {
        showUsage();
        showWeek();
    });
    connect(ComboBox_Span, &QComboBox::currentIndexChanged, this, [this] { showWeek(); });
    connect(Button_Export, &QPushButton::clicked, this, [this] { Button_ExportClick(); });
    connect(Button_SaveKeepDays, &QPushButton::clicked, this, [this] { Button_SaveKeepDaysClick(); });

    weekFollow_.setSingleShot(true);
    weekFollow_.setInterval(WeekFollowMs);
    connect(&weekFollow_, &QTimer::timeout, this, [this] { showWeek(); });

    fillDays();
    reload();
}

void HistoryWindow::setSavePathChooser(std::function<QString(const QString&)> choose)
{
    choosePath_ = std::move(choose);
}

void HistoryWindow::setMessageSink(std::function<void(const QString&)> sink)
{
    showMessage_ = std::move(sink);
}

QDate HistoryWindow::chosenDay() const
{
    const QDate day = ComboBox_Day->currentData().toDate();
    return day.isValid() ? day : clock_.localNow().date();
}

HistoryFilter HistoryWindow::filter() const
{
    return {ComboBox_Game->currentData().toString(), Edit_PC->text(), ComboBox_Reason->currentData().toString()};
}

void HistoryWindow::fillDays()
{
    QList<QDate> days = HistoryDays(sources_.folder);
    const QDate today = clock_.localNow().date();
    if (!days.contains(today))
        days << today;
    std::sort(days.begin(), days.end(), std::greater<>());
    const QDate current = ComboBox_Day->count() ? chosenDay() : today;
    QSignalBlocker quiet(ComboBox_Day);
    ComboBox_Day->clear();
    for (const QDate day : days)
        ComboBox_Day->addItem(QLocale(QLocale::Korean).toString(day, QStringLiteral("yyyy-MM-dd (ddd)")), day);
    const int index = ComboBox_Day->findData(current);
    ComboBox_Day->setCurrentIndex(index >= 0 ? index : 0);
}

void HistoryWindow::selectDay(QDate day)
{
    const int index = ComboBox_Day->findData(day);
    if (index >= 0)
        ComboBox_Day->setCurrentIndex(index);
}

void HistoryWindow::showDay()
{
    dayRecords_ = ReadHistoryDay(sources_.folder, chosenDay()).records;
    fillGames();
    showRows();
    showUsage();
}

void HistoryWindow::reload()
{
    showDay();
    showWeek();
}

void HistoryWindow::dayWritten(QDate day)
{
    // Leases open at the start of a later day now depend on these lines.
    ++openEpoch_;
    for (auto it = openBefore_.begin(); it != openBefore_.end();)
        it = it.key() > day ? openBefore_.erase(it) : std::next(it);
    if (ComboBox_Day->findData(day) < 0)
        fillDays();
    if (day != chosenDay())
        return;
    showDay();
    // A busy room writes a line per request; the requests are served on
    // this thread, so the heavy page waits for a quiet moment.
    if (Tabs->currentIndex() == WeekTab && !weekFollow_.isActive())
        weekFollow_.start();
}

void HistoryWindow::fillGames()
{
    QStringList pools;
    for (const HistoryRecord& r : dayRecords_)
        if (!pools.contains(r.pool))
            pools << r.pool;
    pools.sort();
    // A chosen game stays in the list even on a day without it.
    const QString current = ComboBox_Game->currentData().toString();
    if (!current.isEmpty() && !pools.contains(current))
        pools << current;
    refill(ComboBox_Game, QStringLiteral("모든 게임"), pools, [](const QString& v) { return v; });
}

void HistoryWindow::showRows()
{
    shown_ = FilteredNewestFirst(dayRecords_, filter());
    bool anyRoom = false;
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(shown_.size()));
    for (const HistoryRecord& r : shown_) {
        auto* item = new QTreeWidgetItem;
        item->setText(ColTime, r.time.toString(QStringLiteral("HH:mm:ss")));
        item->setText(ColAction, ActionLabel(r.action));
        item->setText(ColReason, ReasonLabel(r.reason));
        item->setText(ColPc, r.ip);
        item->setText(ColGame, r.pool);
        item->setText(ColItem, r.item);
        item->setText(ColRoom, r.room);
        if (r.isRefusal())
            for (int c = ColTime; c <= ColRoom; ++c)
                item->setForeground(c, QColor(0xB0, 0x00, 0x00));
        anyRoom = anyRoom || !r.room.isEmpty();
        items << item;
    }
    ListView_History->clear();
    ListView_History->addTopLevelItems(items);
    ListView_History->setColumnHidden(ColRoom, !anyRoom);
    const auto refused = std::count_if(dayRecords_.begin(), dayRecords_.end(),
                                       [](const HistoryRecord& r) { return r.isRefusal(); });
    QString count = QStringLiteral("%1건 표시 · 이 날 전체 %2건").arg(shown_.size()).arg(dayRecords_.size());
    if (refused > 0)
        count += QStringLiteral(" (거절 %1건)").arg(refused);
    Label_Count->setText(count);
}

void HistoryWindow::showUsage()
{
    // Reading the days before is the slow part: only for a visible chart.
    if (Tabs->currentIndex() != UsageTab)
        return;
    const QDate day = chosenDay();
    if (!openBefore_.contains(day))
        openBefore_.insert(day, OpenLeasesBefore(sources_.folder, day));
    std::vector<PoolUsage> usage = UsageThroughDay(openBefore_.value(day), dayRecords_, day);
    const QString game = ComboBox_Game->currentData().toString();
    if (!game.isEmpty())
        std::erase_if(usage, [&](const PoolUsage& p) { return p.pool != game; });
    QStringList pools;
    for (const PoolUsage& p : usage)
        pools << p.pool;
    QHash<QString, int> sizes = poolSizes(pools);
    const QDateTime now = clock_.localNow();
    const QDateTime until = day == now.date() ? now : QDateTime(day.addDays(1), QTime(0, 0));
    Chart_Usage->setUsage(std::move(usage), sizes, day, until);
}

QHash<QString, int> HistoryWindow::poolSizes(const QStringList& pools) const
{
    QHash<QString, int> sizes;
    if (sources_.poolSize)
        for (const QString& pool : pools)
            if (const auto size = sources_.poolSize(pool))
                sizes.insert(pool, *size);
    return sizes;
}

void HistoryWindow::showWeek()
{
    // Thirty files are read: only for a visible page, and off this thread,
    // which also serves the room's requests.
    if (Tabs->currentIndex() != WeekTab)
        return;
    const quint64 job = ++weekJob_;
    const quint64 epoch = openEpoch_;
    const QString folder = sources_.folder;
    const QDate last = chosenDay();
    const int days = ComboBox_Span->currentData().toInt();
    const QDate first = last.addDays(1 - days);
    const QDateTime now = clock_.localNow();
    std::optional<OpenLeases> known;
    if (openBefore_.contains(first))
        known = openBefore_.value(first);
    QPointer<HistoryWindow> self(this);
    QThreadPool::globalInstance()->start([=] {
        OpenLeases open = known ? *known : OpenLeasesBefore(folder, first);
        UsageSpan span = SummariseSpan(folder, last, days, now, open);
        // Delivered on the main thread, where the window would be deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, job, epoch, first, open = std::move(open), span = std::move(span)]() mutable {
                if (self)
                    self->weekRead(job, epoch, first, std::move(open), std::move(span));
            },
            Qt::QueuedConnection);
    });
}

void HistoryWindow::weekRead(quint64 job, quint64 epoch, QDate first, OpenLeases open, UsageSpan span)
{
    // Lines written meanwhile may have changed what was open at `first`.
    if (epoch == openEpoch_ && !openBefore_.contains(first))
        openBefore_.insert(first, std::move(open));
    if (job != weekJob_)
        return;   // a newer reading is on its way
    weekShown_ = job;
    const QString game = ComboBox_Game->currentData().toString();
    if (!game.isEmpty())
        std::erase_if(span.pools, [&](const PoolSpan& p) { return p.pool != game; });
    QStringList pools;
    for (const PoolSpan& p : span.pools)
        pools << p.pool;
    QHash<QString, int> sizes = poolSizes(pools);
    Chart_Week->setSpan(std::move(span), std::move(sizes));
}

void HistoryWindow::Button_ExportClick()
{
    const bool week = Tabs->currentIndex() == WeekTab;
    const QString suggested = QDir::home().filePath(
        week ? QStringLiteral("pellix-usage-%1-%2days.csv")
                   .arg(chosenDay().toString(Qt::ISODate))
                   .arg(ComboBox_Span->currentData().toInt())
             : QStringLiteral("pellix-history-%1.csv").arg(chosenDay().toString(Qt::ISODate)));
    const QString path = choosePath_ ? choosePath_(suggested) : QString();
    if (path.isEmpty())
        return;
    try {
        if (week) {
            QStringList pools;
            for (const PoolSpan& p : Chart_Week->span().pools)
                pools << p.pool;
            WriteFileAtomically(path, UsageSpanCsv(Chart_Week->span(), poolSizes(pools)));
            Label_Count->setText(QStringLiteral("%1일 사용량을 %2에 저장 하였습니다").arg(Chart_Week->span().days).arg(path));
            return;
        }
        WriteFileAtomically(path, HistoryCsv(shown_));
        Label_Count->setText(QStringLiteral("%1건을 %2에 저장 하였습니다").arg(shown_.size()).arg(path));
    } catch (const PellixError& error) {
        if (showMessage_)
            showMessage_(error.message());
    }
}

void HistoryWindow::Button_SaveKeepDaysClick()
{
    try {
        SaveHistoryKeepDays(sources_.cdsetPath, Edit_KeepDays->value());
        if (showMessage_)
            showMessage_(QStringLiteral("저장 하였습니다"));
    } catch (const PellixError& error) {
        if (showMessage_)
            showMessage_(error.message());
    }
}

std::optional<int> LeasableEntries(PoolStore& store, const QString& pool)
{
    try {
        if (IsCdkeyPool(pool)) {
            const std::vector<CdkeyRow> rows = store.cdkeyRows(pool).rows;
            return int(std::count_if(rows.begin(), rows.end(), [](const CdkeyRow& row) { return row.enabled; }));
        }
        return store.accountCounts(pool).total();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
