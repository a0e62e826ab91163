#pragma once

#include "history/HistoryRecord.h"

#include <QDate>
#include <QList>
#include <QString>
#include <vector>

// The lease history on disk: a folder "history" beside List.ini with one
// file per local day, "2026-12-12.jsonl", one line per lease or release.

inline constexpr char HistoryFolderName[] = "history";

// "2026-12-12.jsonl".
QString HistoryFileName(QDate day);
// The day a history file is named by; invalid for any other name.
QDate HistoryFileDay(const QString& fileName);

// Days that have a file in `folder`, oldest first.
QList<QDate> HistoryDays(const QString& folder);

// What a day's file holds.
struct HistoryDay {
    std::vector<HistoryRecord> records;   // in file order
    int skippedLines = 0;                 // torn by a crash or not a record
    bool found = false;                   // the day has a file
};

// Reads one day's file; a missing file is an empty day. A last line
// without its line end (a crash in the middle of an append) and lines that
// are not records are skipped and counted.
HistoryDay ReadHistoryDay(const QString& folder, QDate day);

// Removes the files of days before `today` - keepDays + 1, so `keepDays`
// days stay, today included. keepDays < 1 keeps everything. Returns the
// days removed.
QList<QDate> RemoveExpiredHistory(const QString& folder, QDate today, int keepDays);

// What the day files of `folder` hold together, in bytes.
qint64 HistorySize(const QString& folder);

// Removes the oldest days' files until the folder's day files hold at most
// `maxBytes`; the file of `keep` (today's, the one being written) stays
// whatever its size. maxBytes < 1 removes nothing. Returns the days removed.
QList<QDate> RemoveOldestOverCap(const QString& folder, qint64 maxBytes, QDate keep);
