#pragma once

#include "history/RefusalWatch.h"

#include <QString>
#include <functional>

class Clock;
class HistoryWriter;

// What the operator gets of a query turned away: one history line per
// counted refusal, today's counts for the status line, and a tray notice
// the first time in an hour that a pool turns a query away (RefusalWatch
// decides which). Main thread only.
class RefusalNotices {
public:
    using Notify = std::function<void(const QString& title, const QString& text)>;

    RefusalNotices(const Clock& clock, HistoryWriter& history, Notify notify, std::function<void()> countsChanged);

    // The dispatcher's refusal sink.
    void refused(const RefusedRequest& refusal);

    RefusalWatch& watch() { return watch_; }

    // A window attaches the tray's notice and the status line's refresh;
    // without one the history line is all there is.
    void setNotify(Notify notify) { notify_ = std::move(notify); }
    void setCountsChanged(std::function<void()> countsChanged) { countsChanged_ = std::move(countsChanged); }

    // The notice's title and text.
    static QString noticeTitle(const RefusedRequest& refusal);
    static QString noticeText(const RefusedRequest& refusal, int today);

private:
    RefusalWatch watch_;
    HistoryWriter& history_;
    Notify notify_;
    std::function<void()> countsChanged_;
};
