// What only the chain's shared pool does: rooms kept apart, rooms racing
// for one pool, stale rooms, outages, the schema and the password.
#include "common/IniFile.h"
#include "common/ScrambleCodec.h"
#include "pool/postgres/PgConnectionString.h"
#include "pool/postgres/PgPoolStore.h"
#include "pool/postgres/PgSchema.h"
#include "tests/support/DebugTexts.h"
#include "tests/support/PgTestServer.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace {

const QString A = QStringLiteral("192.168.0.2");
const QString B = QStringLiteral("192.168.0.21");
const QString Steam = QStringLiteral("Steam");

QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }
QString D2Key(int i) { return QStringLiteral("B%1-2222-3333-4444").arg(i, 3, 10, QLatin1Char('0')); }
QString D2xKey(int i) { return QStringLiteral("X%1-2222-3333-4444").arg(i, 3, 10, QLatin1Char('0')); }

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_pool_store";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// One room's server on the shared pool.
struct Room {
    Room(const QString& connection, const QString& name, int queryTimeoutMs = PgConnection::DefaultTimeoutMs,
         bool requireSynchronous = false)
    {
        IniFile setup(dir.filePath("cdset.ini"));
        setup.writeBool("setup", "random_key", false);
        setup.writeBool("setup", "check_use_timeout", true);
        setup.writeInteger("setup", "timeout_hour", 12);
        setup.save(true);
        PgPoolConfig config;
        config.connection = connection;
        config.room = name;
        config.setupPath = dir.filePath("cdset.ini");
        config.queryTimeoutMs = queryTimeoutMs;
        config.requireSynchronous = requireSynchronous;
        store = std::make_unique<PgPoolStore>(config, clock);
    }

    // "<pool>:<plain>=<ip>@<room>" of every lease this room's console shows.
    QStringList leases()
    {
        QStringList out;
        for (const char* section : {"Diablo2", "Diablo2_Exp"})
            for (const CdkeyRow& row : store->cdkeyRows(QLatin1String(section)).rows)
                if (!row.leaseIp.isEmpty())
                    out << QStringLiteral("%1:%2=%3@%4").arg(QLatin1String(section), row.key.left(4), row.leaseIp, row.leaseRoom);
        for (const AccountRow& row : store->accountRows(Steam))
            if (!row.leaseIp.isEmpty())
                out << QStringLiteral("Steam:%1=%2@%3").arg(row.id, row.leaseIp, row.leaseRoom);
        out.sort();
        return out;
    }

    QTemporaryDir dir;
    FakeClock clock;
    std::unique_ptr<PgPoolStore> store;
};

void FillPool(PoolStore& store, int pairs, int accounts)
{
    QStringList base, exp;
    for (int i = 0; i < pairs; ++i) {
        base << D2Key(i);
        exp << D2xKey(i);
    }
    store.saveCdkeyLines("Diablo2", base, {});
    store.saveCdkeyLines("Diablo2_Exp", exp, {});
    for (int i = 0; i < accounts; ++i)
        store.addAccount(Steam, QStringLiteral("u%1").arg(i + 1), QStringLiteral("pw%1").arg(i + 1), 100 + i);
}

class PgPoolStoreTest : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        QString why;
        server_ = PgTestServer::shared(&why);
        if (!server_)
            GTEST_SKIP() << why.toStdString();
        database_ = std::make_unique<PgTestDatabase>(*server_);
    }

    std::unique_ptr<Room> room(const QString& name, int queryTimeoutMs = PgConnection::DefaultTimeoutMs)
    {
        auto r = std::make_unique<Room>(database_->connection(), name, queryTimeoutMs);
        EXPECT_TRUE(r->store->connectNow()) << r->store->status().detail.toStdString();
        return r;
    }

    PgTestServer* server_ = nullptr;
    std::unique_ptr<PgTestDatabase> database_;
    DebugCapture log_;
};

// ---- rooms stay apart -------------------------------------------------------------

