// The console on a chain's shared pool: which room holds each lease, the
// leases of a silent room, edits that reach every room, and the state of
// the database in the status line.
#include "pool/postgres/PgPoolStore.h"
#include "tests/console/ConsoleHarness.h"
#include "tests/support/PgTestServer.h"

#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

const QString K1 = QStringLiteral("1111-2222-3333-4444");
const QString K2 = QStringLiteral("AAAA-2222-3333-4444");
const QString X1 = QStringLiteral("5555-2222-3333-4444");
const QString X2 = QStringLiteral("BBBB-2222-3333-4444");

std::unique_ptr<PgPoolStore> Room(const QString& connection, const QString& name, const Clock& clock)
{
    static TempFolder settings;   // first-free picks
    settings.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n");
    auto store = std::make_unique<PgPoolStore>(PgPoolConfig{connection, name, 120, settings.file("cdset.ini")}, clock);
    EXPECT_TRUE(store->connectNow());
    return store;
}

} // namespace

TEST(SharedPoolConsole, ShowsTheRoomOfEachLeaseAndReleasesASilentRoomsLease)
{
    PELLIX_REQUIRE_POSTGRES(server);
    PgTestDatabase database(*server);
    FakeClock clock;
    auto roomA = Room(database.connection(), "gangnam", clock);
    auto roomB = Room(database.connection(), "hongdae", clock);
    roomA->saveCdkeyLines("Diablo2", {K1, K2}, {});
    roomA->saveCdkeyLines("Diablo2_Exp", {X1, X2}, {});
    roomA->addAccount("Steam", "user1", "pw1", 7);
    ASSERT_TRUE(roomA->leaseKeyPair("10.0.0.2", KeyPairGame::Diablo2));
    ASSERT_TRUE(roomB->leaseKeyPair("10.0.0.2", KeyPairGame::Diablo2));
    ASSERT_TRUE(roomB->leaseAccount("10.0.0.3", "Steam"));

    ConsoleHarness h(*roomA);
    EXPECT_EQ(h.keyRows(), QStringList({"1|" + K1 + "|10.0.0.2 · gangnam|x", "2|" + K2 + "|10.0.0.2 · hongdae|x"}));
    EXPECT_TRUE(h.ui.statusLabel->text().endsWith("공유 풀: database connected")) << h.ui.statusLabel->text().toStdString();
    EXPECT_TRUE(h.ui.statusLabel->toolTip().contains("room gangnam"));

    // Room B's server falls silent: its lease is marked, and the release
    // command of room A's console frees it.
    database.admin().exec("UPDATE rooms SET last_alive = now() - interval '1 hour' WHERE name = 'hongdae'");
    h.console->reloadKeyList();
    EXPECT_EQ(h.keyRows()[1], "2|" + K2 + "|10.0.0.2 · hongdae (응답 없음)|x");
    h.clickRow(h.ui.keyList, 1);
    h.releaseCurrent();
    EXPECT_EQ(h.keyRows(), QStringList({"1|" + K1 + "|10.0.0.2 · gangnam|x", "2|" + K2 + "||x"}));

    // Accounts show their room the same way.
    h.console->setGameLists({"Diablo II"}, {"Steam"});
    h.clickGame(h.ui.accountGameList, "Steam");
    EXPECT_EQ(h.accountRows(), QStringList({"1|user1|p*1|10.0.0.3 · hongdae (응답 없음)|7"}));
}

TEST(SharedPoolConsole, EditsGoToTheSharedPool)
{
    PELLIX_REQUIRE_POSTGRES(server);
    PgTestDatabase database(*server);
    FakeClock clock;
    auto roomA = Room(database.connection(), "gangnam", clock);
    auto roomB = Room(database.connection(), "hongdae", clock);
    ConsoleHarness h(*roomA);
    h.typeMemo(K1 + "\n" + K2);
    h.save();
    h.toggleCheck(1);   // hold K2 back
    EXPECT_EQ(h.keyRows(), QStringList({"1|" + K1 + "||x", "2|" + K2 + "||-"}));
    const CdkeyRows seenByB = roomB->cdkeyRows("Diablo2");
    ASSERT_EQ(seenByB.rows.size(), 2u);
    EXPECT_TRUE(seenByB.rows[0].enabled);
    EXPECT_FALSE(seenByB.rows[1].enabled);
}
