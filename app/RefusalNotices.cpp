/*
 * Turns each refusal the dispatcher reports into history lines, status-line refreshes and tray
 * notices, following RefusalWatch's verdicts. Refusals past the watch's own-line rate are only
 * counted. The flush timer writes their count lines every FlushMs once their minute is over, and
 * the destructor writes any still open. The status line hears at once of an own line, and at most
 * once per flush of counted-only refusals.
 */
#include "app/RefusalNotices.h"
#include "history/HistoryView.h"
#include "history/HistoryWriter.h"

RefusalNotices::RefusalNotices(const Clock& clock, HistoryWriter& history, Notify notify,
                               std::function<void()> countsChanged)
    : watch_(clock), history_(history), notify_(std::move(notify)), countsChanged_(std::move(countsChanged))
{
    flushTimer_.setInterval(FlushMs);
    flushTimer_.callOnTimeout([this] { flushCountLines(); });
    flushTimer_.start();
}

RefusalNotices::~RefusalNotices()
{
    writeCountLines(watch_.takeCountLines());
}

void RefusalNotices::writeCountLines(std::vector<HistoryRecord> lines)
{
    if (!lines.empty())
        history_.write(std::move(lines));
}

void RefusalNotices::flushCountLines()
{
    writeCountLines(watch_.takeDueCountLines());
    // countsDirty_ is cleared even with no listener attached, so a refresh owed before
    // setCountsChanged is dropped rather than delivered later.
    if (countsDirty_ && countsChanged_)
        countsChanged_();
    countsDirty_ = false;
}

void RefusalNotices::refused(const RefusedRequest& refusal)
{
    const RefusalWatch::Verdict verdict = watch_.note(refusal);
    // An uncounted refusal leaves the history, the status line and the tray untouched.
    if (!verdict.counted)
        return;
    if (verdict.ownLine) {
        history_.write(std::vector<HistoryRecord>{RecordOf(refusal)});
        if (countsChanged_)
            countsChanged_();
    } else {
        countsDirty_ = true;
    }
    if (verdict.notify && notify_) {
        // The counted pool can differ from refusal.pool (the unknown game's bucket), so the title,
        // the text and today's count all use it.
        const QString pool = watch_.countedPool(refusal.pool, refusal.reason);
        notify_(noticeTitle(refusal, pool), noticeText(refusal, pool, watch_.countsToday().value(pool)));
    }
}

QString RefusalNotices::noticeTitle(const RefusedRequest& refusal, const QString& pool)
{
    return refusal.reason == RefusalReason::StoreUnreachable ? PoolLabel(pool) + QStringLiteral(": 저장소에 연결할 수 없음")
                                                             : PoolLabel(pool) + QStringLiteral(": 남은 것이 없음");
}

QString RefusalNotices::noticeText(const RefusedRequest& refusal, const QString& pool, int today)
{
    // Joined, not formatted: the pool name is the client's text.
    const QString what = refusal.reason == RefusalReason::StoreUnreachable
        ? QStringLiteral("저장소에 연결할 수 없어")
        : QStringLiteral("남은 키·계정이 없어");
    return refusal.time.toString(QStringLiteral("HH:mm")) + QLatin1Char(' ') + what + QLatin1Char(' ') + refusal.ip
        + QStringLiteral("의 요청을 거절했습니다. 오늘 ") + PoolLabel(pool) + QStringLiteral(" 거절 ")
        + QString::number(today) + QStringLiteral("건. 이 풀은 한 시간 동안 다시 알리지 않습니다.");
}