TEST_F(PgPoolStoreTest, ReleasesActOnThisRoomsLeasesOnly)
{
    // Both rooms have a PC at 192.168.0.2 holding an account and a key pair;
    // whatever room A does to its PC, room B's PC keeps its leases. Which
    // free entry a room gets is the store's choice (under contention it
    // spreads its picks, and the tests share one database, so another test
    // can contend), so the case compares what room B held before.
    struct Case {
        const char* name;
        std::function<void(Room&)> inRoomA;
        int roomAKeepsAccounts;
    };
    const Case cases[] = {
        {"clear_cdkey", [](Room& a) { a.store->releaseClient(A, LeaseReason::ClientRelease); }, 0},
        {"alive silence", [](Room& a) { a.store->releaseClient(A, LeaseReason::AliveSilence); }, 0},
        {"time-out",
         [](Room& a) {
             a.clock.now = a.clock.now.addSecs(13 * 3600);
             a.store->timeOutSweep();
         },
         0},
        {"an account lease relets", [](Room& a) { EXPECT_TRUE(a.store->leaseAccount(A, Steam)); }, 1},
        {"a Warcraft III request relets", [](Room& a) { EXPECT_FALSE(a.store->leaseKeyPair(A, KeyPairGame::WarCraft3)); },
         0},
    };
    const auto ofRoom = [](const QStringList& leases, const QString& room) {
        return leases.filter(QRegularExpression(QStringLiteral("@%1$").arg(room)));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        auto a = room("room-a");
        auto b = room("room-b");
        FillPool(*a->store, 3, 3);
        ASSERT_TRUE(a->store->leaseAccount(A, Steam));
        ASSERT_TRUE(a->store->leaseKeyPair(A, KeyPairGame::Diablo2));
        ASSERT_TRUE(b->store->leaseAccount(A, Steam));
        ASSERT_TRUE(b->store->leaseKeyPair(A, KeyPairGame::Diablo2));
        const QStringList roomB = ofRoom(b->leases(), "room-b");
        ASSERT_EQ(roomB.size(), 3) << roomB.join(' ').toStdString();
        c.inRoomA(*a);
        for (Room* console : {a.get(), b.get()}) {
            const QStringList leases = console->leases();
            EXPECT_EQ(ofRoom(leases, "room-b"), roomB) << "every console shows the same shared pool";
            const QStringList roomA = ofRoom(leases, "room-a");
            EXPECT_EQ(roomA.size(), c.roomAKeepsAccounts) << roomA.join(' ').toStdString();
            for (const QString& lease : roomA)
                EXPECT_TRUE(lease.startsWith("Steam:") && !roomB.contains(lease.section('@', 0, 0) + "@room-b"))
                    << lease.toStdString();
        }
    }
}

TEST_F(PgPoolStoreTest, ThePairLimitCountsThisRoomsPairsOnly)
{
    // Rooms reuse the same private addresses: room B's PC at A holds two
    // pairs, room A's PC at A none. With max_pairs_per_pc=2 room A's PC is
    // refused only for the pairs it holds itself.
    auto a = room("room-a");
    auto b = room("room-b");
    FillPool(*a->store, 5, 0);
    ASSERT_TRUE(b->store->leaseKeyPairUpTo(A, KeyPairGame::Diablo2, 2).pair);
    ASSERT_TRUE(b->store->leaseKeyPairUpTo(A, KeyPairGame::Diablo2, 2).pair);
    EXPECT_EQ(b->store->leaseKeyPairUpTo(A, KeyPairGame::Diablo2, 2).heldPairs, 2);
    for (int i = 0; i < 2; ++i) {
        const KeyPairOutcome got = a->store->leaseKeyPairUpTo(A, KeyPairGame::Diablo2, 2);
        EXPECT_TRUE(got.pair) << "room A's pair " << i + 1 << " refused for room B's pairs";
        EXPECT_FALSE(got.heldPairs);
    }
    EXPECT_EQ(a->store->leaseKeyPairUpTo(A, KeyPairGame::Diablo2, 2).heldPairs, 2);
}

