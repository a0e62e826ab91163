// The same cases against every pool store: a room's List.ini and the
// chain's shared database must lease, release, time out, show and edit
// alike.
#include "common/LogFile.h"
#include "common/ScrambleCodec.h"
#include "common/SecretMask.h"
#include "tests/pool/StoreUnderTest.h"
#include "tests/support/DebugTexts.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <gtest/gtest.h>
#include <map>

namespace {

// B's text begins with all of A's, so a release that matched addresses by prefix would also catch
// B; the case on releasing exactly that address relies on this pair.
const QString A = QStringLiteral("192.168.0.2");
const QString B = QStringLiteral("192.168.0.21");
const QString C = QStringLiteral("192.168.0.3");
const QString D = QStringLiteral("192.168.0.4");
const QString Steam = QStringLiteral("Steam");

// Scrambles plain text with CodecKey into the form the store keeps as entry names. Tests use it to
// name a key entry in setCdkeyEnabled, releaseCdkey or deleteCdkeys, or to compare a row's
// entryName, without asking the store.
QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }

// Short names in the tables stand for whole keys: "b1" (Diablo II base) is
// "B1ZZ-2222-3333-4444", 16 significant characters; names of the Warcraft
// III pools ("w", "v") stand for 26-character keys. "?b2" stores a text of
// the wrong length, "!b3" a key held back.
QString KeyText(const QString& name)
{
    // leftJustified pads to four characters but never cuts, so a longer name keeps every
    // character; "w1" gives "W1ZZ" and then the 26-character tail,
    // "W1ZZ-2222-3333-4444-5555-666666".
    const QString head = name.toUpper().leftJustified(4, QLatin1Char('Z'));
    if (name.startsWith(QLatin1Char('w')) || name.startsWith(QLatin1Char('v')))
        return head + QStringLiteral("-2222-3333-4444-5555-666666");
    return head + QStringLiteral("-2222-3333-4444");
}
// Undoes KeyText for the table's names: "B3ZZ-2222-3333-4444" keeps "B3ZZ", drops the padding Z's
// and lowers the rest to "b3". A name holding its own Z, or longer than four characters, would not
// come back intact.
QString ShortName(const QString& key) { return key.left(4).remove(QLatin1Char('Z')).toLower(); }
// "b2" gives "B2-22", far short of either key form the tables use, so the store has to keep it but
// never lease it.
QString BadKeyText(const QString& name) { return name.toUpper() + QStringLiteral("-22"); }

// Building the password from the ID lets perform check any leased account's password without a
// lookup.
QString Password(const QString& id) { return QStringLiteral("pw-") + id; }

// Constructor parameters run d2, d2x, w3, w3x, steam, so a table's {{"b1"}, {"x1"}, {}, {},
// {"u1"}} fills both Diablo II pools and Steam and leaves Warcraft III empty.
struct PoolContent {
    PoolContent(QStringList d2 = {}, QStringList d2x = {}, QStringList w3 = {}, QStringList w3x = {},
             QStringList steam = {})
        : d2(std::move(d2)), d2x(std::move(d2x)), w3(std::move(w3)), w3x(std::move(w3x)), steam(std::move(steam))
    {
    }
    QStringList d2, d2x, w3, w3x;
    QStringList steam;   // account IDs, in the order they are added
};

// Diablo and Warcraft lease a key pair, Account leases from step.game, and Clear and Silent
// release every lease of the address, with reason ClientRelease or AliveSilence respectively.
enum class Op { Diablo, Warcraft, Account, Clear, Silent };

struct Step {
    // game defaults to "Steam", so account steps name it only to test letter case or a section
    // that is not an account pool; key-pair and release steps ignore it.
    Step(Op op, QString ip, QString expect = {}, QString game = QStringLiteral("Steam"))
        : op(op), ip(std::move(ip)), expect(std::move(expect)), game(std::move(game))
    {
    }
    Op op;
    QString ip;
    QString expect;   // "b1/x1", "u1" or "none"; ignored for releases
    QString game;
};

class PoolStoreTest : public testing::TestWithParam<StoreKind> {
public:
    // gtest runs this once per test, and the table-driven tests call it again at the start of each
    // case, so every case starts with a fresh store and empty pools. The setup written here has
    // the random pick off, and tests that need other settings write it again.
    void SetUp() override
    {
        std::string whyNot;
        sut_ = GetParam().make(whyNot);
        // make leaves the reason in whyNot when this kind of store cannot be built here; the test
        // is then skipped, and the looping tests check IsSkipped after each SetUp.
        if (!sut_)
            GTEST_SKIP() << whyNot;
        sut_->writeSetup(false);
    }

    PoolStore& store() { return sut_->store(); }

