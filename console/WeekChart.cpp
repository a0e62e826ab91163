/*
 * Draws a multi-day usage span as one block per pool under a legend line. setSpan stores the span
 * and sizes and sets the minimum height from sizeHint. Both paintEvent and paintBlock take their
 * geometry from rowHeight and blockHeight, which depend on the span's day count. paintBlock draws
 * the title, a day-by-hour heat map with refusal dots and daily totals, an hour axis, and hourly
 * refusal bars.
 */
#include "console/WeekChart.h"

#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int LegendHeight = 22;
constexpr int TitleHeight = 22;
constexpr int DayLabelWidth = 66;
constexpr int DayTotalWidth = 52;
constexpr int AxisHeight = 16;
constexpr int BarsHeight = 30;
constexpr int BlockGap = 14;
constexpr int Margin = 6;
const QColor EmptyColour(0xFF, 0xFF, 0xFF);
const QColor FullColour(0x1F, 0x5F, 0xA8);
const QColor ShortColour(0xC0, 0x39, 0x2B);
const QColor GridColour(0xDD, 0xDD, 0xDD);
const QColor FutureColour(0xF2, 0xF2, 0xF2);

// Per-channel linear mix, with t clamped to 0..1 and the result fully opaque; t 0.5 gives a colour
// halfway between white and the full colour.
QColor blend(const QColor& from, const QColor& to, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

} // namespace

WeekChart::WeekChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("weekChart"));
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void WeekChart::setSpan(UsageSpan span, QHash<QString, int> sizes)
{
    span_ = std::move(span);
    sizes_ = std::move(sizes);
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

// A 7-day span gets 18-pixel rows, 14 days get 12, and 30 days get 10.
int WeekChart::rowHeight() const
{
    // A week has room for the numbers in its cells; a month does not.
    return span_.days <= 7 ? 18 : span_.days <= 14 ? 12 : 10;
}

int WeekChart::blockHeight() const
{
    // For 7 days: 22 + 7 × 18 + 16 + 30 + 14 = 208 pixels.
    return TitleHeight + span_.days * rowHeight() + AxisHeight + BarsHeight + BlockGap;
}

QSize WeekChart::sizeHint() const
{
    // One block is reserved even with no pools, which leaves room for the placeholder text.
    return {680, LegendHeight + std::max(1, int(span_.pools.size())) * blockHeight()};
}

QString WeekChart::title(const PoolSpan& pool, int size)
{
    QString text = QStringLiteral("%1   최대 %2 / 크기 %3")
                       .arg(pool.pool)
                       .arg(pool.peak)
                       .arg(size >= 0 ? QString::number(size) : QStringLiteral("?"));
    // The peak time is shown only when it is valid and something was in use; the refusal total is
    // always shown, including 0.
    if (pool.peakAt.isValid() && pool.peak > 0)
        text += QStringLiteral(" · ") + pool.peakAt.toString(QStringLiteral("MM-dd HH:mm"));
    text += QStringLiteral(" · 거절 %1").arg(pool.refusedTotal());
    if (size >= 0 && pool.peak >= size)
        text += QStringLiteral("   부족");
    return text;
}

void WeekChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor muted = palette().color(QPalette::PlaceholderText);
    painter.setPen(muted);
    if (span_.pools.empty()) {
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("이 기간에는 기록이 없습니다"));
        return;
    }
    QString legend = QStringLiteral("칸: 그 시간 가장 많이 쓰인 수 (진할수록 크기에 가까움, 빨강 = 크기에 닿음) · ●: 거절");
    if (span_.skippedLines > 0)
        legend += QStringLiteral(" · 읽지 못한 줄 %1").arg(span_.skippedLines);
    painter.drawText(QRect(Margin, 0, width() - 2 * Margin, LegendHeight), Qt::AlignLeft | Qt::AlignVCenter, legend);
    for (size_t i = 0; i < span_.pools.size(); ++i)
        paintBlock(painter, LegendHeight + int(i) * blockHeight(), span_.pools[i],
                   sizes_.value(span_.pools[i].pool, -1));
}

