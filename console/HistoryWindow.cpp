/*
 * Builds the usage-history window: filter controls above a tab widget holding the day's list, a
 * usage chart and a multi-day chart, plus the keep-days setting. Choosing a day reads that day's
 * records into dayRecords_. showRows, fillGames and showUsage derive the list, the game filter and
 * the chart from those records, while the game, PC and reason filters only re-filter what was
 * already read. The multi-day chart is read on the global thread pool and handed back through a
 * queued call. weekJob_ drops stale results, and openEpoch_ keeps outdated open-lease readings out
 * of the openBefore_ cache. dayWritten tells the window when new lines reach a day's file.
 */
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

#include <numeric>

namespace {

// The order matches the header labels set in the constructor.
enum Column { ColTime, ColAction, ColReason, ColPc, ColGame, ColItem, ColRoom };

// Sets the object name and returns the same widget, so creating, naming and assigning fit on one
// line.
template <typename T>
T* named(T* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Keeps the entry with `data` current after the items were replaced.
void refill(QComboBox* box, const QString& allText, const QStringList& values, const std::function<QString(const QString&)>& label)
{
    // The previous choice is looked up by its data after the refill. If it is gone, entry 0 is
    // chosen; that entry's empty data means all.
    const QString current = box->currentData().toString();
    // The blocker lasts to the end of the function, so neither the clear nor the final
    // setCurrentIndex triggers the filtering slots.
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
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(QStringLiteral("Pellix 사용 이력"));
    setWindowIcon(Icons::tray());
    resize(760, 500);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(6, 6, 6, 6);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("날짜"), this));
    dayCombo = named(new QComboBox(this), "dayCombo");
    filters->addWidget(dayCombo);
    filters->addWidget(new QLabel(QStringLiteral("게임"), this));
    gameCombo = named(new QComboBox(this), "gameCombo");
    gameCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    filters->addWidget(gameCombo);
    filters->addWidget(new QLabel(QStringLiteral("PC"), this));
    pcEdit = named(new QLineEdit(this), "pcEdit");
    pcEdit->setPlaceholderText(QStringLiteral("IP 주소"));
    pcEdit->setClearButtonEnabled(true);
    pcEdit->setFixedWidth(120);
    filters->addWidget(pcEdit);
    filters->addWidget(new QLabel(QStringLiteral("사유"), this));
    reasonCombo = named(new QComboBox(this), "reasonCombo");
    // The reason box is filled once here; the day and game boxes are refilled as days are read.
    refill(reasonCombo, QStringLiteral("모든 사유"), ReasonWords(), ReasonLabel);
    filters->addWidget(reasonCombo);
    filters->addStretch(1);
    exportButton = named(new QPushButton(QStringLiteral("CSV로 내보내기"), this), "exportButton");
    filters->addWidget(exportButton);
    page->addLayout(filters);

    tabs = named(new QTabWidget(this), "tabs");
    historyList = named(new QTreeWidget(tabs), "historyList");
    historyList->setHeaderLabels({QStringLiteral("시간"), QStringLiteral("동작"), QStringLiteral("사유"),
                                       QStringLiteral("PC"), QStringLiteral("게임"), QStringLiteral("키 / 계정"),
                                       QStringLiteral("방")});
    historyList->setRootIsDecorated(false);
    historyList->setUniformRowHeights(true);
    historyList->setAllColumnsShowFocus(true);
    historyList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    const QList<int> widths = {70, 44, 78, 104, 130, 200, 80};
    for (int i = 0; i < widths.size(); ++i)
        historyList->setColumnWidth(i, widths[i]);
    tabs->addTab(historyList, QStringLiteral("이력"));

    usageChart = new UsageChart;
    auto* scroll = new QScrollArea(tabs);
    scroll->setWidgetResizable(true);
    scroll->setWidget(usageChart);
    tabs->addTab(scroll, QStringLiteral("사용량"));

