#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class Clock;

// The web console's logged-in sessions, in memory only (a restart logs
// everyone out). A session is a random token in an HttpOnly cookie, bound
// to the address that logged in, with its own random CSRF token that the
// release form carries. Bounded: at most MaxSessions in all and
// MaxPerAddress per address (a new login pushes out the oldest), each ends
// after IdleMs without a request or LifetimeMs after the login.
// Main thread only.
class SessionStore {
public:
    static constexpr int MaxSessions = 32;
    static constexpr int MaxPerAddress = 4;
    static constexpr uint32_t IdleMs = 30 * 60 * 1000;
    static constexpr uint32_t LifetimeMs = 12 * 60 * 60 * 1000;
    static constexpr int TokenBytes = 32;   // 64 hex digits

    struct Session {
        QByteArray token;
        QByteArray csrf;
        QString address;
        uint32_t createdAt = 0;
        uint32_t seenAt = 0;
    };

    explicit SessionStore(const Clock& clock) : clock_(clock) {}

    // A new session for `address`; returns it.
    const Session& open(const QString& address);
    // The live session of `token` used from `address` (and marks it seen),
    // or nullptr: unknown, expired, or used from another address.
    const Session* find(const QByteArray& token, const QString& address);
    // Whether `csrf` is the session's CSRF token (constant time).
    static bool csrfMatches(const Session& session, const QByteArray& csrf);
    void close(const QByteArray& token);

    int count() const { return int(sessions_.size()); }

private:
    bool expired(const Session& session, uint32_t now) const;
    void dropExpired();
    static QByteArray randomToken();

    const Clock& clock_;
    std::vector<Session> sessions_;   // oldest login first
};
