#pragma once

#include "history/RefusalWatch.h"

#include <QString>
#include <QTimer>
#include <functional>

class Clock;
class HistoryWriter;

// What the operator gets of a query turned away: a history line per
// counted refusal up to the watch's rates and a count line per minute past
// them, today's counts for the status line, and a tray notice the first
// time in an hour that a pool turns a query away (RefusalWatch decides
// which). The status line hears of a change with an own line at once and
// of counted-only ones at the next flush, so a flood does not redraw the
// window for every query. Main thread only.
class RefusalNotices {
public:
    using Notify = std::function<void(const QString& title, const QString& text)>;

    // How often the count lines whose minute is over are written.
    static constexpr int FlushMs = 5000;

    RefusalNotices(const Clock& clock, HistoryWriter& history, Notify notify, std::function<void()> countsChanged);
    // Writes the count lines still open.
    ~RefusalNotices();
    RefusalNotices(const RefusalNotices&) = delete;
    RefusalNotices& operator=(const RefusalNotices&) = delete;

    // The dispatcher's refusal sink.
    void refused(const RefusedRequest& refusal);

    // Writes the count lines whose minute is over (the timer calls it).
    void flushCountLines();

    RefusalWatch& watch() { return watch_; }

    // A window attaches the tray's notice and the status line's refresh;
    // without one the history line is all there is.
    void setNotify(Notify notify) { notify_ = std::move(notify); }
    void setCountsChanged(std::function<void()> countsChanged) { countsChanged_ = std::move(countsChanged); }

    // The notice's title and text; `pool` is the one counted (the unknown
    // game's bucket for a made-up name).
    static QString noticeTitle(const RefusedRequest& refusal, const QString& pool);
    static QString noticeText(const RefusedRequest& refusal, const QString& pool, int today);

private:
    void writeCountLines(std::vector<HistoryRecord> lines);

    RefusalWatch watch_;
    HistoryWriter& history_;
    Notify notify_;
    std::function<void()> countsChanged_;
    QTimer flushTimer_;
    bool countsDirty_ = false;
};
