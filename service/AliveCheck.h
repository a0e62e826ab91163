#pragma once

#include <QHash>
#include <QTimer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

class Clock;
class PoolStore;

// The tick of each client's last "alive", in the order the clients were
// first seen (the order of the check's lines). A client's address is its
// name without regard to letter case; it keeps the spelling it came with
// first. One entry per client that said "alive" and has not been released.
class AliveStamps {
public:
    void stamp(const QString& ip, uint32_t tick);
    void forget(const QString& ip);
    bool contains(const QString& ip) const { return index_.contains(ip.toCaseFolded()); }
    std::optional<uint32_t> stampOf(const QString& ip) const;
    QStringList clients() const;
    bool isEmpty() const { return index_.isEmpty(); }

private:
    struct Client {
        QString ip;
        uint32_t tick;
        bool forgotten;
    };
    std::vector<Client> clients_;   // first seen first; forgotten ones are dropped on the next stamp
    QHash<QString, size_t> index_;  // case-folded address -> clients_
};

// The body of checkAlive: every client in the alive store that has
// been silent for more than 30 s loses its CD keys and accounts and leaves
// the store; the others get a line with the seconds left. The silence is
// measured modulo 2^32, so a stamp taken just before the tick counter wraps
// still comes due 30 s later. An error (the pool file cannot be written)
// ends the check; the clients not yet looked at are looked at next time.
void checkAliveClients(AliveStamps& alive, PoolStore& pool, const Clock& clock);

inline constexpr int AliveCheckPeriodMs = 5000;
inline constexpr int AliveSilenceLimitMs = 30000;

// The alive check's timer: off until the first "alive", then a check every
// 5 s (checkAliveClients over the stamps) on the thread of the listeners.
class AliveWatch {
public:
    AliveWatch(AliveStamps& stamps, PoolStore& pool, const Clock& clock);
    // An "alive" was stamped: the timer runs from now on, if it did not.
    void noteStamped();
    void stop() { timer_.stop(); }
    const QTimer& timer() const { return timer_; }

private:
    AliveStamps& stamps_;
    PoolStore& pool_;
    const Clock& clock_;
    QTimer timer_;
};
