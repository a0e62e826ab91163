/*
 * Turns the server's news into webhook alerts. Each public handler asks AlertRules whether the
 * news is worth saying, then raise() applies the hourly cap and queues the alert in AlertOutbox.
 * sendDue(), driven by the single-shot sendTimer_, posts the oldest due alert through
 * WebhookSender and rearms the timer from the outbox's back-off once the hook answers. The
 * storeHold_ timer holds back the store-unreachable alert until the store has been away for
 * StoreHoldMs. droppedRate_ and droppedFull_ keep the log to one line per burst of dropped alerts.
 */
#include "alerts/AlertCenter.h"
#include "alerts/WebhookSender.h"

#include "common/Clock.h"
#include "common/DebugLog.h"
#include "history/RefusedRequest.h"
#include "settings/AlertSettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

// Texts from outside (a client's pool name, a store's or an update's
// message) as one short line: control characters become '?'.
QString OneLine(const QString& text, int maxLength)
{
    // Cuts to maxLength first, so a long text costs nothing more. The check then covers newlines
    // and tabs (control) as well as invisible marks (format), so one alert stays one line in the
    // chat.
    QString line = text.left(maxLength);
    for (QChar& ch : line)
        if (ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format)
            ch = QLatin1Char('?');
    return line;
}

} // namespace

AlertCenter* AlertCenter::fromSettings(const AlertSettings& settings, const Clock& clock, QObject* parent)
{
    // No webhook configured means alerts are off, and nothing is logged.
    if (settings.webhookUrl.isEmpty())
        return nullptr;
    // Parsed in the same strict mode as the constructor uses, so the URL checked here is the one
    // that will be posted to.
    const QUrl url(settings.webhookUrl, QUrl::StrictMode);
    const QString problem = WebhookSender::urlProblem(url);
    if (!problem.isEmpty()) {
        // Only the problem is logged, never the URL, which may carry the hook's secret.
        DebugLog(0, QStringLiteral("alerts : webhook_url in cdset.ini %1; no alerts are sent").arg(problem));
        return nullptr;
    }
    auto* center = new AlertCenter(settings.webhookUrl, settings.room, clock, parent);
    // Uses room() from the new object, so the log shows the cleaned room: the host name when the
    // setting is empty, cut to 64 characters.
    DebugLog(0, QStringLiteral("alerts : to %1 for room %2").arg(WebhookSender::whereOf(url), center->room()));
    return center;
}

// The initializers follow the header's declaration order, so clock_ is bound before rules_ and
// outbox_ are given it.
AlertCenter::AlertCenter(const QString& webhookUrl, QString room, const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock), room_(OneLine(room.isEmpty() ? QSysInfo::machineHostName() : room, 64)),
      rules_(clock), outbox_(clock), sender_(new WebhookSender(QUrl(webhookUrl, QUrl::StrictMode), this))
{
    sendTimer_.setSingleShot(true);
    connect(&sendTimer_, &QTimer::timeout, this, &AlertCenter::sendDue);
    storeHold_.setSingleShot(true);
    // 30000 ms fits an int; the timer counts from the first report of the store being away.
    storeHold_.setInterval(int(AlertRules::StoreHoldMs));
    // A coarse timer may end early, and the rules would find the hold not yet over.
    storeHold_.setTimerType(Qt::PreciseTimer);
    // By the time this fires the store may be back, or Away may already have been told.
    // storeHeld() returns None in both cases, so nothing is raised. The text states the hold in
    // seconds: 30000 / 1000 = 30.
    connect(&storeHold_, &QTimer::timeout, this, [this] {
        if (rules_.storeHeld() == AlertRules::News::Away)
            raise(QStringLiteral("store_unreachable"), {},
                  QStringLiteral("공유 저장소에 %1초 넘게 연결할 수 없습니다: 그동안 모든 요청이 거절됩니다.")
                      .arg(AlertRules::StoreHoldMs / 1000));
    });
}

void AlertCenter::poolRefused(const RefusedRequest& refusal)
{
    // Only refusals for want of a free entry alert. The store's absence is reported through
    // storeAvailabilityChanged instead.
    if (refusal.reason != RefusalReason::NoFreeEntry)
        return;
    // Cut to 40 characters before the rules see it. The hourly key is therefore the same text the
    // alert shows, and names that differ only after 40 characters share one slot.
    const QString pool = OneLine(refusal.pool, 40);
    if (!rules_.poolRefusing(pool))
        return;
    // Joined, not formatted: the pool name is the client's text.
    raise(QStringLiteral("pool_refusing"), pool,
          pool + QStringLiteral(": 남은 키·계정이 없어 ") + refusal.ip + QStringLiteral("의 요청을 거절했습니다 (")
              + refusal.time.toString(QStringLiteral("HH:mm"))
              + QStringLiteral("). 이 풀은 한 시간 동안 다시 알리지 않습니다."));
}

void AlertCenter::storeAvailabilityChanged(bool available, const QString& word)
{
    // Back is said only if Away was told. A store that returns within the hold gives None, and the
    // timer is stopped below, so the owner hears nothing of it.
    if (rules_.storeAvailability(available) == AlertRules::News::Back)
        raise(QStringLiteral("store_back"), {},
              QStringLiteral("공유 저장소에 다시 연결되었습니다 (") + OneLine(word, 80) + QStringLiteral(")."));
    // A repeated "unavailable" does not restart a running hold, so the 30 s count from the first
    // report.
    if (available)
        storeHold_.stop();
    else if (!storeHold_.isActive())
        storeHold_.start();
}