TEST_F(PgPoolStoreTest, ExportShowsThisRoomsLeasesOnly)
{
    auto a = room("room-a");
    auto b = room("room-b");
    FillPool(*a->store, 2, 2);
    a->store->leaseAccount(A, Steam);
    b->store->leaseAccount(B, Steam);
    const QString info = *a->store->exportPool();
    // Either account may be room A's: the tests share one database, so
    // another test's leases can contend for the first pick.
    const auto onlyLease = [&](const char* id, int position) {
        return info.contains(QStringLiteral("\"UseSteam\":{\"%1_%2\":\"%3\"}").arg(S(id)).arg(position).arg(A));
    };
    EXPECT_TRUE(onlyLease("u1", 100) || onlyLease("u2", 101)) << info.toStdString();
    EXPECT_FALSE(info.contains(B)) << "room B's client shows in room A's export";
}

// ---- rooms racing for one pool -----------------------------------------------------

TEST_F(PgPoolStoreTest, RacingRoomsNeverLeaseOneKeyOrAccountTwice)
{
    constexpr int Rooms = 8, Clients = 8, Rounds = 150, Pairs = 12, Accounts = 12;
    {
        auto setup = room("setup");
        FillPool(*setup->store, Pairs, Accounts);
    }
    // Who holds what right now, by what the stores answered. A thing is
    // taken out before its holder asks again (that request may release it)
    // and put in after the answer: held twice means leased twice.
    std::mutex mutex;
    std::map<QString, QString> holder;
    std::atomic<int> doubles{0}, leased{0}, failures{0};
    auto take = [&](const QString& thing, const QString& who) {
        std::lock_guard lock(mutex);
        if (!holder.emplace(thing, who).second)
            ++doubles;
    };
    auto give = [&](const QString& thing) {
        std::lock_guard lock(mutex);
        holder.erase(thing);
    };
    const QString connection = database_->connection();
    std::vector<std::thread> threads;
    for (int r = 0; r < Rooms; ++r) {
        threads.emplace_back([&, r] {
            try {
                Room self(connection, QStringLiteral("race-%1").arg(r));
                if (!self.store->connectNow())
                    throw std::runtime_error("cannot connect");
                std::mt19937 random(uint32_t(r) * 7919u);
                std::map<QString, QStringList> holds;   // client -> things it holds
                for (int i = 0; i < Rounds; ++i) {
                    const QString ip = QStringLiteral("10.0.0.%1").arg(random() % Clients + 1);
                    const QString who = self.store->room() + QLatin1Char('/') + ip;
                    const int kind = int(random() % 3);
                    if (kind != 1) {   // an account lease or a release may end what the client holds
                        for (const QString& t : holds[ip])
                            give(t);
                    }
                    if (kind == 0) {
                        if (auto a = self.store->leaseAccount(ip, Steam)) {
                            take("account " + a->id, who);
                            holds[ip] = QStringList{"account " + a->id};
                            ++leased;
                        } else {
                            for (const QString& t : holds[ip])   // none found: the client keeps its leases
                                take(t, who);
                        }
                    } else if (kind == 1) {
                        if (auto p = self.store->leaseKeyPair(ip, KeyPairGame::Diablo2)) {
                            take("key " + p->base, who);
                            take("key " + p->exp, who);
                            holds[ip] << "key " + p->base << "key " + p->exp;
                            ++leased;
                        }
                    } else {
                        self.store->releaseClient(ip, LeaseReason::ClientRelease);
                        holds[ip].clear();
                    }
                }
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(doubles, 0) << "a key or account was held by two clients at once";
    EXPECT_GT(leased, Rooms * Rounds / 10) << "the rooms hardly leased anything";

    // The lease tables agree with what the clients were told.
    PgResult keys = database_->admin().exec("SELECT count(*) FROM cdkey_leases");
    PgResult accounts = database_->admin().exec("SELECT count(*) FROM account_leases");
    size_t keysHeld = 0, accountsHeld = 0;
    for (const auto& [thing, who] : holder)
        (thing.startsWith("key") ? keysHeld : accountsHeld)++;
    EXPECT_EQ(size_t(keys.number(0, 0)), keysHeld);
    EXPECT_EQ(size_t(accounts.number(0, 0)), accountsHeld);
}

TEST_F(PgPoolStoreTest, TheLeaseTablesRefuseASecondLease)
{
    auto a = room("room-a");
    FillPool(*a->store, 1, 1);
    ASSERT_TRUE(a->store->leaseKeyPair(A, KeyPairGame::Diablo2));
    ASSERT_TRUE(a->store->leaseAccount(B, Steam));
    PgConnection& admin = database_->admin();
    const struct { const char* name; const char* sql; } attempts[] = {
        {"key", "INSERT INTO cdkey_leases (entry_name, room_id, ip, leased_at) "
                "SELECT entry_name, room_id, '10.9.9.9', now() FROM cdkey_leases LIMIT 1"},
        {"account", "INSERT INTO account_leases (account_id, room_id, ip, leased_at) "
                    "SELECT account_id, room_id, '10.9.9.9', now() FROM account_leases LIMIT 1"},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        try {
            admin.exec(attempt.sql);
            ADD_FAILURE() << "a second lease was accepted";
        } catch (const PgError& error) {
            EXPECT_EQ(error.sqlState(), "23505");
        }
    }
}

// ---- stale rooms ---------------------------------------------------------------------

TEST_F(PgPoolStoreTest, LeasesOfASilentRoomShowStaleAndTheOperatorMayReleaseThem)
{
    auto a = room("room-a");
    auto b = room("room-b");
    FillPool(*a->store, 2, 2);
    b->store->leaseAccount(B, Steam);
    b->store->leaseKeyPair(B, KeyPairGame::Diablo2);
    a->store->markAlive();   // the first look only notes where the pool stands

    // Room B is alive: room A's operator cannot take its PC's leases away.
    a->store->releaseCdkey(S(D2Key(0)));
    a->store->releaseAccount(Steam, S("u1") + "_100");
    EXPECT_EQ(a->leases().size(), 3);
    EXPECT_FALSE(a->store->cdkeyRows("Diablo2").rows[0].leaseStale);

    database_->admin().exec("UPDATE rooms SET last_alive = now() - interval '1 hour' WHERE name = 'room-b'");
    int reloads = 0;
    QObject::connect(a->store.get(), &PoolStore::changed, [&](PoolLists lists) { reloads += (lists & PoolList::Keys) ? 1 : 0; });
    a->store->markAlive();
    EXPECT_EQ(reloads, 1) << "a room falling silent reloads the other consoles";
    const CdkeyRow row = a->store->cdkeyRows("Diablo2").rows[0];
    EXPECT_TRUE(row.leaseStale);
    EXPECT_EQ(row.leaseRoom, "room-b");
    EXPECT_TRUE(a->store->accountRows(Steam)[0].leaseStale);
    EXPECT_FALSE(b->store->cdkeyRows("Diablo2").rows[0].leaseStale) << "a room is never stale to itself";

    LeaseEvents events;
    QObject::connect(a->store.get(), &PoolStore::leaseEvents, [&](const LeaseEvents& e) { events += e; });
    a->store->releaseCdkey(S(D2Key(0)));
    a->store->releaseAccount(Steam, S("u1") + "_100");
    EXPECT_EQ(a->leases(), QStringList({"Diablo2_Exp:X000=" + B + "@room-b"}));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].room, "room-b");
    EXPECT_EQ(events[0].ip, B);
    EXPECT_EQ(events[1].plain, "u1");
    EXPECT_EQ(events[1].reason, LeaseReason::Operator);
}

TEST_F(PgPoolStoreTest, OtherRoomsChangesReloadTheConsole)
{
    auto a = room("room-a");
    auto b = room("room-b");
    FillPool(*a->store, 1, 1);
    int reloads = 0;
    QObject::connect(a->store.get(), &PoolStore::changed, [&](PoolLists lists) { reloads += (lists & PoolList::Accounts) ? 1 : 0; });
    a->store->markAlive();
    a->store->markAlive();
    EXPECT_EQ(reloads, 0) << "nothing changed";
    b->store->leaseAccount(B, Steam);
    a->store->markAlive();
    EXPECT_EQ(reloads, 0) << "room B has not told of its change yet";
    b->store->markAlive();
    a->store->markAlive();
    EXPECT_EQ(reloads, 1);
    a->store->leaseAccount(A, Steam);
    const int afterOwnLease = reloads;   // the lease itself reloads the console
    a->store->markAlive();
    a->store->markAlive();
    EXPECT_EQ(reloads, afterOwnLease) << "a room's own changes do not reload its console again";
}

// ---- outages -----------------------------------------------------------------------

TEST_F(PgPoolStoreTest, AnOutageGivesNothingWithOneLineAndServiceComesBackWhole)
{
    auto own = PgTestServer::startOwn(QDir::tempPath() + "/pellix-pg-outage-" +
                                      QUuid::createUuid().toString(QUuid::Id128).left(10));
    Room a(own->connection(), "room-a");
    a.store->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.store->status().available; }, 15000))
        << a.store->status().detail.toStdString();
    FillPool(*a.store, 2, 3);
    ASSERT_EQ(a.store->leaseAccount(A, Steam)->id, "u1");
    a.clock.now = a.clock.now.addSecs(60);
    int statusChanges = 0;
    QObject::connect(a.store.get(), &PoolStore::statusChanged, [&] { ++statusChanges; });

    log_.clear();
    own->run("halt");
    EXPECT_FALSE(a.store->leaseAccount(B, Steam));
    EXPECT_FALSE(a.store->leaseKeyPair(B, KeyPairGame::Diablo2));
    EXPECT_FALSE(a.store->leaseAccount("10.0.0.9", Steam));
    a.store->releaseClient(A, LeaseReason::ClientRelease);
    EXPECT_FALSE(a.store->exportPool());
    EXPECT_FALSE(a.store->exists());
    EXPECT_TRUE(a.store->accountRows(Steam).empty());
    EXPECT_THROW(a.store->addAccount(Steam, "u9", "pw", 1), PellixError);
    EXPECT_FALSE(a.store->status().available);
    EXPECT_EQ(a.store->status().word, "database unreachable");
    EXPECT_GE(statusChanges, 1);
    QTest::qWait(2500);   // retries come and fail meanwhile
    EXPECT_FALSE(a.store->leaseAccount(B, Steam));
    EXPECT_EQ(log_.lines().filter("database unreachable").size(), 1) << log_.lines().join("\n").toStdString();

    own->run("resume");
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.store->status().available; }, 40000));
    const QStringList back = log_.lines().filter("database reachable again");
    ASSERT_EQ(back.size(), 1);
    EXPECT_TRUE(back[0].contains("4 requests answered none")) << back[0].toStdString();
    // Nothing was lost: the lease made before the outage was there until
    // the release A asked for during the outage was done, once the database
    // was back; then the next request is served.
    EXPECT_EQ(log_.lines().filter("1 release(s) asked for while the database was away done, 1 lease(s) ended").size(), 1);
    EXPECT_EQ(a.leases(), QStringList());
    EXPECT_EQ(a.store->leaseAccount(B, Steam)->id, "u1");
}

