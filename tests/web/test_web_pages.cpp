// What the web console reads and shows: the holders of a real List.ini and
// the release by the page's handle, the pages' escaping, and /metrics in the
// text format.
#include "common/ScrambleCodec.h"
#include "common/SecretMask.h"
#include "pool/IniPoolStore.h"
#include "settings/SetupFile.h"
#include "tests/support/TestSupport.h"
#include "web/ConsoleSnapshot.h"
#include "web/ServiceMetrics.h"
#include "web/WebPages.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Scrambles a plain value with CodecKey, the form in which List.ini stores its entries.
QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }

// Plain values the pages must never show, in clear or scrambled.
const QString D2Key = QStringLiteral("AAAABBBBCCCCDDDD");
const QString D2ExpKey = QStringLiteral("EEEEFFFFGGGGHHHH");
const QString SteamId = QStringLiteral("roomuser_a");
const QString SteamPass = QStringLiteral("pw-secret-1");

class HoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString list = QStringLiteral("[Diablo2]\r\n%1=1\r\n[Diablo2_Exp]\r\n%2=1\r\n[Steam]\r\n%3_11=%4\r\n%5_22=%6\r\n"
                                            "[UseCdkey]\r\n%1=10.0.0.2\r\n%2=10.0.0.2\r\n[UseSteam]\r\n%3_11=10.0.0.3\r\n")
                                 .arg(S(D2Key), S(D2ExpKey), S(SteamId), S(SteamPass), S(QStringLiteral("other")),
                                      S(QStringLiteral("pw2")));
        QFile f(dir.filePath(QStringLiteral("List.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(list.toLatin1());
        f.close();
        // No cdset.ini is written here; the store gets a SetupFile for a path in the empty folder.
        store = std::make_unique<IniPoolStore>(dir.filePath(QStringLiteral("List.ini")),
                                               SetupFile(dir.filePath(QStringLiteral("cdset.ini"))), clock);
    }

    QTemporaryDir dir;
    FakeClock clock;
    std::unique_ptr<IniPoolStore> store;
    // The tests rely on Holders following this order, so holders[2] is the account row.
    const QStringList pools{QStringLiteral("Diablo2"), QStringLiteral("Diablo2_Exp"), QStringLiteral("Steam")};
};

TEST_F(HoldersTest, ListsEveryLeaseMaskedAndNothingClear)
{
    // The history folder named here does not exist.
    const std::vector<HolderRow> holders = Holders(*store, pools, dir.filePath(QStringLiteral("history")), clock.now);
    ASSERT_EQ(holders.size(), 3u);
    EXPECT_EQ(holders[2].pool, QStringLiteral("Steam"));
    // The item is the masked id, and the address comes from the UseSteam section.
    EXPECT_EQ(holders[2].item, MaskKeyOrId(SteamId));
    EXPECT_EQ(holders[2].ip, QStringLiteral("10.0.0.3"));

    const QString page = webpages::holdersBody(holders, "csrf-token", {});
    // Each plain secret and each scrambled form is searched for in the rendered page.
    for (const QString& secret : {D2Key, D2ExpKey, SteamId, SteamPass, S(D2Key), S(SteamId)})
        EXPECT_FALSE(page.contains(secret)) << "the page shows " << secret.toStdString();
    // The token handed in must be embedded for the page's forms.
    EXPECT_TRUE(page.contains(QStringLiteral("csrf-token")));
}

TEST_F(HoldersTest, ReleaseByTheHandleAsTheOperator)
{
    LeaseEvents events;
    // Collects every lease event the store emits, so the test can count the releases.
    QObject::connect(store.get(), &PoolStore::leaseEvents, [&](const LeaseEvents& e) { events += e; });
    const std::vector<HolderRow> holders = Holders(*store, pools, dir.filePath(QStringLiteral("history")), clock.now);
    const HolderRow& steam = holders[2];
    // The cases run in order against the same store. The first three must match nothing, the
    // fourth releases the row, and the fifth finds it already gone.
    struct Case {
        const char* name;
        QString pool;
        int num;
        QString item;
        bool released;
    } cases[] = {
        {"another row's item", steam.pool, steam.num, MaskKeyOrId(QStringLiteral("other")), false},
        {"another row's number", steam.pool, steam.num + 1, steam.item, false},
        {"unknown pool", QStringLiteral("NoSuch"), steam.num, steam.item, false},
        {"the row as shown", steam.pool, steam.num, steam.item, true},
        {"the same row again", steam.pool, steam.num, steam.item, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReleaseHolder(*store, c.pool, c.num, c.item), c.released) << c.name;
    // Five attempts yield one release: a single event, marked as the operator's, for the address
    // that held the account.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].reason, LeaseReason::Operator);
    EXPECT_EQ(events[0].ip, QStringLiteral("10.0.0.3"));
    EXPECT_EQ(store->accountCounts(QStringLiteral("Steam")).leased, 0);
}

TEST(WebPages, PoolsNamedOnlyByRefusalsAreBounded)
{
    // The second name is also one of the fixed pools. The junk names are zero-padded to two
    // digits, so their string order follows their number.
    QMap<QString, int> refusals{{QStringLiteral("Steam"), 2}, {QStringLiteral("Diablo2"), 1}};
    for (int i = 0; i < MaxRefusalOnlyPools + 10; ++i)
        refusals.insert(QStringLiteral("junk%1").arg(i, 2, 10, QLatin1Char('0')), 1);
    refusals.insert(QStringLiteral("Busy"), 50);
    // A single pool is passed as known; the rest are named only by refusals.
    const QStringList pools = ShownPools({QStringLiteral("Steam")}, refusals);
    // The four fixed key pools come first, then the known pool, then Busy with 50 refusals ahead
    // of any junk name with 1. The fixed pool that also has refusals is not listed twice.
    EXPECT_EQ(pools.mid(0, 6), (QStringList{QStringLiteral("Diablo2"), QStringLiteral("Diablo2_Exp"), QStringLiteral("WarCraft3"),
                                            QStringLiteral("WarCraft3_Exp"), QStringLiteral("Steam"), QStringLiteral("Busy")}));
    // Four fixed pools plus the known one make 5, and only MaxRefusalOnlyPools of the refusal-only
    // names are kept, so at least 10 junk names are dropped.
    EXPECT_EQ(pools.size(), 5 + MaxRefusalOnlyPools);
}

TEST(WebPages, TextFromOutsideIsEscaped)
{
    // Carries a tag plus the quote, apostrophe and ampersand that can break out of an attribute or
    // an entity.
    const QString hostile = QStringLiteral("<script>alert(1)</script>\"'&");
    PoolFigure pool;
    pool.pool = hostile;
    StatusFacts facts;
    facts.storeWord = hostile;
    facts.storeShared = true;
    HistoryRecord record;
    record.time = QDateTime(QDate(2026, 12, 12), QTime(10, 0));
    record.action = QStringLiteral("refused");
    record.reason = hostile;
    record.ip = hostile;
    record.pool = hostile;
    HolderRow holder;
    // Every field of the holder row takes the hostile text.
    holder.pool = holder.item = holder.ip = holder.room = hostile;
    // The four renderers that take outside text, each fed the hostile string wherever it can go.
    const QString pages[] = {
        webpages::nowBody({pool}, facts, {ChainRoomFigure{hostile, 1, true}}),
        webpages::historyBody({QDate(2026, 12, 12), {hostile, hostile, hostile}}, {record}, {hostile}, 0),
        webpages::holdersBody({holder}, "t", hostile),
        QString::fromUtf8(webpages::loginPage(hostile)),
    };
    for (const QString& page : pages) {
        EXPECT_FALSE(page.contains(QStringLiteral("<script>"))) << page.toStdString();
        // The raw run of quote, apostrophe and ampersand must be gone, so at least one of them is
        // encoded on every page.
        EXPECT_FALSE(page.contains(QStringLiteral("\"'&"))) << page.toStdString();
    }
}

TEST(WebPages, ChainRoomsWithTheirLivenessOnlyOnASharedStore)
{
    const std::vector<ChainRoomFigure> rooms{{QStringLiteral("gangnam"), 3, true}, {QStringLiteral("sinchon"), 1, false}};
    StatusFacts facts;
    facts.storeShared = true;
    const QString shared = webpages::nowBody({}, facts, rooms);
    // A live room shows with its count and class ok; a silent one shows with class bad.
    EXPECT_TRUE(shared.contains(QStringLiteral("<td>gangnam</td><td class=\"n\">3</td><td class=\"ok\">동작 중</td>")));
    EXPECT_TRUE(shared.contains(QStringLiteral("<td>sinchon</td><td class=\"n\">1</td><td class=\"bad\">응답 없음</td>")));
    facts.storeShared = false;
    // Without a shared store the room table is left out.
    EXPECT_FALSE(webpages::nowBody({}, facts, rooms).contains(QStringLiteral("gangnam")));
}

TEST(WebPages, HeatColourTable)
{
    // Each row gives the leases in use and the pool size, with the colour expected for them.
    struct Case {
        int inUse;
        int size;
        const char* colour;
    } cases[] = {
        {NoFigure, 5, "#f2f2f2"},   // an hour still to come
        {0, 5, "#ffffff"},
        {5, 5, "#c0392b"},          // the pool ran out
        {7, 5, "#c0392b"},
        {1, 2, "#8fafd4"},
        {3, 0, "#ffffff"},          // size unknown and no peak to compare with
    };
    for (const Case& c : cases)
        EXPECT_EQ(webpages::heatColour(c.inUse, c.size), QLatin1String(c.colour)) << c.inUse << "/" << c.size;
}

TEST(WebMetrics, TextFormatParsesAndHistogramIsCumulative)
{
    ServiceMetrics metrics;
    // Five latencies in ms, counted cumulatively. le 0.001 holds 0 and 1, so 2. le 0.005 adds 3,
    // so 3. le 1 adds 40, so 4. +Inf adds 2000, so 5.
    for (uint32_t ms : {0u, 1u, 3u, 40u, 2000u})
        metrics.noteQuery(ms);
    // The pool label carries a quote and a newline, which the text format must escape.
    metrics.noteRefusal(QStringLiteral("Ste\"am\n"), QStringLiteral("no_free_entry"));
    PoolFigure pool;
    pool.pool = QStringLiteral("Steam");
    // The expected pool size of 6 is the sum 1 + 2 + 3.
    pool.counts = {1, 2, 3};
    StatusFacts facts;
    facts.version = QStringLiteral("1.0.0.1");
    const QString text = QString::fromUtf8(MetricsText({pool}, facts, metrics));

    // A sample line is a lower-case name, then optional braces of label="value" pairs, then a
    // space and the value. Label values may hold escapes but no raw quote, backslash or newline,
    // and every non-comment line must match.
    const QRegularExpression sample(QStringLiteral(R"(^([a-z_]+)(\{(?:[a-z_]+="(?:[^"\\\n]|\\.)*",?)*\})? (\S+)$)"));
    QMap<QString, double> values;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('#')))
            continue;
        const auto m = sample.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        bool ok = false;
        // Keyed by name plus the raw label text, so the expectations spell labels as printed; +Inf
        // is stored as 1e300.
        values.insert(m.captured(1) + m.captured(2), m.captured(3) == QLatin1String("+Inf") ? 1e300 : m.captured(3).toDouble(&ok));
    }
    EXPECT_EQ(values.value(QStringLiteral("pellix_pool_size{pool=\"Steam\"}")), 6);
    EXPECT_EQ(values.value(QStringLiteral("pellix_lease_latency_seconds_bucket{le=\"0.001\"}")), 2);
    EXPECT_EQ(values.value(QStringLiteral("pellix_lease_latency_seconds_bucket{le=\"0.005\"}")), 3);
    EXPECT_EQ(values.value(QStringLiteral("pellix_lease_latency_seconds_bucket{le=\"1\"}")), 4);
    EXPECT_EQ(values.value(QStringLiteral("pellix_lease_latency_seconds_bucket{le=\"+Inf\"}")), 5);
    // The label as it must be escaped: the quote as \" and the newline as \n.
    EXPECT_EQ(values.value(QStringLiteral("pellix_refusals_total{pool=\"Ste\\\"am\\n\",reason=\"no_free_entry\"}")), 1);
}

TEST(WebMetrics, PoolLabelsFromClientsAreBounded)
{
    ServiceMetrics metrics;
    // MaxPoolLabels + 50 distinct pool names, one refusal each.
    for (int i = 0; i < ServiceMetrics::MaxPoolLabels + 50; ++i)
        metrics.noteRefusal(QStringLiteral("game%1").arg(i), QStringLiteral("no_free_entry"));
    // The first MaxPoolLabels names keep their own labels and every later one lands under "other",
    // so there is one key more than the bound.
    EXPECT_EQ(metrics.refusals().size(), ServiceMetrics::MaxPoolLabels + 1);
    EXPECT_EQ(metrics.refusals().value({QStringLiteral("other"), QStringLiteral("no_free_entry")}), 50);
}

} // namespace