void WeekChart::paintBlock(QPainter& painter, int top, const PoolSpan& pool, int size) const
{
    const QColor text = palette().color(QPalette::Text);
    const QColor muted = palette().color(QPalette::PlaceholderText);
    const bool short_ = size >= 0 && pool.peak >= size;

    QFont bold = font();
    bold.setBold(true);
    painter.setFont(bold);
    painter.setPen(short_ ? ShortColour : text);
    painter.drawText(QRect(Margin, top, width() - 2 * Margin, TitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     title(pool, size));

    QFont small = font();
    // pixelSize is -1 for a font sized in points, which falls back to 9; otherwise the font is two
    // pixels smaller, but never below 8.
    small.setPixelSize(std::max(8, font().pixelSize() > 0 ? font().pixelSize() - 2 : 9));
    painter.setFont(small);

    const int row = rowHeight();
    const int gridLeft = Margin + DayLabelWidth;
    // The grid keeps at least 24 pixels, so each of the 24 cells stays at least one pixel wide on
    // a narrow widget.
    const int gridWidth = std::max(24, width() - gridLeft - DayTotalWidth - Margin);
    const double cell = gridWidth / 24.0;
    const int gridTop = top + TitleHeight;
    painter.setPen(muted);
    painter.drawText(QRect(gridLeft + gridWidth + 4, top, DayTotalWidth - 4, TitleHeight), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("거절/일"));
    // The shade's top: the size, or the peak where the size is unknown or passed.
    const int scale = std::max({size, pool.peak, 1});
    // The Korean locale gives the day labels Korean weekday names.
    const QLocale korean(QLocale::Korean);

    for (int d = 0; d < span_.days; ++d) {
        const int y = gridTop + d * row;
        const QDate date = span_.dayAt(size_t(d));
        // Days past the end of `recorded` count as unrecorded, and their labels are drawn muted.
        const bool recorded = d < int(span_.recorded.size()) && span_.recorded[size_t(d)];
        // Small rows label every other day, counted back from the last.
        const bool labelled = row >= 12 || (span_.days - 1 - d) % 2 == 0;
        // With 30 days of 10-pixel rows, the labelled rows are 29, 27, 25 and so on, so the last
        // day is always labelled.
        if (labelled) {
            painter.setPen(recorded ? text : muted);
            // Small rows shift the label up 3 pixels and give it at least 14 pixels of height so
            // the text fits.
            painter.drawText(QRect(Margin, y - (row < 12 ? 3 : 0), DayLabelWidth - 4, std::max(row, 14)),
                             Qt::AlignRight | Qt::AlignVCenter,
                             korean.toString(date, QStringLiteral("MM-dd ddd")));
        }
        for (int h = 0; h < 24; ++h) {
            const QRectF box(gridLeft + h * cell, y, cell, row);
            const int inUse = pool.inUse[size_t(d)][size_t(h)];
            QColor fill = FutureColour;
            // NoFigure keeps the pale grey. Red needs a known size reached by a nonzero count, so
            // a size-0 pool with nothing in use stays white. Otherwise the shade is inUse/scale;
            // with a scale of 8, a count of 2 blends a quarter of the way.
            if (inUse != NoFigure)
                fill = size >= 0 && inUse >= size && inUse > 0 ? ShortColour
                                                               : blend(EmptyColour, FullColour, double(inUse) / scale);
            painter.fillRect(box.adjusted(0.5, 0.5, -0.5, -0.5), fill);
            const int refused = pool.refused[size_t(d)][size_t(h)];
            if (refused > 0) {
                // The dot radius is 36% of the cell's shorter side, and the dot is white on a red
                // cell so it stays visible.
                const double r = std::min(cell, double(row)) * 0.36;
                painter.setPen(Qt::NoPen);
                painter.setBrush(fill == ShortColour ? QColor(Qt::white) : ShortColour);
                painter.drawEllipse(box.center(), r, r);
                // The brush is cleared so the later grid rectangle is drawn as an outline only.
                painter.setBrush(Qt::NoBrush);
            }
        }
        const int dayRefused = pool.refusedOn(size_t(d));
        if (dayRefused > 0) {
            painter.setPen(ShortColour);
            painter.drawText(QRect(gridLeft + gridWidth + 4, y - (row < 12 ? 3 : 0), DayTotalWidth - 4, std::max(row, 14)),
                             Qt::AlignLeft | Qt::AlignVCenter, QString::number(dayRefused));
        }
    }
    const int gridBottom = gridTop + span_.days * row;
    painter.setPen(GridColour);
    // The rectangle supplies the 0 and 24 hour edges, so the loop draws only the inner lines at 3
    // through 21.
    painter.drawRect(QRectF(gridLeft, gridTop, gridWidth, span_.days * row));
    for (int h = 3; h < 24; h += 3) {
        const double x = gridLeft + h * cell;
        painter.drawLine(QPointF(x, gridTop), QPointF(x, gridBottom));
    }
    painter.setPen(muted);
    for (int h = 0; h <= 24; h += 3)
        painter.drawText(QRectF(gridLeft + h * cell - 14, gridBottom, 28, AxisHeight), Qt::AlignHCenter | Qt::AlignTop,
                         QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')));

    // Refusals per hour of the day, summed over the span.
    const HourCounts byHour = pool.refusedByHour();
    // Bars are scaled against the busiest hour; when no hour has a refusal, a note replaces the
    // bars and the block ends here.
    const int most = *std::max_element(byHour.begin(), byHour.end());
    const int barsTop = gridBottom + AxisHeight;
    painter.drawText(QRect(Margin, barsTop, DayLabelWidth - 4, BarsHeight - 4), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("시간별 거절"));
    painter.setPen(GridColour);
    painter.drawLine(QPointF(gridLeft, barsTop + BarsHeight - 4), QPointF(gridLeft + gridWidth, barsTop + BarsHeight - 4));
    if (most == 0) {
        painter.setPen(muted);
        painter.drawText(QRect(gridLeft + 4, barsTop, gridWidth, BarsHeight - 4), Qt::AlignLeft | Qt::AlignVCenter,
                         QStringLiteral("거절 없음"));
        return;
    }
    for (int h = 0; h < 24; ++h) {
        if (byHour[size_t(h)] == 0)
            continue;
        // The busiest hour gets 30 - 14 = 16 pixels; an hour with half as many gets 8. Bars stand
        // on the baseline 26 pixels below barsTop.
        const double height = double(BarsHeight - 14) * byHour[size_t(h)] / most;
        const QRectF bar(gridLeft + h * cell + cell * 0.2, barsTop + BarsHeight - 4 - height, cell * 0.6, height);
        painter.fillRect(bar, ShortColour);
        painter.setPen(ShortColour);
        painter.drawText(QRectF(bar.left() - 6, bar.top() - 11, bar.width() + 12, 10), Qt::AlignHCenter | Qt::AlignBottom,
                         QString::number(byHour[size_t(h)]));
    }
}