    void fill(const PoolContent& content)
    {
        // Walks the four key pools in turn. A '?' name is written as enabled but malformed text,
        // and a '!' name as a well-formed key held back (enabled false), both by scrambled entry
        // name through setCdkeyEnabled. Every other name goes through saveCdkeyLines with no
        // existing rows to take check states from.
        const std::pair<const char*, const QStringList*> pools[] = {
            {"Diablo2", &content.d2}, {"Diablo2_Exp", &content.d2x}, {"WarCraft3", &content.w3}, {"WarCraft3_Exp", &content.w3x}};
        for (const auto& [section, keys] : pools) {
            for (const QString& name : *keys) {
                if (name.startsWith(QLatin1Char('?')))
                    store().setCdkeyEnabled(section, S(BadKeyText(name.mid(1))), true);
                else if (name.startsWith(QLatin1Char('!')))
                    store().setCdkeyEnabled(section, S(KeyText(name.mid(1))), false);
                else
                    store().saveCdkeyLines(section, {KeyText(name)}, {});
            }
        }
        // Unique numbers count up from 100 in the order the IDs are listed, so u1 gets 100 and u2
        // 101. The entry name addAccount returns is kept for perform's check and for operator
        // edits by entry.
        uint32_t unique = 100;
        for (const QString& id : content.steam)
            entries_[id] = store().addAccount(Steam, id, Password(id), unique++);
    }

    // What the step got, in the table's notation.
    QString perform(const Step& step)
    {
        switch (step.op) {
        case Op::Diablo:
        case Op::Warcraft: {
            // Only Op::Diablo asks for Diablo2. A found pair prints as "b1/x1" by shortening the
            // base and expansion keys, and no pair prints as "none".
            auto pair = store().leaseKeyPair(step.ip, step.op == Op::Diablo ? KeyPairGame::Diablo2 : KeyPairGame::WarCraft3);
            return pair ? ShortName(pair->base) + QLatin1Char('/') + ShortName(pair->exp) : QStringLiteral("none");
        }
        case Op::Account: {
            auto account = store().leaseAccount(step.ip, step.game);
            if (!account)
                return QStringLiteral("none");
            // Both checks tie the lease to what fill added. The password must be the one built
            // from the ID, and scrambled ID, '_' and unique number must rebuild the entry name
            // addAccount returned for that ID.
            EXPECT_EQ(account->pass, Password(account->id));
            EXPECT_EQ(ScrambleText(account->id, CodecKey) + QLatin1Char('_') + account->uniqueNumber,
                      entries_[account->id]);
            return account->id;
        }
        // Releases report nothing; play skips their expected text.
        case Op::Clear:
            store().releaseClient(step.ip, LeaseReason::ClientRelease);
            return {};
        case Op::Silent:
            store().releaseClient(step.ip, LeaseReason::AliveSilence);
            return {};
        }
        // Reached only for a value outside the five enumerators.
        return {};
    }

    void play(const std::vector<Step>& steps)
    {
        // Steps run in order, and each sees the leases the earlier ones left; a mismatch names the
        // step counted from 1.
        for (size_t i = 0; i < steps.size(); ++i) {
            const QString got = perform(steps[i]);
            if (steps[i].op != Op::Clear && steps[i].op != Op::Silent) {
                EXPECT_EQ(got, steps[i].expect) << "step " << i + 1;
            }
        }
    }

    // Every lease the console shows: "<pool>:<name>=<ip>", sorted.
    QStringList leases()
    {
        // Reads the leases back through the console's row views rather than the lease calls, over
        // the four key pools and only the Steam account pool. Sorting makes the result independent
        // of row order, and expected lists go through Sorted to match.
        QStringList out;
        for (const char* section : {"Diablo2", "Diablo2_Exp", "WarCraft3", "WarCraft3_Exp"})
            for (const CdkeyRow& row : store().cdkeyRows(QLatin1String(section)).rows)
                if (!row.leaseIp.isEmpty())
                    out << QStringLiteral("%1:%2=%3").arg(QLatin1String(section), ShortName(row.key), row.leaseIp);
        for (const AccountRow& row : store().accountRows(Steam))
            if (!row.leaseIp.isEmpty())
                out << QStringLiteral("Steam:%1=%2").arg(row.id, row.leaseIp);
        out.sort();
        return out;
    }

    std::unique_ptr<StoreUnderTest> sut_;
    // Filled by fill and overwritten per ID, so an ID added again in a later case gets its new
    // entry name.
    std::map<QString, QString> entries_;   // account ID -> entry name
    // Captures the debug output; SavedKeysReachTheLogFileMasked reads it back through contains and
    // lines.
    DebugCapture quiet_;
};

// Takes the list by value and sorts the copy, leaving the table's own list as written.
QStringList Sorted(QStringList list)
{
    list.sort();
    return list;
}

// ---- leasing ------------------------------------------------------------------

struct LeaseCase {
    const char* name;
    PoolContent pools;
    std::vector<Step> steps;
    QStringList leasesAfter;   // "<pool>:<name>=<ip>"
    // Passed to writeSetup to turn the random pick on for that case only; the table sets it on its
    // last case alone.
    bool random = false;
};

