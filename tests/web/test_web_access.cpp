// The web console's access code: the password hash, the sessions with their
// CSRF tokens, and the login throttle.
#include "common/PellixError.h"
#include "tests/support/TestSupport.h"
#include "web/LoginThrottle.h"
#include "web/PasswordHash.h"
#include "web/SessionStore.h"

#include <gtest/gtest.h>

namespace {

// A cheap cost for the tables; the stored form carries it, so verify reads it back.
QByteArray cheapHash(const QByteArray& password, const QByteArray& salt = "salt-salt-salt-1")
{
    return webpassword::hashPassword(password, salt, 1024, 8, 1);
}

TEST(WebPassword, StoredFormNeverHoldsThePassword)
{
    const QByteArray stored = webpassword::hashPassword("correct horse");   // the real cost
    EXPECT_TRUE(stored.startsWith("scrypt$16384$8$1$"));
    EXPECT_FALSE(stored.contains("correct horse"));
    EXPECT_TRUE(webpassword::verifyPassword("correct horse", stored));
    EXPECT_NE(webpassword::hashPassword("correct horse"), stored) << "each hash has its own salt";
}

TEST(WebPassword, VerifyTable)
{
    const QByteArray good = cheapHash("s3cret-pass");
    QList<QByteArray> parts = good.split('$');
    const auto with = [&](int index, const QByteArray& value) {
        QList<QByteArray> p = parts;
        p[index] = value;
        return p.join('$');
    };
    struct Case {
        const char* name;
        QByteArray password;
        QByteArray stored;
        bool accepted;
    } cases[] = {
        {"right password", "s3cret-pass", good, true},
        {"surrounding blanks in the file", "s3cret-pass", "  " + good + "\r\n", true},
        {"wrong password", "s3cret-pasS", good, false},
        {"empty password", "", good, false},
        {"password too long", QByteArray(webpassword::MaxPasswordBytes + 1, 'a'), good, false},
        {"no stored hash", "s3cret-pass", "", false},
        {"another scheme", "s3cret-pass", with(0, "pbkdf2"), false},
        {"N not a power of two", "s3cret-pass", with(1, "1000"), false},
        {"N beyond the bound", "s3cret-pass", with(1, "2097152"), false},
        {"memory beyond the bound", "s3cret-pass", with(1, "1048576"), false},   // 128 * 2^20 * 8 = 1 GiB
        {"r zero", "s3cret-pass", with(2, "0"), false},
        {"p too big", "s3cret-pass", with(3, "99"), false},
        {"salt not base64", "s3cret-pass", with(4, "!!!"), false},
        {"hash cut short", "s3cret-pass", with(5, parts[5].left(20)), false},
        {"other salt", "s3cret-pass", with(4, QByteArray("other-salt").toBase64()), false},
        {"a field missing", "s3cret-pass", parts.mid(0, 5).join('$'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webpassword::verifyPassword(c.password, c.stored), c.accepted) << c.name;
}

TEST(WebPassword, RefusesToHashAnEmptyPassword)
{
    EXPECT_THROW(webpassword::hashPassword(""), PellixError);
}

class SessionTest : public ::testing::Test {
protected:
    FakeClock clock;
    SessionStore sessions{clock};
};

TEST_F(SessionTest, LookupTable)
{
    const SessionStore::Session opened = sessions.open(QStringLiteral("10.0.0.5"));
    EXPECT_EQ(opened.token.size(), 64);
    EXPECT_NE(opened.token, opened.csrf);
    struct Case {
        const char* name;
        uint32_t after;          // ms since the login, without a request between
        QByteArray token;
        QString address;
        bool found;
    } cases[] = {
        {"right token and address", 0, opened.token, QStringLiteral("10.0.0.5"), true},
        {"another address with the token", 0, opened.token, QStringLiteral("10.0.0.6"), false},
        {"token with a character changed", 0, opened.token.left(63) + (opened.token.endsWith('0') ? "1" : "0"),
         QStringLiteral("10.0.0.5"), false},
        {"token cut short", 0, opened.token.left(32), QStringLiteral("10.0.0.5"), false},
        {"empty token", 0, QByteArray(), QStringLiteral("10.0.0.5"), false},
        {"the CSRF token as session", 0, opened.csrf, QStringLiteral("10.0.0.5"), false},
        {"just before idle end", SessionStore::IdleMs - 1, opened.token, QStringLiteral("10.0.0.5"), true},
    };
    for (const Case& c : cases) {
        clock.tick += c.after;
        EXPECT_EQ(sessions.find(c.token, c.address) != nullptr, c.found) << c.name;
    }
}

TEST_F(SessionTest, EndsWhenIdleOrOld)
{
    clock.tick = 0xFFFFF000u;   // across the tick's wrap
    const QByteArray idle = sessions.open(QStringLiteral("10.0.0.5")).token;
    const QByteArray busy = sessions.open(QStringLiteral("10.0.0.6")).token;
    for (uint32_t t = 0; t < SessionStore::LifetimeMs - SessionStore::IdleMs / 2; t += SessionStore::IdleMs / 2) {
        clock.tick += SessionStore::IdleMs / 2;
        ASSERT_NE(sessions.find(busy, QStringLiteral("10.0.0.6")), nullptr) << "used every half idle time, at " << t;
    }
    EXPECT_EQ(sessions.find(idle, QStringLiteral("10.0.0.5")), nullptr) << "idle session still open";
    clock.tick += SessionStore::IdleMs / 2;
    EXPECT_EQ(sessions.find(busy, QStringLiteral("10.0.0.6")), nullptr) << "session outlived its lifetime";
    EXPECT_EQ(sessions.count(), 0);
}

TEST_F(SessionTest, BoundedPerAddressAndInAll)
{
    std::vector<QByteArray> mine;
    for (int i = 0; i < SessionStore::MaxPerAddress + 1; ++i)
        mine.push_back(sessions.open(QStringLiteral("10.0.0.5")).token);
    EXPECT_EQ(sessions.find(mine.front(), QStringLiteral("10.0.0.5")), nullptr) << "the oldest login goes first";
    EXPECT_NE(sessions.find(mine.back(), QStringLiteral("10.0.0.5")), nullptr);

    for (int i = 0; i < SessionStore::MaxSessions * 2; ++i)
        sessions.open(QStringLiteral("10.0.1.%1").arg(i));
    EXPECT_EQ(sessions.count(), SessionStore::MaxSessions);
}

TEST_F(SessionTest, CsrfTable)
{
    const SessionStore::Session a = sessions.open(QStringLiteral("10.0.0.5"));
    const SessionStore::Session b = sessions.open(QStringLiteral("10.0.0.6"));
    struct Case {
        const char* name;
        QByteArray csrf;
        bool accepted;
    } cases[] = {
        {"its own token", a.csrf, true},
        {"missing", QByteArray(), false},
        {"another session's token", b.csrf, false},
        {"the session token", a.token, false},
        {"with a suffix", a.csrf + "0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SessionStore::csrfMatches(a, c.csrf), c.accepted) << c.name;
}

TEST_F(SessionTest, ClosedSessionIsGone)
{
    const QByteArray token = sessions.open(QStringLiteral("10.0.0.5")).token;
    sessions.close(token);
    EXPECT_EQ(sessions.find(token, QStringLiteral("10.0.0.5")), nullptr);
}

TEST(LoginThrottle, LocksAfterFailuresPerAddressUntilTheWindowEnds)
{
    FakeClock clock;
    LoginThrottle throttle(clock);
    const QString peer = QStringLiteral("10.0.0.9");
    for (int i = 0; i < LoginThrottle::MaxFailures; ++i) {
        EXPECT_TRUE(throttle.allows(peer)) << i;
        throttle.noteFailure(peer);
        clock.tick += 1000;
    }
    EXPECT_FALSE(throttle.allows(peer));
    EXPECT_GT(throttle.secondsLeft(peer), 0);
    EXPECT_TRUE(throttle.allows(QStringLiteral("10.0.0.10"))) << "another address is not held back";
    clock.tick += LoginThrottle::WindowMs;
    EXPECT_TRUE(throttle.allows(peer));
    EXPECT_EQ(throttle.secondsLeft(peer), 0);

    for (int i = 0; i < LoginThrottle::MaxFailures - 1; ++i)
        throttle.noteFailure(peer);
    throttle.noteSuccess(peer);
    throttle.noteFailure(peer);
    EXPECT_TRUE(throttle.allows(peer)) << "a right password clears the count";
}

} // namespace
