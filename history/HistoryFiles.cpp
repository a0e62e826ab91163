/*
 * Maps day files to and from local dates, lists the days present, reads a day file back into
 * records, and removes day files by age or by total size. HistoryDays is the listing the others
 * build on: it keeps only names HistoryFileDay accepts and sorts them oldest first, so both
 * removal loops can stop early.
 */
#include "history/HistoryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kSuffix = QStringLiteral(".jsonl");
}

QString HistoryFileName(QDate day)
{
    // Qt::ISODate gives zero-padded "yyyy-MM-dd", so file names sort in date order.
    return day.toString(Qt::ISODate) + kSuffix;
}

QDate HistoryFileDay(const QString& fileName)
{
    static const QRegularExpression form(QStringLiteral(R"(^(\d{4}-\d{2}-\d{2})\.jsonl$)"));
    const auto match = form.match(fileName);
    // The pattern checks only the shape; QDate::fromString then rejects an impossible date such as
    // month 13, which yields an invalid date.
    return match.hasMatch() ? QDate::fromString(match.captured(1), Qt::ISODate) : QDate();
}

QList<QDate> HistoryDays(const QString& folder)
{
    QList<QDate> days;
    // The wildcard limits the listing to ".jsonl" files; the loop drops any whose stem is not a
    // valid date.
    const QStringList names = QDir(folder).entryList({QStringLiteral("*") + kSuffix}, QDir::Files);
    for (const QString& name : names)
        if (const QDate day = HistoryFileDay(name); day.isValid())
            days << day;
    std::sort(days.begin(), days.end());
    return days;
}

HistoryDay ReadHistoryDay(const QString& folder, QDate day)
{
    HistoryDay result;
    QFile file(QDir(folder).filePath(HistoryFileName(day)));
    // A file that cannot be opened leaves found false and no records, the same as a missing day.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.found = true;
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        // Only the last piece can lack its line end; it is counted once and reading stops.
        if (end < 0) {
            ++result.skippedLines;   // torn: its line end never reached the disk
            break;
        }
        const QByteArrayView line(bytes.constData() + start, end - start);
        // Empty lines are passed over and not counted as skipped.
        if (!line.isEmpty()) {
            if (auto record = ParseHistoryLine(line))
                result.records.push_back(std::move(*record));
            else
                ++result.skippedLines;
        }
        start = end + 1;
    }
    return result;
}

QList<QDate> RemoveExpiredHistory(const QString& folder, QDate today, int keepDays)
{
    QList<QDate> removed;
    if (keepDays < 1 || !today.isValid())
        return removed;
    // keepDays 1 gives oldestKept = today, so only today's file stays; 3 keeps today and the two
    // days before.
    const QDate oldestKept = today.addDays(-(keepDays - 1));
    for (const QDate day : HistoryDays(folder)) {
        // Days come sorted, so the first kept day ends the loop.
        if (day >= oldestKept)
            break;
        // A file that fails to go is not reported and is tried again on the next call.
        if (QFile::remove(QDir(folder).filePath(HistoryFileName(day))))
            removed << day;
    }
    return removed;
}

namespace {

QList<std::pair<QDate, qint64>> daySizes(const QString& folder)
{
    QList<std::pair<QDate, qint64>> sizes;
    const QDir dir(folder);
    for (const QDate day : HistoryDays(folder))
        sizes.append({day, QFileInfo(dir.filePath(HistoryFileName(day))).size()});
    return sizes;
}

} // namespace

qint64 HistorySize(const QString& folder)
{
    qint64 total = 0;
    for (const auto& [day, size] : daySizes(folder))
        total += size;
    return total;
}

QList<QDate> RemoveOldestOverCap(const QString& folder, qint64 maxBytes, QDate keep)
{
    QList<QDate> removed;
    if (maxBytes < 1)
        return removed;
    const auto sizes = daySizes(folder);
    qint64 total = 0;
    for (const auto& [day, size] : sizes)
        total += size;
    for (const auto& [day, size] : sizes) {
        // Example: files of 40, 30 and 50 bytes with a cap of 90 total 120; the oldest goes, 80
        // fits, and the loop stops.
        if (total <= maxBytes)
            break;
        if (day == keep)
            continue;
        // The total drops only on a successful remove, so a file that stays makes the loop try the
        // next oldest.
        if (QFile::remove(QDir(folder).filePath(HistoryFileName(day)))) {
            removed << day;
            total -= size;
        }
    }
    return removed;
}