    auto* week = new QWidget(tabs);
    auto* weekPage = new QVBoxLayout(week);
    weekPage->setContentsMargins(0, 4, 0, 0);
    auto* weekBar = new QHBoxLayout;
    weekBar->addWidget(new QLabel(QStringLiteral("기간"), week));
    spanCombo = named(new QComboBox(week), "spanCombo");
    spanCombo->addItem(QStringLiteral("7일"), 7);
    spanCombo->addItem(QStringLiteral("30일"), 30);
    weekBar->addWidget(spanCombo);
    weekBar->addWidget(new QLabel(QStringLiteral("(고른 날짜까지)"), week));
    weekBar->addStretch(1);
    weekPage->addLayout(weekBar);
    weekChart = new WeekChart;
    auto* weekScroll = new QScrollArea(week);
    weekScroll->setWidgetResizable(true);
    weekScroll->setWidget(weekChart);
    weekPage->addWidget(weekScroll, 1);
    tabs->addTab(week, QStringLiteral("주간"));
    page->addWidget(tabs, 1);

    auto* bottom = new QHBoxLayout;
    countLabel = named(new QLabel(this), "countLabel");
    bottom->addWidget(countLabel, 1);
    bottom->addWidget(new QLabel(QStringLiteral("보관 기간"), this));
    keepDaysEdit = named(new QSpinBox(this), "keepDaysEdit");
    // At 0 the box shows the special value text in place of a number of days.
    keepDaysEdit->setRange(0, 3650);
    keepDaysEdit->setSuffix(QStringLiteral(" 일"));
    keepDaysEdit->setSpecialValueText(QStringLiteral("무기한"));
    keepDaysEdit->setValue(HistoryKeepDays(sources_.cdsetPath));
    bottom->addWidget(keepDaysEdit);
    saveKeepDaysButton = named(new QPushButton(QStringLiteral("저장"), this), "saveKeepDaysButton");
    bottom->addWidget(saveKeepDaysButton);
    page->addLayout(bottom);

    // The default save dialog and message box; setSavePathChooser and setMessageSink replace them.
    choosePath_ = [this](const QString& suggested) {
        return QFileDialog::getSaveFileName(this, QStringLiteral("CSV로 내보내기"), suggested,
                                            QStringLiteral("CSV (*.csv)"));
    };
    showMessage_ = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };

    // A new day needs a new file read. The game box also drives both charts, because they filter
    // by game.
    connect(dayCombo, &QComboBox::currentIndexChanged, this, [this] { reload(); });
    connect(gameCombo, &QComboBox::currentIndexChanged, this, [this] {
        showRows();
        showUsage();
        showWeek();
    });
    connect(pcEdit, &QLineEdit::textChanged, this, [this] { showRows(); });
    connect(reasonCombo, &QComboBox::currentIndexChanged, this, [this] { showRows(); });
    connect(tabs, &QTabWidget::currentChanged, this, [this] {
        showUsage();
        showWeek();
    });
    connect(spanCombo, &QComboBox::currentIndexChanged, this, [this] { showWeek(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportRows(); });
    connect(saveKeepDaysButton, &QPushButton::clicked, this, [this] { saveKeepDays(); });

    // Single-shot, and started only while idle. A burst of dayWritten calls therefore leads to one
    // multi-day refresh, WeekFollowMs after the first of them.
    weekFollow_.setSingleShot(true);
    weekFollow_.setInterval(WeekFollowMs);
    connect(&weekFollow_, &QTimer::timeout, this, [this] { showWeek(); });

    // fillDays runs first because chosenDay reads the day box. Its signals are blocked during the
    // fill, so reload is called explicitly.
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
    const QDate day = dayCombo->currentData().toDate();
    // An empty box gives invalid data, and the clock's date is used instead.
    return day.isValid() ? day : clock_.localNow().date();
}

HistoryFilter HistoryWindow::filter() const
{
    return {gameCombo->currentData().toString(), pcEdit->text(), reasonCombo->currentData().toString()};
}

void HistoryWindow::fillDays()
{
    QList<QDate> days = HistoryDays(sources_.folder);
    const QDate today = clock_.localNow().date();
    // Today is always offered, even before it has a history file.
    if (!days.contains(today))
        days << today;
    std::sort(days.begin(), days.end(), std::greater<>());
    // The current choice survives a refill; the first fill selects today.
    const QDate current = dayCombo->count() ? chosenDay() : today;
    QSignalBlocker quiet(dayCombo);
    dayCombo->clear();
    for (const QDate day : days)
        dayCombo->addItem(QLocale(QLocale::Korean).toString(day, QStringLiteral("yyyy-MM-dd (ddd)")), day);
    const int index = dayCombo->findData(current);
    dayCombo->setCurrentIndex(index >= 0 ? index : 0);
}

