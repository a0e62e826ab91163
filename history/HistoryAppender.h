#pragma once

#include "history/HistoryRecord.h"
#include "pool/LeaseEvent.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <functional>
#include <vector>

class Clock;

// Appends lease events to the day files of the history folder. Each call
// writes its lines with one append write() and flushes them to disk before
// it returns, so a crash loses at most the call in flight and never touches
// a line written before. A file left with a torn last line by an earlier
// crash gets a line end first, so the next line starts clean. New folders
// are owner-only (0700), new files too (0600). Old days go as the retention
// setting says, at the first append of every day.
//
// Not thread-safe: one writer owns it (the history writer's thread).
class HistoryAppender {
public:
    // `keepDays` is read at each day's first append, so a changed setting
    // applies without a restart.
    HistoryAppender(QString folder, const Clock& clock, std::function<int()> keepDays);
    ~HistoryAppender();
    HistoryAppender(const HistoryAppender&) = delete;
    HistoryAppender& operator=(const HistoryAppender&) = delete;

    const QString& folder() const { return folder_; }

    // One line per event, in the file of the event's local day (the clock's
    // day for an event without a time). Throws PellixError
    // ("Unable to write to <file>") when the lines cannot be written; lines
    // written before stay.
    void append(const LeaseEvents& events);
    // The same for records made elsewhere (refused queries); a record
    // without a time gets the clock's.
    void append(std::vector<HistoryRecord> records);

    // Applies the retention setting and the folder's size cap now.
    void removeExpired();

    // The folder's size cap in bytes, read at each check (0: none). Past
    // it the oldest days go first, with one line; it is checked with the
    // retention and again each time a sixteenth of it was written. When
    // today's file alone passes it, refused queries are no longer written
    // today (leases and releases still are), with one line.
    void setMaxBytes(std::function<qint64()> maxBytes) { maxBytes_ = std::move(maxBytes); }

private:
    void openDay(QDate day);
    void closeFile();
    void writeLines(const QByteArray& lines);

    QString folder_;
    const Clock& clock_;
    std::function<int()> keepDays_;
    void enforceCap();

    std::function<qint64()> maxBytes_;
    qint64 cap_ = 0;                // as read at the last check
    qint64 writtenSinceCheck_ = 0;
    QDate refusalsStoppedOn_;       // today's file alone passed the cap
    QDate retainedOn_;
    QDate openDay_;
    QString openPath_;
    int fd_ = -1;
    bool startWithLineEnd_ = false;
};