TEST_F(PgPoolStoreTest, ALeaseWhoseReplyWasLostIsGivenBack)
{
    // The database commits the lease, but its answer never reaches the room
    // (here: the request waits for a lock past the room's patience). The
    // client was told "none"; once reconnected, the room gives the lease back.
    auto a = room("room-a", 1000);
    FillPool(*a->store, 1, 3);
    ASSERT_EQ(a->store->leaseAccount(A, Steam)->id, "u1");
    PgConnection& admin = database_->admin();
    admin.exec("BEGIN");
    admin.exec("SELECT * FROM account_leases FOR UPDATE");
    EXPECT_FALSE(a->store->leaseAccount(A, Steam));
    admin.exec("COMMIT");
    // The abandoned request goes on in the server and commits.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return admin.exec("SELECT count(*) FROM account_leases a JOIN accounts c ON c.id = a.account_id "
                          "WHERE c.entry_name LIKE $1", {S("u2") + "%"}).number(0, 0) == 1;
    }, 5000));
    ASSERT_TRUE(a->store->connectNow());
    EXPECT_EQ(a->leases(), QStringList()) << "the lost lease of u2 (and the released u1) should be free";
    EXPECT_EQ(log_.lines().filter("whose reply was lost in the outage given back").size(), 1);
    EXPECT_EQ(a->store->leaseAccount(B, Steam)->id, "u1");
}