void HistoryWindow::selectDay(QDate day)
{
    const int index = dayCombo->findData(day);
    if (index >= 0)
        dayCombo->setCurrentIndex(index);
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
    // Example: a line written for the 3rd drops cached readings for the 4th onward and keeps the
    // 3rd's own, because what was open before the 3rd does not depend on it. The epoch bump also
    // stops any reading already in flight from caching its result.
    for (auto it = openBefore_.begin(); it != openBefore_.end();)
        it = it.key() > day ? openBefore_.erase(it) : std::next(it);
    // A day not yet in the box is added by refilling it.
    if (dayCombo->findData(day) < 0)
        fillDays();
    // Lines for a day that is not shown change nothing visible.
    if (day != chosenDay())
        return;
    showDay();
    // A busy room writes a line per request; the requests are served on
    // this thread, so the heavy page waits for a quiet moment.
    if (tabs->currentIndex() == WeekTab && !weekFollow_.isActive())
        weekFollow_.start();
}

void HistoryWindow::fillGames()
{
    QStringList pools;
    // Collects each pool name of the day once, sorted below.
    for (const HistoryRecord& r : dayRecords_)
        if (!pools.contains(r.pool))
            pools << r.pool;
    pools.sort();
    // A chosen game stays in the list even on a day without it.
    const QString current = gameCombo->currentData().toString();
    if (!current.isEmpty() && !pools.contains(current))
        pools << current;
    refill(gameCombo, QStringLiteral("모든 게임"), pools, [](const QString& v) { return v; });
}

void HistoryWindow::showRows()
{
    // shown_ is kept for the CSV export, so the exported rows are exactly those on screen.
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
        item->setText(ColItem, ItemLabel(r));
        item->setText(ColRoom, r.room);
        if (r.isRefusal())
            for (int c = ColTime; c <= ColRoom; ++c)
                item->setForeground(c, QColor(0xB0, 0x00, 0x00));
        anyRoom = anyRoom || !r.room.isEmpty();
        items << item;
    }
    historyList->clear();
    historyList->addTopLevelItems(items);
    // The room column is hidden when no shown row names a room.
    historyList->setColumnHidden(ColRoom, !anyRoom);
    // A per-minute count line stands for its count of refusals.
    const int refused = std::accumulate(dayRecords_.begin(), dayRecords_.end(), 0,
                                        [](int sum, const HistoryRecord& r) { return sum + (r.isRefusal() ? r.count : 0); });
    // Shown rows against the day's total. The refusal count covers all of the day's records, not
    // only the filtered ones.
    QString count = QStringLiteral("%1건 표시 · 이 날 전체 %2건").arg(shown_.size()).arg(dayRecords_.size());
    if (refused > 0)
        count += QStringLiteral(" (거절 %1건)").arg(refused);
    countLabel->setText(count);
}

void HistoryWindow::showUsage()
{
    // Reading the days before is the slow part: only for a visible chart.
    if (tabs->currentIndex() != UsageTab)
        return;
    const QDate day = chosenDay();
    // Read once per day and kept in openBefore_ until dayWritten drops it.
    if (!openBefore_.contains(day))
        openBefore_.insert(day, OpenLeasesBefore(sources_.folder, day));
    std::vector<PoolUsage> usage = UsageThroughDay(openBefore_.value(day), dayRecords_, day);
    const QString game = gameCombo->currentData().toString();
    if (!game.isEmpty())
        std::erase_if(usage, [&](const PoolUsage& p) { return p.pool != game; });
    QStringList pools;
    for (const PoolUsage& p : usage)
        pools << p.pool;
    QHash<QString, int> sizes = poolSizes(pools);
    const QDateTime now = clock_.localNow();
    // Today's chart runs up to now; an earlier day's chart runs to the following midnight.
    // Example: for yesterday, until is today at 00:00.
    const QDateTime until = day == now.date() ? now : QDateTime(day.addDays(1), QTime(0, 0));
    usageChart->setUsage(std::move(usage), sizes, day, until);
}