// Each case lists the pools, the steps with what each must get, and every lease left at the end.
// In the first Warcraft III case, A holds u1 and b1/x1 and then asks for Warcraft III while the
// WarCraft3 pool is empty. The request still releases the account and both keys, so nothing is
// left leased. In the next case the Warcraft III request ends A's account, which is why B then
// gets u1.
const LeaseCase LeaseCases[] = {
    {"pairs go first-free, one per client, until a pool runs dry",
     {{"b1", "b2"}, {"x1", "x2", "x3"}},
     {{Op::Diablo, A, "b1/x1"}, {Op::Diablo, B, "b2/x2"}, {Op::Diablo, C, "none"}},
     {"Diablo2:b1=" + A, "Diablo2:b2=" + B, "Diablo2_Exp:x1=" + A, "Diablo2_Exp:x2=" + B}},
    {"a lone base key is never leased",
     {{"b1", "b2"}, {"x1"}},
     {{Op::Diablo, A, "b1/x1"}, {Op::Diablo, B, "none"}},
     {"Diablo2:b1=" + A, "Diablo2_Exp:x1=" + A}},
    {"held-back keys and keys of the wrong form are never leased",
     {{"!b1", "?b2", "b3"}, {"!x1", "x2"}},
     {{Op::Diablo, A, "b3/x2"}, {Op::Diablo, B, "none"}},
     {"Diablo2:b3=" + A, "Diablo2_Exp:x2=" + A}},
    {"a second Diablo II request leases another pair and keeps the first",
     {{"b1", "b2"}, {"x1", "x2"}},
     {{Op::Diablo, A, "b1/x1"}, {Op::Diablo, A, "b2/x2"}},
     {"Diablo2:b1=" + A, "Diablo2:b2=" + A, "Diablo2_Exp:x1=" + A, "Diablo2_Exp:x2=" + A}},
    {"Warcraft III releases the client's leases first, even when no pair is found",
     {{"b1"}, {"x1"}, {}, {"v1"}, {"u1"}},
     {{Op::Account, A, "u1"}, {Op::Diablo, A, "b1/x1"}, {Op::Warcraft, A, "none"}},
     {}},
    {"Warcraft III leases its pair after the client's account ended",
     {{}, {}, {"w1"}, {"v1"}, {"u1"}},
     {{Op::Account, A, "u1"}, {Op::Warcraft, A, "w1/v1"}, {Op::Account, B, "u1"}},
     {"Steam:u1=" + B, "WarCraft3:w1=" + A, "WarCraft3_Exp:v1=" + A}},
    {"accounts go first-free in the order they were added",
     {{}, {}, {}, {}, {"u1", "u2", "u3"}},
     {{Op::Account, A, "u1"}, {Op::Account, B, "u2"}, {Op::Account, C, "u3"}, {Op::Account, D, "none"}},
     {"Steam:u1=" + A, "Steam:u2=" + B, "Steam:u3=" + C}},
    {"a client asking again gets the next free account and frees the old one",
     {{}, {}, {}, {}, {"u1", "u2"}},
     {{Op::Account, A, "u1"}, {Op::Account, A, "u2"}, {Op::Account, B, "u1"}},
     {"Steam:u1=" + B, "Steam:u2=" + A}},
    {"a client holding the only account gets nothing and keeps it",
     {{}, {}, {}, {}, {"u1"}},
     {{Op::Account, A, "u1"}, {Op::Account, A, "none"}},
     {"Steam:u1=" + A}},
    {"an account lease ends the client's key pair",
     {{"b1"}, {"x1"}, {}, {}, {"u1"}},
     {{Op::Diablo, A, "b1/x1"}, {Op::Account, A, "u1"}},
     {"Steam:u1=" + A}},
    {"an account request that finds none keeps the client's key pair",
     {{"b1"}, {"x1"}, {}, {}, {"u1"}},
     {{Op::Account, B, "u1"}, {Op::Diablo, A, "b1/x1"}, {Op::Account, A, "none"}},
     {"Diablo2:b1=" + A, "Diablo2_Exp:x1=" + A, "Steam:u1=" + B}},
    {"account pools are found without regard to letter case",
     {{}, {}, {}, {}, {"u1", "u2"}},
     {{Op::Account, A, "u1", "steam"}, {Op::Account, B, "u2", "STEAM"}},
     {"Steam:u1=" + A, "Steam:u2=" + B}},
    {"an account query never leases from a key pool or a bookkeeping section",
     {{"!b1", "b2"}, {"x1"}, {"w1"}, {"v1"}, {"u1"}},
     {{Op::Diablo, B, "b2/x1"},
      {Op::Account, A, "none", "Diablo2"}, {Op::Account, A, "none", "diablo2_exp"},
      {Op::Account, A, "none", "WarCraft3"}, {Op::Account, A, "none", "WarCraft3_Exp"},
      {Op::Account, A, "none", "UseCdkey"}, {Op::Account, A, "none", "ID_UseTime"},
      {Op::Account, A, "none", "Diablo2_LastUseCdkey"}, {Op::Account, A, "none", "UseSteam"},
      {Op::Account, A, "u1"}},
     {"Diablo2:b2=" + B, "Diablo2_Exp:x1=" + B, "Steam:u1=" + A}},
    {"a game without a pool gets nothing",
     {{}, {}, {}, {}, {"u1"}},
     {{Op::Account, A, "none", "NoSuchGame"}},
     {}},
    {"a release ends every lease of exactly that address",
     {{"b1", "b2"}, {"x1", "x2"}, {}, {}, {"u1", "u2"}},
     {{Op::Account, A, "u1"}, {Op::Account, B, "u2"}, {Op::Diablo, A, "b1/x1"}, {Op::Diablo, B, "b2/x2"},
      {Op::Clear, A}},
     {"Diablo2:b2=" + B, "Diablo2_Exp:x2=" + B, "Steam:u2=" + B}},
    {"a released key pair and account are leased again",
     {{"b1"}, {"x1"}, {}, {}, {"u1"}},
     {{Op::Account, A, "u1"}, {Op::Diablo, A, "b1/x1"}, {Op::Silent, A}, {Op::Diablo, B, "b1/x1"},
      {Op::Account, C, "u1"}},
     {"Diablo2:b1=" + B, "Diablo2_Exp:x1=" + B, "Steam:u1=" + C}},
    {"the random pick takes the one usable key",
     {{"!b1", "?b2", "b3"}, {"x1"}},
     {{Op::Diablo, A, "b3/x1"}, {Op::Diablo, B, "none"}},
     {"Diablo2:b3=" + A, "Diablo2_Exp:x1=" + A},
     true},
};