TEST_F(PgPoolStoreTest, AnUnreachableDatabaseAtStartAnswersNothingAtOnce)
{
    Room a(QStringLiteral("host=/nonexistent/pellix-socket dbname=pellix user=nobody connect_timeout=2"), "room-a");
    EXPECT_FALSE(a.store->connectNow());
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(a.store->leaseAccount(A, Steam));
    EXPECT_LT(timer.elapsed(), 1000) << "requests must not wait for the database that is away";
    EXPECT_EQ(log_.lines().filter("database unreachable").size(), 1);
    EXPECT_EQ(a.store->status().word, "database unreachable");
}

TEST_F(PgPoolStoreTest, AKeyInBothPoolsOfAGameIsNeverBothKeysOfOnePair)
{
    // The same text typed into the base and the expansion pool: one lease
    // holds it for both, and a pair never carries it twice.
    auto a = room("room-a");
    a->store->saveCdkeyLines("Diablo2", {D2Key(0)}, {});
    a->store->saveCdkeyLines("Diablo2_Exp", {D2Key(0), D2xKey(1)}, {});
    const std::optional<KeyPairLease> pair = a->store->leaseKeyPair(A, KeyPairGame::Diablo2);
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->base, D2Key(0));
    EXPECT_EQ(pair->exp, D2xKey(1));
    EXPECT_FALSE(a->store->leaseKeyPair(B, KeyPairGame::Diablo2)) << "the shared text is leased in both pools";
}