QHash<QString, int> HistoryWindow::poolSizes(const QStringList& pools) const
{
    QHash<QString, int> sizes;
    // Without a poolSize source the map stays empty; pools whose size is unknown are left out.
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
    if (tabs->currentIndex() != WeekTab)
        return;
    // Each call takes a new job number, and weekRead shows only the result of the newest one.
    const quint64 job = ++weekJob_;
    const quint64 epoch = openEpoch_;
    const QString folder = sources_.folder;
    const QDate last = chosenDay();
    const int days = spanCombo->currentData().toInt();
    // Example: 7 days ending on the 10th gives a first day of the 4th, both days included.
    const QDate first = last.addDays(1 - days);
    const QDateTime now = clock_.localNow();
    std::optional<OpenLeases> known;
    // A cached reading is copied into the task, so the worker never touches openBefore_.
    if (openBefore_.contains(first))
        known = openBefore_.value(first);
    QPointer<HistoryWindow> self(this);
    // Everything the worker uses is copied into it. The window is reached again only through the
    // QPointer, on the main thread.
    QThreadPool::globalInstance()->start([=] {
        OpenLeases open = known ? *known : OpenLeasesBefore(folder, first);
        UsageSpan span = SummariseSpan(folder, last, days, now, open);
        // Delivered on the main thread, where the window would be deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, job, epoch, first, open = std::move(open), span = std::move(span)]() mutable {
                // If the window was deleted meanwhile, the QPointer is null and the result is
                // dropped.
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
    // Records which job's result the chart now shows.
    weekShown_ = job;
    const QString game = gameCombo->currentData().toString();
    // The game chosen at delivery decides which pools remain.
    if (!game.isEmpty())
        std::erase_if(span.pools, [&](const PoolSpan& p) { return p.pool != game; });
    QStringList pools;
    for (const PoolSpan& p : span.pools)
        pools << p.pool;
    QHash<QString, int> sizes = poolSizes(pools);
    weekChart->setSpan(std::move(span), std::move(sizes));
}

void HistoryWindow::exportRows()
{
    // On the multi-day tab the chart's span is exported; on other tabs, the filtered day rows.
    const bool week = tabs->currentIndex() == WeekTab;
    const QString suggested = QDir::home().filePath(
        week ? QStringLiteral("pellix-usage-%1-%2days.csv")
                   .arg(chosenDay().toString(Qt::ISODate))
                   .arg(spanCombo->currentData().toInt())
             : QStringLiteral("pellix-history-%1.csv").arg(chosenDay().toString(Qt::ISODate)));
    // An empty path, from a cancelled dialog or a missing chooser, exports nothing.
    const QString path = choosePath_ ? choosePath_(suggested) : QString();
    if (path.isEmpty())
        return;
    try {
        if (week) {
            QStringList pools;
            for (const PoolSpan& p : weekChart->span().pools)
                pools << p.pool;
            // Pool sizes are looked up again for the exported pools.
            WriteFileAtomically(path, UsageSpanCsv(weekChart->span(), poolSizes(pools)));
            countLabel->setText(QStringLiteral("%1일 사용량을 %2에 저장 하였습니다").arg(weekChart->span().days).arg(path));
            return;
        }
        WriteFileAtomically(path, HistoryCsv(shown_));
        countLabel->setText(QStringLiteral("%1건을 %2에 저장 하였습니다").arg(shown_.size()).arg(path));
    } catch (const PellixError& error) {
        if (showMessage_)
            showMessage_(error.message());
    }
}

void HistoryWindow::saveKeepDays()
{
    try {
        // The value goes to the cdset file named in sources_; the result in either case reaches
        // the operator only through the message sink.
        SaveHistoryKeepDays(sources_.cdsetPath, keepDaysEdit->value());
        if (showMessage_)
            showMessage_(QStringLiteral("저장 하였습니다"));
    } catch (const PellixError& error) {
        if (showMessage_)
            showMessage_(error.message());
    }
}

// Counts a pool's leasable entries: the enabled keys of a CD-key pool, or the account total
// otherwise. Any std::exception raised while reading gives nullopt, meaning the size is unknown.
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
