/*
 * Turns lease events and refusals into records, writes each as one compact JSON line, and reads
 * such lines back. Reading tries readOwnForm, a byte scan of exactly the shape HistoryLine writes,
 * and falls back to the nlohmann parser otherwise; both paths end in the same checks on time, pool
 * and action.
 */
#include "history/HistoryRecord.h"
#include "common/SecretMask.h"
#include "history/ClientText.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

QString timeText(const QDateTime& time)
{
    // The offset makes the moment unambiguous across a daylight-saving change.
    const QDateTime withOffset = time.toOffsetFromUtc(time.offsetFromUtc());
    // Converting to a fixed offset equal to the current one keeps the moment, and ISODateWithMs
    // then writes that offset, e.g. "+09:00".
    return withOffset.toString(Qt::ISODateWithMs);
}

bool readText(const Json& object, const char* name, QString& out)
{
    const auto it = object.find(name);
    // A missing member leaves out as it was, so an absent "room" stays empty.
    if (it == object.end())
        return true;   // optional
    // A member of another type, such as a number for "ip", refuses the whole line.
    if (!it->is_string())
        return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}

// The form the writer uses, "2026-12-12T19:42:05.120+09:00", read by hand:
// a month of lines is read when the week view opens, and the general parser
// costs more than the rest of a line. Anything else goes to the general one.
QDateTime parseTime(const QString& text)
{
    // digits returns -1 on any non-digit, which makes the date or time invalid or fails the offset
    // range check.
    const auto digits = [&](int at, int count) {
        int value = 0;
        for (int i = at; i < at + count; ++i) {
            const char16_t c = text[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    // Length 29 and separators at fixed places match only the writer's form: in "…05.120+09:00"
    // the sign sits at 23 and the offset's colon at 26.
    if (text.size() == 29 && text[4] == u'-' && text[7] == u'-' && text[10] == u'T' && text[13] == u':'
        && text[16] == u':' && text[19] == u'.' && (text[23] == u'+' || text[23] == u'-') && text[26] == u':') {
        const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
        const QTime time(digits(11, 2), digits(14, 2), digits(17, 2), digits(20, 3));
        const int hours = digits(24, 2), minutes = digits(27, 2);
        // Hours up to 14 covers every offset in use; "-05:30" gives -60 × 330 = -19800 seconds.
        if (date.isValid() && time.isValid() && hours >= 0 && hours <= 14 && minutes >= 0 && minutes < 60)
            return QDateTime(date, time, Qt::OffsetFromUTC, (text[23] == u'-' ? -60 : 60) * (hours * 60 + minutes));
    }
    // Any other text, such as one without milliseconds, goes to Qt's parser, which returns an
    // invalid time when it cannot read it.
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

// The writer's own line read without the general parser: its members in
// the writer's order, plain ASCII without an escape. Anything else (a
// Hangul pool name, an escape, a line edited by hand) returns false and
// goes to the general parser, which decides.
bool readOwnForm(QByteArrayView line, HistoryRecord& record, QString& time)
{
    // A control byte, a non-ASCII byte or a backslash means the text may need decoding, which only
    // the general parser does.
    for (const char c : line)
        if (uchar(c) < 0x20 || uchar(c) >= 0x80 || c == '\\')
            return false;
    qsizetype at = 0;
    const auto take = [&](std::string_view key, QString& out) {
        // Each key text begins with the closing quote of the previous value, where take left `at`.
        if (!line.sliced(at).startsWith(QByteArrayView(key.data(), qsizetype(key.size()))))
            return false;
        at += qsizetype(key.size());
        const qsizetype end = line.indexOf('"', at);
        if (end < 0)
            return false;
        out = QString::fromLatin1(line.sliced(at, end - at));
        at = end;
        return true;
    };
    // Members must come in this order; a line with "count" fails the end check and goes to the
    // general parser, which reads the count.
    if (!take("{\"time\":\"", time) || !take("\",\"action\":\"", record.action)
        || !take("\",\"reason\":\"", record.reason) || !take("\",\"ip\":\"", record.ip)
        || !take("\",\"pool\":\"", record.pool) || !take("\",\"item\":\"", record.item))
        return false;
    if (line.sliced(at) == QByteArrayView("\"}"))
        return true;
    // "room" is optional, so the line may end after "item" or after "room".
    return take("\",\"room\":\"", record.room) && line.sliced(at) == QByteArrayView("\"}");
}

} // namespace

HistoryRecord RecordOf(const LeaseEvent& event)
{
    HistoryRecord record;
    record.time = event.time;
    record.action = LeaseActionName(event.action);
    record.reason = LeaseReasonName(event.reason);
    record.ip = event.ip;
    record.pool = event.pool;
    record.item = MaskKeyOrId(event.plain);
    record.room = event.room;
    return record;
}

// Only time, reason, ip and pool come from the refusal; item and room stay empty and count stays
// 1.
HistoryRecord RecordOf(const RefusedRequest& refusal)
{
    HistoryRecord record;
    record.time = refusal.time;
    record.action = QStringLiteral("refused");
    record.reason = RefusalReasonName(refusal.reason);
    record.ip = refusal.ip;
    record.pool = refusal.pool;
    return record;
}

QByteArray HistoryLine(const HistoryRecord& record)
{
    // ordered_json keeps this member order, which readOwnForm needs to read the line fast.
    Json line = {{"time", utf8(timeText(record.time))},
                 {"action", utf8(record.action)},
                 {"reason", utf8(record.reason)},
                 {"ip", utf8(ClientText::cut(record.ip))},
                 {"pool", utf8(ClientText::cut(record.pool))},
                 {"item", utf8(ClientText::cut(record.item))}};
    // room and count are written only when they carry something, so a plain lease line ends at
    // "item".
    if (!record.room.isEmpty())
        line["room"] = utf8(record.room);
    if (record.count > 1)
        line["count"] = record.count;
    // Invalid UTF-8 cannot come from a QString; replace rather than throw anyway.
    return QByteArray::fromStdString(line.dump(-1, ' ', false, Json::error_handler_t::replace)) + '\n';
}

std::optional<HistoryRecord> ParseHistoryLine(QByteArrayView line)
{
    HistoryRecord record;
    QString time;
    if (!readOwnForm(line, record, time)) {
        // readOwnForm may have filled some members before it gave up, so the record and time start
        // over.
        record = {};
        time.clear();
        // With exceptions off, a malformed line parses to a discarded value, which is not an
        // object.
        const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
        if (!object.is_object())
            return std::nullopt;
        if (!readText(object, "time", time) || !readText(object, "action", record.action)
            || !readText(object, "reason", record.reason) || !readText(object, "ip", record.ip)
            || !readText(object, "pool", record.pool) || !readText(object, "item", record.item)
            || !readText(object, "room", record.room))
            return std::nullopt;
        if (const auto count = object.find("count"); count != object.end()) {
            // A count must be a whole number from 1 to INT32_MAX so it fits the int field.
            if (!count->is_number_integer() || count->get<int64_t>() < 1 || count->get<int64_t>() > INT32_MAX)
                return std::nullopt;
            record.count = int(count->get<int64_t>());
        }
    }
    record.time = parseTime(time);
    // Both paths meet here: a line without a readable time, with no pool, or with an unknown
    // action is not a record.
    if (!record.time.isValid() || record.pool.isEmpty()
        || (record.action != QLatin1String("lease") && record.action != QLatin1String("release")
            && record.action != QLatin1String("refused")))
        return std::nullopt;
    return record;
}