TEST_F(PgPoolStoreTest, AnAccountLeftFlaggedWithoutItsLeaseIsLentAgainAfterAReconnect)
{
    auto a = room("room-a");
    FillPool(*a->store, 0, 2);
    ASSERT_EQ(a->store->leaseAccount(A, Steam)->id, "u1");
    database_->admin().exec("DELETE FROM account_leases");   // by hand, flag left behind
    EXPECT_EQ(a->store->leaseAccount(B, Steam)->id, "u2");
    EXPECT_FALSE(a->store->leaseAccount("10.0.0.9", Steam)) << "u1 is still marked";
    ASSERT_TRUE(a->store->connectNow());
    EXPECT_EQ(a->store->leaseAccount("10.0.0.9", Steam)->id, "u1");
}

// ---- schema and settings ---------------------------------------------------------------

TEST_F(PgPoolStoreTest, TheSchemaIsCreatedOnceAndANewerOneIsRefused)
{
    auto a = room("room-a");
    auto b = room("room-b");   // a second server finds the schema in place
    PgConnection& admin = database_->admin();
    EXPECT_EQ(PoolSchemaVersionOf(admin), PoolSchemaVersion);
    EXPECT_EQ(admin.exec("SELECT count(*) FROM schema_version").number(0, 0), PoolSchemaVersion);

    admin.exec("INSERT INTO schema_version (version) VALUES (99)");
    Room c(database_->connection(), "room-c");
    EXPECT_FALSE(c.store->connectNow());
    EXPECT_TRUE(c.store->status().detail.contains("schema version 99")) << c.store->status().detail.toStdString();
    EXPECT_FALSE(c.store->leaseAccount(A, Steam));
}

TEST_F(PgPoolStoreTest, AVersionOneSchemaIsMigratedInPlaceWithItsLeases)
{
    PgConnection& admin = database_->admin();
    EnsurePoolSchema(admin, 1);
    admin.exec("INSERT INTO pools (name, name_key, kind) VALUES ('Steam', 'steam', 'account')");
    admin.exec("INSERT INTO accounts (pool_id, entry_name, password) SELECT id, $1, $2 FROM pools",
               {S("u1") + "_100", S("pw1")});
    admin.exec("INSERT INTO accounts (pool_id, entry_name, password) SELECT id, $1, $2 FROM pools",
               {S("u2") + "_101", S("pw2")});
    admin.exec("INSERT INTO rooms (name) VALUES ('room-old')");
    admin.exec("SELECT * FROM pellix_lease_account(1, '10.0.0.1', 'steam', now(), 1)");

    auto a = room("room-a");   // migrates
    EXPECT_EQ(PoolSchemaVersionOf(admin), PoolSchemaVersion);
    EXPECT_EQ(a->leases(), QStringList{"Steam:u1=10.0.0.1@room-old"});
    EXPECT_EQ(a->store->leaseAccount(A, Steam)->id, "u2");

    // Whose turn it is at the front of pool 1 is asked per schema.
    auto other = PgConnection::open(PgConnectionString(database_->connection()));
    admin.transaction([&] {
        ASSERT_TRUE(admin.exec("SELECT pellix_pick_lock(1)").flag(0, 0));
        EXPECT_FALSE(other->exec("SELECT pellix_pick_lock(1)").flag(0, 0)) << "the same schema waits its turn";
        other->exec("SELECT set_config('search_path', 'public,' || current_schema(), false)");
        EXPECT_TRUE(other->exec("SELECT pellix_pick_lock(1)").flag(0, 0)) << "another schema's pool 1 does not";
    });
}