TEST_P(PoolStoreTest, LeasesFollowTheRoomsRules)
{
    // All cases share one test. SetUp builds a fresh store per case, writeSetup then applies the
    // case's random flag over the default, and the final lease list is compared once the steps
    // have run.
    for (const LeaseCase& c : LeaseCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (IsSkipped())
            return;
        sut_->writeSetup(c.random);
        fill(c.pools);
        play(c.steps);
        EXPECT_EQ(leases(), Sorted(c.leasesAfter));
    }
}

TEST_P(PoolStoreTest, RandomPickDrawsAmongTheUsableKeys)
{
    // With the random pick on, b1 to b3 are usable, while b4 (held back) and b5 (malformed) are
    // not. The four expansion keys outlast every draw because each draw is released before the
    // next.
    sut_->writeSetup(true);
    fill({{"b1", "b2", "b3", "!b4", "?b5"}, {"x1", "x2", "x3", "x4"}});
    QSet<QString> drawn;
    for (int i = 0; i < 40; ++i) {
        // Each draw starts from a different clock counter. Getting at least two different keys
        // over forty draws rules out a pick stuck on one key.
        sut_->clock.counter = uint64_t(i) * 7919 + 1;
        auto pair = store().leaseKeyPair(A, KeyPairGame::Diablo2);
        ASSERT_TRUE(pair);
        drawn.insert(ShortName(pair->base));
        store().releaseClient(A, LeaseReason::ClientRelease);
    }
    EXPECT_TRUE(drawn.contains("b1") || drawn.contains("b2") || drawn.contains("b3"));
    EXPECT_GE(drawn.size(), 2) << "forty draws always gave the same key";
    EXPECT_FALSE(drawn.contains("b4"));
    EXPECT_FALSE(drawn.contains("b5"));
}

