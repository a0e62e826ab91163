#pragma once

#include "history/HistoryRecord.h"
#include "history/HistoryView.h"
#include "history/UsageSeries.h"
#include "history/UsageSpan.h"

#include <QDate>
#include <QHash>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

class Clock;
class PoolStore;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class UsageChart;
class WeekChart;

// The operator's day: a window with the lease history of a chosen day
// ("이력": the latest events first, filtered by game, PC and reason, and
// exported as CSV) and the usage chart of the same day ("사용량": how many
// of each pool were out through the day, and the peak against the pool's
// size), and the week or month up to that day ("주간": in use per hour
// against the size, the queries turned away per day and hour, the peak).
// It reads the history files; it never writes them.
class HistoryWindow : public QWidget {
    Q_OBJECT
public:
    struct Sources {
        QString folder;      // the history folder
        QString cdsetPath;   // where the retention setting lives
        // Leasable entries of a pool now; nothing when it cannot be told.
        std::function<std::optional<int>(const QString& pool)> poolSize;
    };

    HistoryWindow(Sources sources, const Clock& clock, QWidget* parent = nullptr);

    // Controls, named as the window's logic knows them.
    QComboBox* dayCombo = nullptr;
    QComboBox* gameCombo = nullptr;
    QLineEdit* pcEdit = nullptr;
    QComboBox* reasonCombo = nullptr;
    QPushButton* exportButton = nullptr;
    QTabWidget* tabs = nullptr;
    QTreeWidget* historyList = nullptr;
    UsageChart* usageChart = nullptr;
    QComboBox* spanCombo = nullptr;   // 7 or 30 days
    WeekChart* weekChart = nullptr;
    QLabel* countLabel = nullptr;
    QSpinBox* keepDaysEdit = nullptr;
    QPushButton* saveKeepDaysButton = nullptr;

    // Rereads the days on disk and the chosen day; keeps the filters.
    void reload();
    // Lines of `day` were written: the page follows if it shows that day;
    // the week view, which reads up to 30 files, at most every WeekFollowMs.
    void dayWritten(QDate day);
    static constexpr int WeekFollowMs = 10000;
    void selectDay(QDate day);

    // The week view is read on a worker thread; true until the latest
    // reading is shown.
    bool weekPending() const { return weekShown_ != weekJob_; }

    // The rows that pass the filters, newest first, as shown.
    const std::vector<HistoryRecord>& shownRows() const { return shown_; }

    // Tab indexes.
    enum Tab { HistoryTab, UsageTab, WeekTab };

    // Writes the shown rows as CSV to a file the operator picks; on the
    // week tab, the week's figures.
    void exportRows();
    void saveKeepDays();

    // Replaces the file dialog and the message box (tests).
    void setSavePathChooser(std::function<QString(const QString& suggested)> choose);
    void setMessageSink(std::function<void(const QString&)> sink);

private:
    QDate chosenDay() const;
    HistoryFilter filter() const;
    void fillDays();
    void fillGames();
    void showRows();
    void showUsage();
    void showWeek();
    void weekRead(quint64 job, quint64 epoch, QDate first, OpenLeases open, UsageSpan span);
    void showDay();
    QHash<QString, int> poolSizes(const QStringList& pools) const;

    Sources sources_;
    const Clock& clock_;
    std::vector<HistoryRecord> dayRecords_;
    std::vector<HistoryRecord> shown_;
    QHash<QDate, OpenLeases> openBefore_;   // the leases open at each day's start, once read
    std::function<QString(const QString&)> choosePath_;
    std::function<void(const QString&)> showMessage_;
    QTimer weekFollow_;
    quint64 weekJob_ = 0;     // the latest reading asked for
    quint64 weekShown_ = 0;   // the reading shown
    quint64 openEpoch_ = 0;   // counts the writes that may change openBefore_
};

// How many entries of a pool may be leased: the keys not held back (leased
// or not), or every account. Nothing when the store
// cannot tell (a database out of reach).
std::optional<int> LeasableEntries(PoolStore& store, const QString& pool);