TEST_F(PgPoolStoreTest, APasswordInTheSettingsIsNeverUsedNorShown)
{
    // Even the clear lines a developer asks for hold neither secret.
    DebugCapture clear(DebugCapture::Secrets::Shown);
    Room a(database_->connection() + " password=TopSecret99 sslpassword=KeyPhrase77", "room-a");
    ASSERT_TRUE(a.store->connectNow()) << "the password comes from the pgpass file";
    a.store->leaseAccount(A, Steam);
    EXPECT_EQ(clear.lines().filter(DebugText::Prefix + DebugText::PasswordNotUsed).size(), 1);
    EXPECT_EQ(clear.lines().filter(DebugText::Prefix + DebugText::DatabaseConnected).size(), 1);
    for (const QString& line : clear.lines()) {
        EXPECT_FALSE(line.contains("TopSecret99")) << line.toStdString();
        EXPECT_FALSE(line.contains("KeyPhrase77") || line.contains("sslpassword")) << line.toStdString();
    }
    // The status line's tooltip names the database too.
    EXPECT_FALSE(a.store->status().detail.contains("TopSecret99"));
    EXPECT_FALSE(a.store->status().detail.contains("KeyPhrase77"));

    EXPECT_THROW(Room(QStringLiteral("host=x TopSecret99"), "room-b"), PellixError);
    try {
        Room(QStringLiteral("host=x TopSecret99"), "room-b");
    } catch (const PellixError& error) {
        EXPECT_FALSE(error.message().contains("TopSecret99"));
    }
}

TEST_F(PgPoolStoreTest, TheStatusShowsEachRoomsLeasesAndWhetherItIsAlive)
{
    auto a = room("room-a");
    auto b = room("room-b");
    FillPool(*a->store, 1, 2);
    ASSERT_TRUE(a->store->leaseKeyPair(A, KeyPairGame::Diablo2));
    ASSERT_TRUE(b->store->leaseAccount(A, Steam));
    PgConnection& admin = database_->admin();
    admin.exec("UPDATE rooms SET last_alive = now() - interval '1 hour' WHERE name = 'room-b'");
    admin.exec("INSERT INTO rooms (name) VALUES ($1)", {QStringLiteral("evil\x1b[31m")});
    a->store->markAlive();
    using R = PgPoolStore::ChainRoom;
    const std::vector<R> expected{{"evil?[31m", 0, false}, {"room-a", 2, true}, {"room-b", 1, false}};
    EXPECT_TRUE(a->store->chainRooms() == expected);
    EXPECT_TRUE(a->store->status().detail.contains("room-a: 2 lease(s), alive; room-b: 1 lease(s), silent"))
        << a->store->status().detail.toStdString();
}

// ---- replication ------------------------------------------------------------------------

