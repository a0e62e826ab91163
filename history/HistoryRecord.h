#pragma once

#include "history/RefusedRequest.h"
#include "pool/LeaseEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

// One line of the lease history as it is stored: a JSON object per line,
//   {"time":"2026-12-12T19:42:05.120+09:00","action":"lease","reason":"request",
//    "ip":"192.168.0.21","pool":"Steam","item":"pc**********01 #3fa2"}
// with "room" added when a shared pool names the room. A query turned away
// is a line of its own, "action":"refused", with the reason and an empty
// "item". Refusals past the rate a PC or a game may fill the history with
// are kept as one line per minute: the same line with "count" added after
// "item" (and "room"), the time that of the first refusal it counts:
//   {"time":"…","action":"refused","reason":"no_free_entry","ip":"192.168.0.21",
//    "pool":"?","item":"","count":118}
// A reader that knows no "count" still reads it as one refusal. JSON lines rather
// than CSV: pool names and account IDs may hold commas, quotes or Hangul,
// a torn line is plainly not JSON, and a member added later does not shift
// any column an older reader expects.
struct HistoryRecord {
    QDateTime time;       // local time as it was written, with the offset it had then
    QString action;       // "lease", "release" or "refused"
    // "request", "client_release", "relet", "alive_silence", "time_out", "operator";
    // for "refused": "no_free_entry", "store_unreachable", "address_check", "pc_limit"
    QString reason;
    QString ip;
    QString pool;
    QString item;         // the key or account ID, masked; empty when refused
    QString room;         // empty for a single room
    int count = 1;        // refusals this line stands for (a per-minute count line: more than one)

    bool isLease() const { return action == QLatin1String("lease"); }
    bool isRefusal() const { return action == QLatin1String("refused"); }
    friend bool operator==(const HistoryRecord&, const HistoryRecord&) = default;
};

// The record of an event: the key or account ID masked, never a password.
HistoryRecord RecordOf(const LeaseEvent& event);
HistoryRecord RecordOf(const RefusedRequest& refusal);

// The stored line of a record, "\n" included. The client's texts in it (ip,
// pool, item) are cut to ClientText::MaxLength, so no line passes 1 KiB.
QByteArray HistoryLine(const HistoryRecord& record);

// The record of a stored line (without its "\n"); nothing for a line that
// is not one (torn by a crash, edited by hand).
std::optional<HistoryRecord> ParseHistoryLine(QByteArrayView line);
