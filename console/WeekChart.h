#pragma once

#include "history/UsageSpan.h"

#include <QHash>
#include <QWidget>

class QPainter;

// A week or a month at a glance: one block per pool, a heat map of days
// (rows) by hours (columns) whose shade is the most in use in that hour
// against the pool's size (red where it reached the size), refusals as red
// marks in their hour, the refusals of each day at the row's end and summed
// per hour of the day below. Painted by hand, as the usage chart is.
class WeekChart : public QWidget {
    Q_OBJECT
public:
    explicit WeekChart(QWidget* parent = nullptr);

    // `sizes`: leasable entries per pool now (missing or < 0: unknown).
    void setSpan(UsageSpan span, QHash<QString, int> sizes);
    const UsageSpan& span() const { return span_; }

    // "Steam   최대 4 / 크기 4 · 12-12 19:42 · 거절 7" (size "?" when unknown;
    // "부족" appended when the peak reached the size).
    static QString title(const PoolSpan& pool, int size);

    QSize sizeHint() const override;

protected:
    void paintEvent(class QPaintEvent* event) override;

private:
    int rowHeight() const;
    int blockHeight() const;
    void paintBlock(QPainter& painter, int top, const PoolSpan& pool, int size) const;

    UsageSpan span_;
    QHash<QString, int> sizes_;
};