// The test server has no standby: with two hosts named (the same one twice)
// a failover could lose what it answered, and the room says so.
TEST_F(PgPoolStoreTest, ARoomThatCouldDoubleLeaseAfterAFailoverSaysSo)
{
    const QString one = database_->connection();
    const QString socket = PgConnectionString(one).value("host");
    const QString two = QString(one).replace("host=" + socket, "host=" + socket + "," + socket);
    const QString twoAsync = QString(two).replace("options='", "options='-csynchronous_commit=off ");
    struct Case {
        const char* name;
        QString connection;
        bool refuse;
        const char* line;   // a piece of the one line; empty: no line
        bool leases;
    };
    const Case cases[] = {
        {"one host", one, true, "", true},
        {"two hosts, no standby", two, false, "no synchronous standby (synchronous_standby_names is empty)", true},
        {"two hosts, refusing", two, true, "requests are answered none until a synchronous standby", false},
        {"commit not waiting", twoAsync, false, "synchronous_commit is off", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_.clear();
        Room r(c.connection, QStringLiteral("room-%1").arg(++n), PgConnection::DefaultTimeoutMs, c.refuse);
        ASSERT_TRUE(r.store->connectNow()) << r.store->status().detail.toStdString();
        FillPool(*r.store, 0, 1);
        QStringList lines = log_.lines().filter("synchronous");
        lines.removeIf([](const QString& l) { return l.contains("database connected"); });   // names the options
        const StoreStatus status = r.store->status();
        if (*c.line) {
            ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines[0].contains(QLatin1String(c.line))) << lines[0].toStdString();
            EXPECT_TRUE(status.word.contains("no synchronous standby")) << status.word.toStdString();
            EXPECT_TRUE(status.detail.contains(r.store->replicationRisk()));
        } else {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('\n').toStdString();
            EXPECT_EQ(status.word, "database connected");
        }
        EXPECT_EQ(status.available, c.leases);
        const auto lease = r.store->leaseAccount(QStringLiteral("10.0.0.%1").arg(n), Steam);
        EXPECT_EQ(lease.has_value(), c.leases);
        r.store->releaseClient(QStringLiteral("10.0.0.%1").arg(n), LeaseReason::ClientRelease);
        r.store->deleteAccounts(Steam, {S("u1") + "_100"});
    }
}

TEST_F(PgPoolStoreTest, TheReplicationWarningComesAgainOnlyWhenItChanges)
{
    const QString one = database_->connection();
    const QString socket = PgConnectionString(one).value("host");
    Room r(QString(one).replace("host=" + socket, "host=" + socket + "," + socket), "room-a");
    ASSERT_TRUE(r.store->connectNow());
    r.store->markAlive();
    EXPECT_EQ(log_.lines().filter("synchronous").size(), 1) << "no change, no line";
    int changes = 0;
    QObject::connect(r.store.get(), &PoolStore::statusChanged, [&] { ++changes; });
    r.store->connection()->exec("SET synchronous_commit = local");
    r.store->markAlive();
    r.store->markAlive();
    const QStringList lines = log_.lines().filter("synchronous");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains("synchronous_commit is local"));
    EXPECT_EQ(changes, 1);
}

TEST(PgConnectionText, PasswordsAreRedacted)
{
    const struct { const char* text; const char* redacted; } cases[] = {
        {"host=db1,db2 password=secret dbname=pellix", "host=db1,db2 password=*** dbname=pellix"},
        {"host=db password = 'se cr\\'et' user=x", "host=db password = *** user=x"},
        {"postgresql://gangnam:secret@db1/pellix", "postgresql://gangnam:***@db1/pellix"},
        {"postgresql://db1/pellix?user=x&password=secret", "postgresql://db1/pellix?user=x&password=***"},
        {"host=db user=x", "host=db user=x"},
        {"host=db sslkey=/k sslpassword='Key Phrase' user=x", "host=db sslkey=/k sslpassword=*** user=x"},
        {"postgresql://db1/pellix?sslpassword=phrase", "postgresql://db1/pellix?sslpassword=***"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RedactConnectionText(c.text), QString(c.redacted)) << c.text;
}

TEST(PgConnectionText, WhatWeConnectWithShowsNoSecretOption)
{
    // The passphrase of the client key is kept to connect with, never shown.
    const PgConnectionString settings("host=db sslkey=/k sslpassword='Key Phrase' user=x password=pw");
    EXPECT_EQ(settings.value("sslpassword"), "Key Phrase");
    const QString shown = settings.redacted();
    EXPECT_TRUE(shown.contains("host=db") && shown.contains("sslkey=/k")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("password")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Key Phrase")) << shown.toStdString();
}

} // namespace
