/*
 * Keeps logged-in sessions in a vector, oldest login first. open and find each drop expired
 * sessions before acting. Tokens and CSRF values are compared with the constant-time sameBytes,
 * and find returns a session only to the address that opened it.
 */
#include "web/SessionStore.h"

#include "common/Clock.h"

#include <QRandomGenerator>
#include <algorithm>
#include <openssl/crypto.h>

namespace {

bool sameBytes(const QByteArray& a, const QByteArray& b)
{
    // An empty value never matches, so a missing cookie value or CSRF field cannot equal any
    // session.
    return a.size() == b.size() && !a.isEmpty() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

} // namespace

QByteArray SessionStore::randomToken()
{
    QByteArray bytes(TokenBytes, Qt::Uninitialized);
    // 32 random bytes become 64 hex characters, which fit a cookie value and a form field without
    // escaping.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

bool SessionStore::expired(const Session& session, uint32_t now) const
{
    // A session ends on whichever comes first: 30 minutes without a request or 12 hours after
    // login.
    return TickElapsed(session.seenAt, now) >= IdleMs || TickElapsed(session.createdAt, now) >= LifetimeMs;
}

void SessionStore::dropExpired()
{
    const uint32_t now = clock_.tickCount();
    std::erase_if(sessions_, [&](const Session& s) { return expired(s, now); });
}

const SessionStore::Session& SessionStore::open(const QString& address)
{
    dropExpired();
    const auto mine = [&](const Session& s) { return s.address == address; };
    // The per-address cap runs first, so a fifth login from one address removes that address's
    // oldest session. The global cap then removes the oldest session overall only if 32 are still
    // present.
    if (std::count_if(sessions_.begin(), sessions_.end(), mine) >= MaxPerAddress)
        sessions_.erase(std::find_if(sessions_.begin(), sessions_.end(), mine));
    if (int(sessions_.size()) >= MaxSessions)
        sessions_.erase(sessions_.begin());
    const uint32_t now = clock_.tickCount();
    sessions_.push_back(Session{randomToken(), randomToken(), address, now, now});
    // The reference points into the vector and stays valid only until sessions_ next changes.
    return sessions_.back();
}

const SessionStore::Session* SessionStore::find(const QByteArray& token, const QString& address)
{
    dropExpired();
    for (Session& s : sessions_) {
        // A matching token used from another address gets nullptr. Its seenAt is not refreshed and
        // the session is not closed.
        if (sameBytes(s.token, token)) {
            if (s.address != address)
                return nullptr;
            s.seenAt = clock_.tickCount();
            return &s;
        }
    }
    return nullptr;
}

bool SessionStore::csrfMatches(const Session& session, const QByteArray& csrf)
{
    return sameBytes(session.csrf, csrf);
}

void SessionStore::close(const QByteArray& token)
{
    // An unknown token removes nothing; expired sessions are not swept here.
    std::erase_if(sessions_, [&](const Session& s) { return sameBytes(s.token, token); });
}