void AlertCenter::replicationRiskChanged(const QString& risk)
{
    // Only a change between "no risk" and "some risk" is news. A risk whose wording changes while
    // it lasts gives None and raises nothing.
    switch (rules_.replicationRisk(risk)) {
    case AlertRules::News::Away:
        raise(QStringLiteral("standby_warning"), {},
              QStringLiteral("동기 대기 서버 경고: ") + OneLine(risk, 200)
                  + QStringLiteral(". 장애 조치 때 응답한 대여가 사라지거나 두 번 대여될 수 있습니다."));
        break;
    case AlertRules::News::Back:
        raise(QStringLiteral("standby_back"), {}, QStringLiteral("동기 대기 서버가 다시 연결되었습니다."));
        break;
    case AlertRules::News::None:
        break;
    }
}

void AlertCenter::updateInstalled(const QString& version)
{
    raise(QStringLiteral("update_installed"), {},
          QStringLiteral("업데이트 ") + OneLine(version, 40) + QStringLiteral("이(가) 설치되어 실행 중입니다."));
}

void AlertCenter::updateRefused(const QString& reason)
{
    // The reason comes from outside and is cut to one line of 300 characters.
    raise(QStringLiteral("update_refused"), {},
          QStringLiteral("업데이트를 거절했습니다: ") + OneLine(reason, 300) + QStringLiteral(". 지금 버전이 계속 실행됩니다."));
}

void AlertCenter::raise(const QString& event, const QString& pool, const QString& text)
{
    // The hourly cap is checked before the outbox. A capped alert is neither queued nor counted.
    if (!rules_.admit()) {
        if (!droppedRate_)
            DebugLog(0, QStringLiteral("alerts : %1 alerts went out in the last hour; %2 and later ones are dropped "
                                       "until fewer did").arg(AlertRules::MaxPerHour).arg(event));
        droppedRate_ = true;
        return;
    }
    // Cleared on the first admitted alert, so the next burst of drops logs its own line.
    droppedRate_ = false;
    if (!outbox_.push({event, pool, text})) {
        if (!droppedFull_)
            DebugLog(0, QStringLiteral("alerts : %1 alerts wait for the webhook already; %2 and later ones are "
                                       "dropped until it answers").arg(AlertOutbox::MaxPending).arg(event));
        droppedFull_ = true;
        return;
    }
    // Sends right away only when nothing is in flight or waiting out a back-off. Otherwise the
    // running timer or the answer callback picks up the new alert behind the older ones. start(0)
    // still defers the POST to the event loop.
    if (!sendTimer_.isActive() && !outbox_.onItsWay())
        sendTimer_.start(0);
}

QByteArray AlertCenter::bodyOf(const Alert& alert) const
{
    // The current time is converted to a fixed offset from UTC, so the ISO string carries that
    // offset.
    const QDateTime now = clock_.localNow();
    // The room is also put in front of the text, because chat hooks show only "text".
    QJsonObject body{{QStringLiteral("room"), room_},
                     {QStringLiteral("event"), alert.event},
                     {QStringLiteral("text"), QStringLiteral("[%1] ").arg(room_) + alert.text},
                     {QStringLiteral("time"), now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate)}};
    // Alerts about no pool leave the key out rather than sending an empty string.
    if (!alert.pool.isEmpty())
        body.insert(QStringLiteral("pool"), alert.pool);
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

void AlertCenter::sendDue()
{
    // Nothing is due yet: either a back-off is still running, so the timer is rearmed for the rest
    // of it, or the queue is empty or busy, so it stops.
    const std::optional<Alert> alert = outbox_.takeDue();
    if (!alert) {
        if (const auto wait = outbox_.msUntilDue())
            sendTimer_.start(*wait);
        return;
    }
    // The event name is copied into the callback because `alert` is gone by the time the hook
    // answers.
    sender_->post(bodyOf(*alert), [this, event = alert->event](const WebhookSender::Outcome& outcome) {
        if (outcome.delivered) {
            outbox_.delivered();
            // A delivery frees a queue slot, so the next full-queue drop logs again.
            droppedFull_ = false;
        } else {
            const AlertOutbox::Retry retry = outbox_.failed(outcome.retryable);
            DebugLog(0, retry.again
                         ? QStringLiteral("alerts : %1 answered %2 to the %3 alert; again in %4 s (attempt %5 of %6)")
                               .arg(sender_->where(), outcome.what, event).arg(retry.delayMs / 1000)
                               .arg(retry.attempt).arg(AlertOutbox::MaxAttempts)
                         : QStringLiteral("alerts : %1 answered %2 to the %3 alert; given up after %4 attempt(s)")
                               .arg(sender_->where(), outcome.what, event).arg(retry.attempt));
        }
        // Rearms after every answer: 0 for the next alert after a delivery or a give-up, delayMs
        // after a failure that will be retried.
        if (const auto wait = outbox_.msUntilDue())
            sendTimer_.start(*wait);
    });
}