// The pair limit is counted in the lease's own transaction: "held N" when
// the PC at its limit got nothing.
TEST_P(PoolStoreTest, ThePairLimitCountsThePairsThePcHolds)
{
    struct LimitStep {
        QString ip;
        KeyPairGame game;
        int maxPairs;
        QString expect;   // "b1/x1", "none" or "held N"
    };
    struct Case {
        const char* name;
        PoolContent pools;
        std::vector<LimitStep> steps;
    };
    const auto diablo = KeyPairGame::Diablo2;
    // Worked through the first case: A gets b1/x1 and b2/x2, and its third request at limit 2
    // returns "held 2" although b3/x3 is free. B, holding nothing, still gets b3/x3. A limit of 0
    // means no limit, and lowering the limit to 1 after two pairs refuses with "held 2". For
    // Warcraft III the earlier pair is given back before the count, so the same w1/v1 comes back
    // at limit 1.
    const Case cases[] = {
        {"at two pairs a PC gets none while pairs are left, another PC still gets one",
         {{"b1", "b2", "b3"}, {"x1", "x2", "x3"}},
         {{A, diablo, 2, "b1/x1"}, {A, diablo, 2, "b2/x2"}, {A, diablo, 2, "held 2"}, {B, diablo, 2, "b3/x3"}}},
        {"no limit: a third pair", {{"b1", "b2", "b3"}, {"x1", "x2", "x3"}},
         {{A, diablo, 0, "b1/x1"}, {A, diablo, 0, "b2/x2"}, {A, diablo, 0, "b3/x3"}}},
        {"a lowered limit refuses with what the PC holds", {{"b1", "b2", "b3"}, {"x1", "x2", "x3"}},
         {{A, diablo, 0, "b1/x1"}, {A, diablo, 0, "b2/x2"}, {A, diablo, 1, "held 2"}}},
        {"Warcraft III gives its pair back first, so no limit applies",
         {{}, {}, {"w1", "w2"}, {"v1", "v2"}},
         {{A, KeyPairGame::WarCraft3, 1, "w1/v1"}, {A, KeyPairGame::WarCraft3, 1, "w1/v1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (IsSkipped())
            return;
        // Leases use SetUp's setup with the random pick off, so pairs come first-free in listed
        // order.
        fill(c.pools);
        for (const LimitStep& step : c.steps) {
            const KeyPairOutcome got = store().leaseKeyPairUpTo(step.ip, step.game, step.maxPairs);
            // heldPairs is checked first, so a refused request prints "held N" whether or not a
            // pair is set. Otherwise a pair prints as "b1/x1" and no pair as "none".
            const QString text = got.heldPairs ? QStringLiteral("held %1").arg(*got.heldPairs)
                                 : got.pair    ? ShortName(got.pair->base) + QLatin1Char('/') + ShortName(got.pair->exp)
                                               : QStringLiteral("none");
            EXPECT_EQ(text, step.expect);
        }
    }
}

// ---- time-outs ------------------------------------------------------------------

struct TimeOutCase {
    const char* name;
    bool enabled;
    int limitHours;
    int ageMinutes;   // negative: the stamp lies in the future
    bool released;
};

// With a 12 h limit (720 minutes), 779 minutes is kept and 780 ends. A stamp 840 minutes ahead of
// the clock also ends because its distance counts, and with the check switched off even 840
// minutes keeps everything.
const TimeOutCase TimeOutCases[] = {
    {"switched off, nothing ends by time", false, 12, 14 * 60, false},
    {"12 h 59 min old with a limit of 12 h is kept", true, 12, 12 * 60 + 59, false},
    {"13 h old with a limit of 12 h ends", true, 12, 13 * 60, true},
    {"a stamp 14 h in the future counts by its distance", true, 12, -14 * 60, true},
    {"a limit of 0 ends a lease an hour old", true, 0, 60, true},
};

TEST_P(PoolStoreTest, AccountLeasesEndAfterTheHoursSet)
{
    for (const TimeOutCase& c : TimeOutCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (IsSkipped())
            return;
        // The second and third arguments switch the time-out on or off and set its hours.
        sut_->writeSetup(false, c.enabled, c.limitHours);
        fill({{"b1"}, {"x1"}, {}, {}, {"u1", "u2"}});
        const QDateTime start = sut_->clock.now;
        // A leases u1 and then b1/x1 at the start time. Moving the clock by ageMinutes ages A's
        // stamp, and a negative value sets the clock back so the stamp lies ahead of now.
        play({{Op::Account, A, "u1"}, {Op::Diablo, A, "b1/x1"}});
        sut_->clock.now = start.addSecs(qint64(c.ageMinutes) * 60);
        play({{Op::Account, B, "u2"}});   // leased just now: never due
        store().timeOutSweep();
        const QStringList kept = {"Steam:u2=" + B};
        const QStringList all = {"Diablo2:b1=" + A, "Diablo2_Exp:x1=" + A, "Steam:u1=" + A, "Steam:u2=" + B};
        // Released means all of A's leases go, its keys with its account, while B's fresh u2 stays
        // either way.
        EXPECT_EQ(leases(), Sorted(c.released ? kept : all));
    }
}

// ---- lease events ------------------------------------------------------------------

struct EventCase {
    const char* name;
    std::vector<Step> before;
    Step step;
    QStringList events;   // "<action> <reason> <pool> <plain> <ip>"; releases in any order, before the leases
};

// In the Warcraft III case A holds u1 and b1/x1; the request releases all three with reason relet
// and then leases w1 and v1, the releases coming first. The last case shows that a request finding
// nothing (A holds u1, B holds u2) emits no event at all, so no release of u1 is reported.
const EventCase EventCases[] = {
    {"a pair lease", {}, {Op::Diablo, A, "b1/x1"},
     {"lease request Diablo2 " + KeyText("b1") + " " + A, "lease request Diablo2_Exp " + KeyText("x1") + " " + A}},
    {"an account lease relets the client's account",
     {{Op::Account, A, "u1"}}, {Op::Account, A, "u2"},
     {"release relet Steam u1 " + A, "lease request Steam u2 " + A}},
    {"Warcraft III relets the client's keys and account",
     {{Op::Account, A, "u1"}, {Op::Diablo, A, "b1/x1"}}, {Op::Warcraft, A, "w1/v1"},
     {"release relet Diablo2 " + KeyText("b1") + " " + A, "release relet Diablo2_Exp " + KeyText("x1") + " " + A,
      "release relet Steam u1 " + A, "lease request WarCraft3 " + KeyText("w1") + " " + A,
      "lease request WarCraft3_Exp " + KeyText("v1") + " " + A}},
    {"clear_cdkey", {{Op::Account, A, "u1"}, {Op::Diablo, A, "b1/x1"}, {Op::Account, B, "u2"}}, {Op::Clear, A},
     {"release client_release Diablo2 " + KeyText("b1") + " " + A,
      "release client_release Diablo2_Exp " + KeyText("x1") + " " + A, "release client_release Steam u1 " + A}},
    {"a silent client", {{Op::Account, A, "u1"}}, {Op::Silent, A}, {"release alive_silence Steam u1 " + A}},
    {"nothing found, nothing released", {{Op::Account, A, "u1"}, {Op::Account, B, "u2"}}, {Op::Account, A, "none"}, {}},
};

// Turns store events into the table's text form, checking that each comes from the store's room.
// Releases are sorted and put first while leases keep their order, and any release arriving after
// a lease fails the test on its own.
QStringList Normalised(const LeaseEvents& events, const QString& room)
{
    QStringList releases, leases;
    for (const LeaseEvent& e : events) {
        EXPECT_EQ(e.room, room);
        const QString text = QStringList{LeaseActionName(e.action), LeaseReasonName(e.reason), e.pool, e.plain, e.ip}.join(' ');
        (e.action == LeaseAction::Release ? releases : leases) << text;
        if (e.action == LeaseAction::Release && !leases.isEmpty())
            ADD_FAILURE() << "a release after a lease: " << text.toStdString();
    }
    releases.sort();
    return releases + leases;
}

// Applies the same ordering to an expected list, telling releases by their "release" prefix, so
// the two lists compare regardless of release order.
QStringList Normalised(QStringList expected)
{
    QStringList releases, leases;
    for (const QString& e : expected)
        (e.startsWith("release") ? releases : leases) << e;
    releases.sort();
    return releases + leases;
}

TEST_P(PoolStoreTest, ChangesAreReportedAsLeaseEvents)
{
    for (const EventCase& c : EventCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (IsSkipped())
            return;
        fill({{"b1"}, {"x1"}, {"w1"}, {"v1"}, {"u1", "u2"}});
        play(c.before);
        LeaseEvents events;
        // Connected only after the before steps, so their events are not counted; each case
        // connects to the store its own SetUp just built.
        QObject::connect(&store(), &PoolStore::leaseEvents, [&](const LeaseEvents& e) { events += e; });
        play({c.step});
        EXPECT_EQ(Normalised(events, sut_->room()), Normalised(c.events));
    }
}

TEST_P(PoolStoreTest, EveryDurableChangeIsOneChangeSignalNamingItsList)
{
    fill({{"b1"}, {"x1"}, {}, {}, {"u1"}});
    std::vector<PoolLists> seen;
    // A Diablo II lease touches two key sections yet must raise one changed signal carrying the
    // Keys flag; the account lease then adds exactly one more, carrying Accounts.
    QObject::connect(&store(), &PoolStore::changed, [&](PoolLists lists) { seen.push_back(lists); });
    play({{Op::Diablo, A, "b1/x1"}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0] & PoolList::Keys);
    play({{Op::Account, B, "u1"}});
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1] & PoolList::Accounts);
}

TEST_P(PoolStoreTest, OnlyAListIniOthersCanReadIsWarnedAbout)
{
    // The shared pool keeps no file: a List.ini lying beside it is not its own.
    const QString list = sut_->dir.filePath(QStringLiteral("List.ini"));
    // Creates an empty List.ini when the store did not write one, so that permissions can be set
    // on it.
    if (!QFile::exists(list)) {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A store with no room name is the one that owns List.ini here; only it warns, and only when
    // the group or others may read the file.
    const bool ownsTheFile = sut_->room().isEmpty();
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const struct {
        QFile::Permissions mode;
        bool warned;
    } cases[] = {{ownerOnly, false}, {ownerOnly | QFile::ReadGroup, ownsTheFile}, {ownerOnly | QFile::ReadOther, ownsTheFile}};
    for (const auto& c : cases) {
        ASSERT_TRUE(QFile::setPermissions(list, c.mode));
        const StoreStatus status = store().status();
        EXPECT_EQ(!status.warnings.isEmpty(), c.warned) << int(c.mode);
        // Each warning has one detail line, and when warned the details must name the chmod 600
        // List.ini step.
        EXPECT_EQ(status.warnings.size(), status.warningDetails.size());
        if (c.warned)
            EXPECT_TRUE(status.warningDetails.join(' ').contains("chmod 600 List.ini"));
    }
}

TEST_P(PoolStoreTest, TimeOutAndOperatorReleasesAreReported)
{
    // With a 12 h limit and the clock moved 13 h, the sweep ends A's u1 and all of B's leases with
    // reason time_out.
    sut_->writeSetup(false, true, 12);
    fill({{"b1"}, {"x1"}, {}, {}, {"u1", "u2"}});
    play({{Op::Account, A, "u1"}, {Op::Account, B, "u2"}, {Op::Diablo, B, "b1/x1"}});
    LeaseEvents events;
    QObject::connect(&store(), &PoolStore::leaseEvents, [&](const LeaseEvents& e) { events += e; });
    sut_->clock.now = sut_->clock.now.addSecs(13 * 3600);
    store().timeOutSweep();
    EXPECT_EQ(Normalised(events, sut_->room()),
              Normalised({"release time_out Steam u1 " + A, "release time_out Steam u2 " + B,
                          "release time_out Diablo2 " + KeyText("b1") + " " + B,
                          "release time_out Diablo2_Exp " + KeyText("x1") + " " + B}));

    play({{Op::Diablo, C, "b1/x1"}, {Op::Account, D, "u1"}});
    // C and D lease again first, and clearing the events then keeps only the two operator
    // releases. Each release names the lessee as it stood: C for b1 and D for u1. Only b1 appears,
    // not x1, so releasing one key by entry leaves its partner leased.
    events.clear();
    store().releaseCdkey(S(KeyText("b1")));
    store().releaseAccount(Steam, entries_["u1"]);
    EXPECT_EQ(Normalised(events, sut_->room()),
              Normalised({"release operator Diablo2 " + KeyText("b1") + " " + C, "release operator Steam u1 " + D}));
}

// ---- what the console shows, and the operator's edits ------------------------------------

TEST_P(PoolStoreTest, RowsShowEveryEntryInPoolOrder)
{
    // "?b2" takes a place in the pool but has no row: entryCount is 4 while three rows remain, and
    // num keeps each entry's position, so the rows read 1, 3 and 4. Of the counts, b4 is free, b1
    // leased and b3 held back; the malformed b2 is in none of the three.
    fill({{"b1", "?b2", "!b3", "b4"}, {"x1"}, {}, {}, {"u1", "u2"}});
    play({{Op::Diablo, A, "b1/x1"}, {Op::Account, B, "u1"}});

    const CdkeyRows keys = store().cdkeyRows("Diablo2");
    EXPECT_EQ(keys.entryCount, 4);
    ASSERT_EQ(keys.rows.size(), 3u);
    const struct { int num; QString key; QString ip; bool enabled; } expectedKeys[] = {
        {1, KeyText("b1"), A, true}, {3, KeyText("b3"), "", false}, {4, KeyText("b4"), "", true}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(keys.rows[i].num, expectedKeys[i].num);
        EXPECT_EQ(keys.rows[i].key, expectedKeys[i].key);
        EXPECT_EQ(keys.rows[i].entryName, S(expectedKeys[i].key));
        EXPECT_EQ(keys.rows[i].leaseIp, expectedKeys[i].ip);
        EXPECT_EQ(keys.rows[i].enabled, expectedKeys[i].enabled);
        EXPECT_FALSE(keys.rows[i].leaseStale);
    }
    EXPECT_EQ(keys.rows[0].leaseRoom, sut_->room());

    // Account rows come in the order added, with the plain ID and password, the unique number fill
    // gave (100 for u1) and the entry name built from it.
    const std::vector<AccountRow> accounts = store().accountRows(Steam);
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0].num, 1);
    EXPECT_EQ(accounts[0].id, "u1");
    EXPECT_EQ(accounts[0].password, Password("u1"));
    EXPECT_EQ(accounts[0].uniqueNumber, "100");
    EXPECT_EQ(accounts[0].entryName, S("u1") + "_100");
    EXPECT_EQ(accounts[0].leaseIp, B);
    EXPECT_EQ(accounts[0].leaseRoom, sut_->room());
    EXPECT_EQ(accounts[1].id, "u2");
    EXPECT_EQ(accounts[1].leaseIp, "");

    const PoolCounts counts = store().cdkeyCounts("Diablo2");
    EXPECT_EQ(counts.free, 1);
    EXPECT_EQ(counts.leased, 1);
    EXPECT_EQ(counts.heldBack, 1);
}

