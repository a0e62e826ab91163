#pragma once

#include "history/HistoryRecord.h"

#include <QByteArray>
#include <QString>
#include <vector>

// What the history page shows of a day: the records that pass the
// operator's filters, newest first, and the same rows as CSV.

struct HistoryFilter {
    QString pool;     // exact game identifier; empty: every game
    QString pc;       // a whole address, or a part of one; empty: every PC
    QString reason;   // stored reason word; empty: every reason
};

bool Matches(const HistoryFilter& filter, const HistoryRecord& record);

// The records that pass, newest first (records of one instant keep their
// file order reversed, so the latest written comes first).
std::vector<HistoryRecord> FilteredNewestFirst(const std::vector<HistoryRecord>& records, const HistoryFilter& filter);

// The rows as CSV (RFC 4180: CRLF line ends, fields with a comma, quote or
// line end quoted, quotes doubled), UTF-8 with a byte-order mark so a
// spreadsheet reads Hangul pool names right. Header:
// time,action,reason,pc,pool,item,room. A field that a spreadsheet would
// take for a formula (=, +, -, @ first) gets a leading apostrophe.
QByteArray HistoryCsv(const std::vector<HistoryRecord>& rows);
// One field of such a CSV, quoted and guarded as said.
QString CsvField(QString text);

// The operator's words for the stored ones ("request" -> "요청", ...);
// an unknown word shows as it is.
QString ActionLabel(const QString& action);
QString ReasonLabel(const QString& reason);
// A pool as the operator reads it: "알 수 없는 게임" for the bucket of games
// the room has no pool for (UnknownGamePool), the name otherwise.
QString PoolLabel(const QString& pool);
// The item column: the masked key or ID, or for a per-minute count line of
// refusals "118건 (1분 동안)".
QString ItemLabel(const HistoryRecord& record);
// Stored reason words, in the order the page offers them.
const QStringList& ReasonWords();
