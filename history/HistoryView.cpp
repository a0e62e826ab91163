/*
 * Filters a day's records for the history page, orders them newest first, renders them as CSV, and
 * maps stored action, reason and pool words to the Korean labels the operator reads. Matches
 * combines three filters, each passing on an empty value; the CSV shows the same labels for the
 * item column as the page.
 */
#include "history/HistoryView.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace {

// A whole address names one PC ("192.168.0.2" is not "192.168.0.21");
// anything shorter finds every address that holds it.
bool pcMatches(const QString& wanted, const QString& ip)
{
    const QString text = wanted.trimmed();
    if (text.isEmpty())
        return true;
    static const QRegularExpression whole(QStringLiteral(R"(^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$)"));
    return whole.match(text).hasMatch() ? ip == text : ip.contains(text);
}

} // namespace

bool Matches(const HistoryFilter& filter, const HistoryRecord& record)
{
    return (filter.pool.isEmpty() || record.pool == filter.pool) && pcMatches(filter.pc, record.ip)
        && (filter.reason.isEmpty() || record.reason == filter.reason);
}

std::vector<HistoryRecord> FilteredNewestFirst(const std::vector<HistoryRecord>& records, const HistoryFilter& filter)
{
    std::vector<HistoryRecord> rows;
    // Walking backwards first and then a stable sort by time leaves records of one instant in
    // reversed file order.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (Matches(filter, *it))
            rows.push_back(*it);
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HistoryRecord& a, const HistoryRecord& b) { return a.time > b.time; });
    return rows;
}

QString CsvField(QString text)
{
    // The apostrophe goes in before the quoting check, so "-5" becomes '-5 and "=a,b" becomes a
    // quoted "'=a,b".
    if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n'))
        || text.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled: a"b becomes "a""b".
        text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        return QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QByteArray HistoryCsv(const std::vector<HistoryRecord>& rows)
{
    QString text = QStringLiteral("time,action,reason,pc,pool,item,room\r\n");
    for (const HistoryRecord& r : rows) {
        // The time is printed without its offset, as the wall time of the offset it was stored
        // with; ItemLabel puts the count text in place of the item on count lines.
        const QStringList fields = {r.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")), r.action, r.reason,
                                    r.ip, r.pool, ItemLabel(r), r.room};
        QStringList quoted;
        for (const QString& f : fields)
            quoted << CsvField(f);
        text += quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    // These three bytes are the UTF-8 byte-order mark.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QString ActionLabel(const QString& action)
{
    if (action == QLatin1String("lease"))
        return QStringLiteral("대여");
    if (action == QLatin1String("release"))
        return QStringLiteral("반납");
    if (action == QLatin1String("refused"))
        return QStringLiteral("거절");
    return action;
}

QString ReasonLabel(const QString& reason)
{
    static const QHash<QString, QString> labels = {
        {QStringLiteral("request"), QStringLiteral("요청")},
        {QStringLiteral("client_release"), QStringLiteral("PC 반납")},
        {QStringLiteral("relet"), QStringLiteral("재대여")},
        {QStringLiteral("alive_silence"), QStringLiteral("응답 없음")},
        {QStringLiteral("time_out"), QStringLiteral("시간 초과")},
        {QStringLiteral("operator"), QStringLiteral("운영자")},
        {QStringLiteral("no_free_entry"), QStringLiteral("남은 것 없음")},
        {QStringLiteral("store_unreachable"), QStringLiteral("저장소 연결 안 됨")},
        {QStringLiteral("address_check"), QStringLiteral("주소 확인")},
        {QStringLiteral("pc_limit"), QStringLiteral("PC 한도")},
    };
    // An unknown word is its own label.
    return labels.value(reason, reason);
}

QString PoolLabel(const QString& pool)
{
    return pool == QLatin1String(UnknownGamePool) ? QStringLiteral("알 수 없는 게임") : pool;
}

QString ItemLabel(const HistoryRecord& record)
{
    // A count of 118 gives "118건 (1분 동안)"; a lease, a release or a single refusal shows the masked
    // item.
    return record.count > 1 ? QStringLiteral("%1건 (1분 동안)").arg(record.count) : record.item;
}

const QStringList& ReasonWords()
{
    // The same words as the label table above, in the order the page lists them.
    static const QStringList words = {QStringLiteral("request"),       QStringLiteral("client_release"),
                                      QStringLiteral("relet"),         QStringLiteral("alive_silence"),
                                      QStringLiteral("time_out"),      QStringLiteral("operator"),
                                      QStringLiteral("no_free_entry"), QStringLiteral("store_unreachable"),
                                      QStringLiteral("address_check"), QStringLiteral("pc_limit")};
    return words;
}