TEST_P(PoolStoreTest, SavedLinesKeepTheCheckStateOfAListedKey)
{
    // Saving against the listed rows: the lowercase form of b1 is written as its own line but
    // takes b1's off state, b4 is new and on, "TOO-SHORT" is dropped, and b2 is already listed.
    // The rows then show the existing keys first, followed by the new lines in the order written.
    fill({{"!b1", "b2"}, {}});
    const QString lower = KeyText("b1").toLower();
    const SavedLines saved = store().saveCdkeyLines("Diablo2", {lower, KeyText("b4"), "TOO-SHORT", KeyText("b2")},
                                                    store().cdkeyRows("Diablo2").rows);
    EXPECT_EQ(saved.written, QStringList({lower, KeyText("b4"), KeyText("b2")}));
    EXPECT_EQ(saved.dropped, QStringList({"TOO-SHORT"}));
    QStringList shown;
    for (const CdkeyRow& row : store().cdkeyRows("Diablo2").rows)
        shown << row.key + (row.enabled ? " on" : " off");
    EXPECT_EQ(shown, QStringList({KeyText("b1") + " off", KeyText("b2") + " on", lower + " off", KeyText("b4") + " on"}));
}

TEST_P(PoolStoreTest, SavedKeysReachTheLogFileMasked)
{
    fill({{"b1"}, {}});
    TempFolder dir;
    // The log file is attached only around the save and detached before it is read. Both the log
    // and the captured debug output must hold the masked key and never the plain one, for a new
    // key and for a listed key.
    SetDebugLogFile(std::make_shared<LogFile>(dir.file("pellix.log")));
    // A new key, and a listed one whose check state is looked up.
    store().saveCdkeyLines("Diablo2", {KeyText("b4"), KeyText("b1")}, store().cdkeyRows("Diablo2").rows);
    SetDebugLogFile(nullptr);
    const QString log = QString::fromUtf8(dir.read("pellix.log"));
    for (const QString& key : {KeyText("b4"), KeyText("b1")}) {
        EXPECT_TRUE(quiet_.contains(DebugText::Prefix + "Diablo2, " + MaskKeyOrId(key))) << "stderr gets the masked line too";
        EXPECT_TRUE(quiet_.lines().filter(key).isEmpty());
        EXPECT_FALSE(log.contains(key)) << log.toStdString();
        EXPECT_TRUE(log.contains(MaskKeyOrId(key))) << log.toStdString();
    }
}

