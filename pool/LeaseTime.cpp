/*
 * Writes lease stamps in one fixed 24-hour form. It reads back either that form or a 12-hour form
 * with a designator, with a throwing variant wrapped around the optional parser and a distance in
 * whole hours.
 */
#include "pool/LeaseTime.h"
#include "common/PellixError.h"

#include <QRegularExpression>
#include <cstdlib>

QString FormatLeaseTime(const QDateTime& localTime)
{
    return localTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<QDateTime> TryParseLeaseTime(const QString& stamp)
{
    // Date, then either a 24-hour time or a 12-hour time after a designator.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2}) (?:(오전|오후|AM|PM) (\\d{1,2})|(\\d{2})):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = form.match(stamp);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int hour;
    const QString designator = m.captured(4);
    if (designator.isEmpty()) {
        hour = m.captured(6).toInt();
    } else {
        hour = m.captured(5).toInt();
        if (hour < 1 || hour > 12)
            return std::nullopt;
        const bool afternoon = designator == QStringLiteral("오후") || designator == QLatin1String("PM");
        // On the 12-hour clock, 12 maps to 0 before the afternoon offset is added: 12 AM gives 0,
        // 12 PM gives 12, 3 PM gives 15.
        hour = hour % 12 + (afternoon ? 12 : 0);
    }
    const QTime time(hour, m.captured(7).toInt(), m.captured(8).toInt());
    // The pattern checks only digit counts, so stamps like 2023-02-30 or 25:00:00 get this far;
    // QDate and QTime reject them here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime result(date, time);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

QDateTime ParseLeaseTime(const QString& stamp)
{
    if (auto parsed = TryParseLeaseTime(stamp))
        return *parsed;
    throw PellixError(QStringLiteral("'%1' is not a valid date and time").arg(stamp));
}

qint64 LeaseAgeHours(const QDateTime& stamp, const QDateTime& now)
{
    const qint64 ms = now.toMSecsSinceEpoch() - stamp.toMSecsSinceEpoch();
    // Truncating division: 89 minutes counts as 1 hour, and a stamp 2.5 hours in the future counts
    // as 2.
    return (ms < 0 ? -ms : ms) / 3600000;
}
