/*
 * Records the tick of each client's last alive message and releases the pool leases of clients
 * that have stayed silent past the limit. AliveStamps keeps its entries in a vector in first-seen
 * order, with a case-folded hash index into that vector. Forgetting a client only flags its entry,
 * and a later new stamp compacts the vector. checkAliveClients walks a snapshot of the live names,
 * and AliveWatch drives it from a single-shot timer that the first stamp starts.
 */
#include "service/AliveCheck.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/ProcessExcept.h"
#include "pool/PoolStore.h"

void AliveStamps::stamp(const QString& ip, uint32_t tick)
{
    const QString key = ip.toCaseFolded();
    if (const auto found = index_.constFind(key); found != index_.cend()) {
        clients_[*found].tick = tick;
        return;
    }
    // Compacts only when flagged entries pile up: with 10 live clients, that is past 36 entries.
    // Erasing shifts positions, so the index is rebuilt before the new position is taken from
    // size().
    if (clients_.size() > 2 * size_t(index_.size()) + 16) {
        std::erase_if(clients_, [](const Client& c) { return c.forgotten; });
        index_.clear();
        for (size_t i = 0; i < clients_.size(); ++i)
            index_.insert(clients_[i].ip.toCaseFolded(), i);
    }
    index_.insert(key, clients_.size());
    clients_.push_back({ip, tick, false});
}

void AliveStamps::forget(const QString& ip)
{
    if (const auto found = index_.constFind(ip.toCaseFolded()); found != index_.cend()) {
        // Only flagged, not erased, so the positions that the other index entries hold stay valid.
        clients_[*found].forgotten = true;
        index_.erase(found);
    }
}

std::optional<uint32_t> AliveStamps::stampOf(const QString& ip) const
{
    const auto found = index_.constFind(ip.toCaseFolded());
    if (found == index_.cend())
        return std::nullopt;
    return clients_[*found].tick;
}

QStringList AliveStamps::clients() const
{
    QStringList out;
    for (const Client& c : clients_)
        if (!c.forgotten)
            out << c.ip;
    return out;
}

void checkAliveClients(AliveStamps& alive, PoolStore& pool, const Clock& clock)
{
    const QStringList clients = alive.clients();
    for (const QString& ip : clients) {
        const int64_t elapsed = int64_t(TickElapsed(alive.stampOf(ip).value_or(0), clock.tickCount()));
        const int64_t remaining = (AliveSilenceLimitMs - elapsed) / 1000;   // truncates toward zero
        if (elapsed <= AliveSilenceLimitMs) {
            DebugLog(0, QStringLiteral("초기화 남은 시간 : %1, %2 (초)").arg(ip).arg(remaining));
            continue;
        }
        // Released before forgotten: if releasing throws, the client stays in the store and is
        // tried again on the next check.
        pool.releaseClient(ip, LeaseReason::AliveSilence);
        alive.forget(ip);
        DebugLog(0, QStringLiteral("login Id 초기화 : %1, %2 (초)").arg(ip).arg(remaining));
    }
}

AliveWatch::AliveWatch(AliveStamps& stamps, PoolStore& pool, const Clock& clock)
    : stamps_(stamps), pool_(pool), clock_(clock)
{
    timer_.setSingleShot(true);   // re-armed at the end of each check
    timer_.setInterval(AliveCheckPeriodMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        Guarded([this] { checkAliveClients(stamps_, pool_, clock_); });
        timer_.start();
    });
}

void AliveWatch::noteStamped()
{
    // Restarting an active timer would push the check back on every alive, so it is started only
    // when idle.
    if (!timer_.isActive())
        timer_.start();
}