TEST_P(PoolStoreTest, AddingAnAccountNeverOverwritesOne)
{
    // The same ID and unique number are added twice: the second entry takes the next number, 6,
    // and both entries keep their own passwords.
    EXPECT_EQ(store().addAccount(Steam, "u1", "first", 5), S("u1") + "_5");
    EXPECT_EQ(store().addAccount(Steam, "u1", "second", 5), S("u1") + "_6");
    const std::vector<AccountRow> rows = store().accountRows(Steam);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].password, "first");
    EXPECT_EQ(rows[1].password, "second");
    EXPECT_EQ(rows[1].uniqueNumber, "6");
}

TEST_P(PoolStoreTest, OperatorEditsKeepLeasesWhereTheRoomExpectsThem)
{
    struct Case {
        const char* name;
        std::function<void(PoolStoreTest&)> edit;
        QStringList leasesAfter;
    };
    // A leases u1 first, then the pair b1/x1 (a Diablo II request keeps the
    // account); the clock then runs 14 h past a 12 h limit and the time-out
    // runs.
    const Case cases[] = {
        {"untouched, the time-out ends everything of A", [](PoolStoreTest&) {}, {}},
        {"a released key stays in its pool with its check state, free",
         [](PoolStoreTest& t) {
             // b1 is disabled and then released: its row stays, still disabled, with no lessee.
             // The sweep then ends A's u1 and x1, leaving nothing.
             t.store().setCdkeyEnabled("Diablo2", S(KeyText("b1")), false);
             t.store().releaseCdkey(S(KeyText("b1")));
             const CdkeyRows rows = t.store().cdkeyRows("Diablo2");
             ASSERT_EQ(rows.rows.size(), 1u);
             EXPECT_FALSE(rows.rows[0].enabled);
             EXPECT_EQ(rows.rows[0].leaseIp, "");
         },
         {}},
        {"a released account takes the lessee's stamp: its keys then stay",
         [](PoolStoreTest& t) { t.store().releaseAccount(Steam, t.entries_["u1"]); },
         {"Diablo2:b1=" + A, "Diablo2_Exp:x1=" + A}},
        {"a deleted account takes the lessee's stamp as well",
         [](PoolStoreTest& t) {
             // Deleting u1 removes its row; as with a release, A's keys then survive the sweep, as
             // the expected leases show.
             t.store().deleteAccounts(Steam, {t.entries_["u1"]});
             EXPECT_TRUE(t.store().accountRows(Steam).empty());
         },
         {"Diablo2:b1=" + A, "Diablo2_Exp:x1=" + A}},
        {"a deleted key keeps its lease: saved again, it shows leased",
         [](PoolStoreTest& t) {
             // Deleting b1 removes the row but not its lease record: saving the same key again
             // shows it leased to A, and the later sweep ends it along with A's other leases.
             t.store().deleteCdkeys("Diablo2", {S(KeyText("b1"))});
             EXPECT_TRUE(t.store().cdkeyRows("Diablo2").rows.empty());
             t.store().saveCdkeyLines("Diablo2", {KeyText("b1")}, {});
             const CdkeyRows rows = t.store().cdkeyRows("Diablo2");
             ASSERT_EQ(rows.rows.size(), 1u);
             EXPECT_EQ(rows.rows[0].leaseIp, A);
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (IsSkipped())
            return;
        // The limit is 12 h and the clock later runs 14 h, so in the untouched case the sweep ends
        // all of A's leases.
        sut_->writeSetup(false, true, 12);
        fill({{"b1"}, {"x1"}, {}, {}, {"u1"}});
        play({{Op::Account, A, "u1"}, {Op::Diablo, A, "b1/x1"}});
        c.edit(*this);
        sut_->clock.now = sut_->clock.now.addSecs(14 * 3600);
        store().timeOutSweep();
        EXPECT_EQ(leases(), Sorted(c.leasesAfter));
    }
}

// ---- the pool export ------------------------------------------------------------------

TEST_P(PoolStoreTest, ExportCarriesPoolsAndLeasesAsStored)
{
    fill({{"b1", "!b2"}, {"x1"}, {}, {}, {"u1"}});
    play({{Op::Diablo, A, "b1/x1"}, {Op::Account, B, "u1"}});
    // exportPool returns JSON text of the stored sections, each an object of entry name to value;
    // an empty optional fails the test.
    const std::optional<QString> info = store().exportPool();
    ASSERT_TRUE(info);
    const QJsonObject json = QJsonDocument::fromJson(info->toUtf8()).object();
    const QString entry = entries_["u1"];
    // Key pools map a scrambled key to "1" when enabled or "0" when held back, and the account
    // pool maps entry to scrambled password. The lease sections map entry to address. ID_UseTime
    // holds only B, the account's lessee, with the test clock's time.
    const std::map<QString, std::map<QString, QString>> expected = {
        {"Diablo2", {{S(KeyText("b1")), "1"}, {S(KeyText("b2")), "0"}}},
        {"Diablo2_Exp", {{S(KeyText("x1")), "1"}}},
        {"Steam", {{entry, S(Password("u1"))}}},
        {"UseCdkey", {{S(KeyText("b1")), A}, {S(KeyText("x1")), A}}},
        {"Diablo2_LastUseCdkey", {{S(KeyText("b1")), A}}},
        {"Diablo2_Exp_LastUseCdkey", {{S(KeyText("x1")), A}}},
        {"UseSteam", {{entry, B}}},
        {"ID_UseTime", {{B, "2026-12-12 12:00:00"}}},
    };
    std::map<QString, std::map<QString, QString>> got;
    // Flattens the JSON into the same map shape so the whole export compares in one step.
    for (auto s = json.begin(); s != json.end(); ++s) {
        auto& section = got[s.key()];
        const QJsonObject entries = s.value().toObject();
        for (auto e = entries.begin(); e != entries.end(); ++e)
            section[e.key()] = e.value().toString();
    }
    // Lease sections left empty by earlier releases do not matter.
    std::erase_if(got, [](const auto& s) { return s.second.empty(); });
    EXPECT_EQ(got, expected);
}

// Runs every test once per StoreKind listed by StoreKinds, named by StoreKindName; a kind that
// cannot be built here is skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(Stores, PoolStoreTest, testing::ValuesIn(StoreKinds()), StoreKindName);

} // namespace
