/*
 * Draws a day's usage with one 118-pixel strip per pool. setUsage stores the series, the sizes,
 * the day and the end time, then resizes and asks for a repaint. paintEvent hands each pool to
 * paintStrip with its size looked up by name, where -1 means unknown. paintStrip lays out the
 * title, a grid with three-hour ticks, the filled step line, and a dashed line at the size.
 */
#include "console/UsageChart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr int StripHeight = 118;
constexpr int TitleHeight = 20;
constexpr int LeftMargin = 34;
constexpr int RightMargin = 12;
constexpr int BottomMargin = 18;
const QColor LineColour(0x1F, 0x5F, 0xA8);
const QColor FillColour(0x1F, 0x5F, 0xA8, 48);
const QColor SizeColour(0xC0, 0x39, 0x2B);
const QColor GridColour(0xDD, 0xDD, 0xDD);
}

UsageChart::UsageChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("usageChart"));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void UsageChart::setUsage(std::vector<PoolUsage> usage, QHash<QString, int> sizes, QDate day, QDateTime until)
{
    usage_ = std::move(usage);
    sizes_ = std::move(sizes);
    day_ = day;
    until_ = until;
    // An empty list still reserves one strip, which is where the placeholder text goes.
    setMinimumHeight(std::max(1, int(usage_.size())) * StripHeight);
    updateGeometry();
    update();
}

QSize UsageChart::sizeHint() const
{
    return {640, std::max(1, int(usage_.size())) * StripHeight};
}

QString UsageChart::title(const PoolUsage& pool, int size)
{
    QString text = QStringLiteral("%1   최대 %2 / 크기 %3 · %4")
                       .arg(pool.pool)
                       .arg(pool.peak)
                       .arg(size >= 0 ? QString::number(size) : QStringLiteral("?"))
                       .arg(pool.peakAt.toString(QStringLiteral("HH:mm")));
    // The marker needs a known size; with size 8, a peak of 8 or more appends it, and size -1
    // never does.
    if (size >= 0 && pool.peak >= size)
        text += QStringLiteral("   부족");
    return text;
}

void UsageChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (usage_.empty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("이 날에는 대여 기록이 없습니다"));
        return;
    }
    for (size_t i = 0; i < usage_.size(); ++i) {
        const QRect strip(0, int(i) * StripHeight, width(), StripHeight);
        // A pool missing from the hash gets -1, which shows as "?" and draws no dashed line.
        paintStrip(painter, strip, usage_[i], sizes_.value(usage_[i].pool, -1));
    }
}

void UsageChart::paintStrip(QPainter& painter, const QRect& strip, const PoolUsage& pool, int size) const
{
    // Title.
    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    // Same test as in title, so the title turns red exactly when the marker is appended.
    const bool short_ = size >= 0 && pool.peak >= size;
    painter.setPen(short_ ? SizeColour : palette().color(QPalette::Text));
    painter.drawText(QRect(strip.left() + 6, strip.top() + 2, strip.width() - 12, TitleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, title(pool, size));
    painter.setFont(font());

    // Plot height is 118 - 20 - 4 - 18 - 6 = 70 pixels in each strip.
    const QRect plot(strip.left() + LeftMargin, strip.top() + TitleHeight + 4,
                     strip.width() - LeftMargin - RightMargin, strip.height() - TitleHeight - 4 - BottomMargin - 6);
    // Largest of size, peak and 1; the 1 keeps yOf from dividing by zero. Size 8 and peak 3 give
    // 8; unknown size and peak 0 give 1.
    const int top = std::max({size, pool.peak, 1});
    const qint64 daySeconds = 24 * 3600;
    const QDateTime start(day_, QTime(0, 0));
    auto xOf = [&](const QDateTime& at) {
        // Times before midnight pin to the left edge and times past the day's end pin to the
        // right.
        const qint64 s = std::clamp<qint64>(start.secsTo(at), 0, daySeconds);
        return plot.left() + double(plot.width()) * double(s) / double(daySeconds);
    };
    // With top 8 and a 70-pixel plot, a count of 4 sits 35 pixels above the bottom.
    auto yOf = [&](int count) { return plot.bottom() - double(plot.height()) * count / top; };

    // Grid: hours every three, the count axis at 0 and the top.
    painter.setPen(GridColour);
    painter.drawRect(plot);
    const QColor label = palette().color(QPalette::PlaceholderText);
    for (int hour = 0; hour <= 24; hour += 3) {
        const double x = plot.left() + plot.width() * hour / 24.0;
        painter.setPen(GridColour);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(label);
        painter.drawText(QRectF(x - 20, plot.bottom() + 2, 40, BottomMargin), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
    }
    painter.drawText(QRectF(strip.left(), yOf(top) - 8, LeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(top));
    painter.drawText(QRectF(strip.left(), yOf(0) - 8, LeftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("0"));

    // The steps, filled below, up to `until`.
    const QDateTime end = std::min(until_, start.addSecs(daySeconds));
    QPainterPath line;
    // The path begins at midnight at the first step's level, 0 without steps; each later step adds
    // a horizontal run to its time, then a vertical jump to its count, and steps past the end stop
    // the walk.
    line.moveTo(xOf(start), yOf(pool.steps.empty() ? 0 : pool.steps.front().inUse));
    for (size_t i = 0; i < pool.steps.size(); ++i) {
        const UsageStep& step = pool.steps[i];
        if (step.at > end)
            break;
        if (i > 0) {
            line.lineTo(xOf(step.at), line.currentPosition().y());
            line.lineTo(xOf(step.at), yOf(step.inUse));
        }
    }
    // Holds the last level flat to the end.
    line.lineTo(xOf(end), line.currentPosition().y());
    // The fill copies the line and closes it down to zero; it is painted before the stroke so the
    // line stays on top.
    QPainterPath area = line;
    area.lineTo(xOf(end), yOf(0));
    area.lineTo(xOf(start), yOf(0));
    area.closeSubpath();
    painter.fillPath(area, FillColour);
    painter.setPen(QPen(LineColour, 2));
    painter.drawPath(line);

    // The pool's size.
    if (size >= 0) {
        QPen dashed(SizeColour, 1.5, Qt::DashLine);
        painter.setPen(dashed);
        painter.drawLine(QPointF(plot.left(), yOf(size)), QPointF(plot.right(), yOf(size)));
    }
}
