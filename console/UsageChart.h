#pragma once

#include "history/UsageSeries.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QWidget>
#include <vector>

// How many of each pool were in use through a day: one strip per pool,
// a step line over the 24 hours, the pool's size as a dashed line, and the
// peak against the size in the strip's title. Painted by hand: a step line
// and one reference line per pool need no charting library, and the
// picture stays the same wherever the console runs.
class UsageChart : public QWidget {
    Q_OBJECT
public:
    explicit UsageChart(QWidget* parent = nullptr);

    // `sizes`: leasable entries per pool now (missing or < 0: unknown).
    // `until`: where the line ends (now, for today; the day's end otherwise).
    void setUsage(std::vector<PoolUsage> usage, QHash<QString, int> sizes, QDate day, QDateTime until);

    const std::vector<PoolUsage>& usage() const { return usage_; }

    // The strip's title: "Steam   최대 3 / 크기 8 · 19:42" (size "?" when
    // unknown; "부족" appended when the peak reached the size).
    static QString title(const PoolUsage& pool, int size);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintStrip(class QPainter& painter, const QRect& strip, const PoolUsage& pool, int size) const;

    std::vector<PoolUsage> usage_;
    QHash<QString, int> sizes_;
    QDate day_;
    QDateTime until_;
};
