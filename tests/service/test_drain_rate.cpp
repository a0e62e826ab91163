// The drain's rate on its own clock: one record per 5 ms on average, the
// records owed after an overrun served together with one save where the
// store can batch, every reply only after the save that made it durable.
#include "common/DebugLog.h"
#include "common/PellixError.h"
#include "service/RecvDrain.h"
#include "service/ServiceState.h"
#include "tests/service/DispatcherFixture.h"
#include "tests/support/DebugTexts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A pool whose save costs saveMs on the fake clock and is counted; leases
// are names in a list. It batches when allowed, as List.ini does; a store
// that cannot is like the database, where each lease is its own transaction.
class SlowStore final : public PoolStore {
public:
    SlowStore(FakeClock& clock, uint32_t saveMs, bool canBatch) : clock_(clock), saveMs_(saveMs), canBatch_(canBatch) {}

    int saves = 0;
    int failingSaves = 0;   // the next this many saves fail
    QStringList durable;

    void lease(const QString& ip)
    {
        if (batching_) {
            pending_ << ip;
            return;
        }
        save();
        durable << ip;
    }

    bool beginBatch() override
    {
        batching_ = canBatch_;
        return canBatch_;
    }
    void commitBatch() override
    {
        batching_ = false;
        const QStringList pending = std::exchange(pending_, {});
        if (pending.isEmpty())
            return;
        save();
        durable += pending;
    }

    KeyPairOutcome leaseKeyPairUpTo(const QString&, KeyPairGame, int) override { return {}; }
    std::optional<AccountLease> leaseAccount(const QString&, const QString&) override { return std::nullopt; }
    void releaseClient(const QString&, LeaseReason) override {}
    void timeOutSweep() override {}
    std::optional<QString> exportPool() override { return std::nullopt; }
    bool exists() const override { return true; }
    CdkeyRows cdkeyRows(const QString&) override { return {}; }
    std::vector<AccountRow> accountRows(const QString&) override { return {}; }
    void setCdkeyEnabled(const QString&, const QString&, bool) override {}
    SavedLines saveCdkeyLines(const QString&, const QStringList&, const std::vector<CdkeyRow>&) override { return {}; }
    QString addAccount(const QString&, const QString&, const QString&, uint32_t) override { return {}; }
    void deleteCdkeys(const QString&, const QStringList&) override {}
    void deleteAccounts(const QString&, const QStringList&) override {}
    void releaseCdkey(const QString&) override {}
    void releaseAccount(const QString&, const QString&) override {}
    StoreStatus status() const override { return {}; }

private:
    void save()
    {
        clock_.tick += saveMs_;
        if (failingSaves > 0) {
            --failingSaves;
            throw PellixError("Unable to write to List.ini");
        }
        ++saves;
    }

    FakeClock& clock_;
    uint32_t saveMs_;
    bool canBatch_;
    bool batching_ = false;
    QStringList pending_;
};

// Leases for the request's "ip" and answers with it; notes what was
// durable and which lines were out when each reply left.
struct LeasingHandler : RequestHandler {
    SlowStore& store;
    FakeClock& clock;
    DebugCapture& log;
    struct Sent {
        QString ip;
        uint32_t tick;
        bool durable;
        bool ownLinesOut;
    };
    std::vector<Sent> sent;

    LeasingHandler(SlowStore& s, FakeClock& c, DebugCapture& l) : store(s), clock(c), log(l) {}
    std::optional<RequestReply> serveRequest(const ClientRequest& request) override
    {
        DebugLog(0, DebugText::Request + request.ip());
        store.lease(request.ip());
        return RequestReply(request.ip(), ReplyAddressee::Everyone());
    }
    void sendReply(const RequestReply& reply) override
    {
        sent.push_back({reply.text(), clock.tick, store.durable.contains(reply.text()),
                        log.contains(DebugText::Prefix + DebugText::Request + reply.text())});
        DebugLog(0, DebugText::Reply + reply.text());
    }
};

struct DrainRate : testing::Test {
    FakeClock clock;
    ServiceState state;
    DebugCapture log;

    // Each request from its own PC, so that the queue's share per sender
    // does not hold any back.
    void queue(int count, int from = 0)
    {
        for (int i = from; i < from + count; ++i) {
            const QString ip = QStringLiteral("10.0.%1.%2").arg(i / 200).arg(i % 200 + 2);
            state.recvQueue.push(ClientRequest::parse(
                Channel::WebSocket, QStringLiteral(R"({"command":"query_loginid","ip":"%1"})").arg(ip), ip));
        }
    }
    uint32_t longestStep = 0;   // ms, of the last run()

    // The server's timer: a step, then the delay it asks for, lateMs late.
    void run(RecvDrain& drain, uint32_t lateMs = 0)
    {
        longestStep = 0;
        for (;;) {
            const uint32_t before = clock.tick;
            const auto delay = drain.drainStep();
            longestStep = std::max(longestStep, clock.tick - before);
            if (!delay)
                return;
            clock.tick += uint32_t(delay->count()) + lateMs;
        }
    }
};

TEST_F(DrainRate, KeepsTheAverageAndAnswersOnlyAfterTheSave)
{
    struct Case {
        const char* name;
        uint32_t saveMs;
        bool canBatch;
        uint32_t lateMs;
        uint32_t maxTotalMs;   // from the first step to the last reply
        int maxSaves;
        uint32_t maxStepMs;    // the event loop's longest wait for a step
    };
    const int records = 200;
    const Case cases[] = {
        // A save within the step: one record and one save per 5 ms, as ever.
        {"fast save", 2, true, 0, records * 5, records, 2},
        {"fast save, late timer", 2, true, 1, records * 5 + 1, records, 2},
        // A save longer than the step: the owed records share the next save.
        {"slow save, batching store", 12, true, 0, records * 5 + 12, records / 2, 12},
        {"slow save, batching store, late timer", 12, true, 1, records * 5 + 13, records / 2, 12},
        // A store that cannot batch serves them one after another: the
        // drain keeps up with it, never above one per 5 ms, and lets the
        // event loop in between once a step has lasted 50 ms.
        {"slow save, one transaction each", 12, false, 0, records * 12, records, 50 + 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        SlowStore store(clock, c.saveMs, c.canBatch);
        LeasingHandler handler(store, clock, log);
        RecvDrain drain(state, handler, store, clock);
        queue(records);
        const uint32_t start = clock.tick;
        run(drain, c.lateMs);

        ASSERT_EQ(handler.sent.size(), size_t(records));
        EXPECT_EQ(store.durable.size(), records);
        EXPECT_LE(store.saves, c.maxSaves);
        EXPECT_LE(handler.sent.back().tick - start, c.maxTotalMs);
        EXPECT_LE(longestStep, c.maxStepMs);
        for (size_t k = 0; k < handler.sent.size(); ++k) {
            const auto& sent = handler.sent[k];
            ASSERT_TRUE(sent.durable) << k;
            ASSERT_FALSE(sent.ownLinesOut) << k;
            // Never ahead of one record per 5 ms since the first.
            ASSERT_GE(sent.tick - start, 5 * k) << k;
        }
        clock.tick += 60000;   // the next case starts idle
    }
}

TEST_F(DrainRate, EachRequestsLinesFollowItsOwnReplyWithinABatch)
{
    SlowStore store(clock, 12, true);
    LeasingHandler handler(store, clock, log);
    RecvDrain drain(state, handler, store, clock);
    queue(4);
    run(drain);
    ASSERT_LT(store.saves, 4);
    QStringList expected;
    for (int i = 0; i < 4; ++i) {
        const QString ip = QStringLiteral("10.0.0.%1").arg(i + 2);
        expected << DebugText::Prefix + DebugText::WebSocketIntake
                        + QStringLiteral(R"({"command":"query_loginid","ip":"%1"})").arg(ip)
                 << DebugText::Prefix + DebugText::Request + ip << DebugText::Prefix + DebugText::Reply + ip;
    }
    EXPECT_EQ(log.lines(), expected);
}

TEST_F(DrainRate, IdleTimeBanksNoCredit)
{
    SlowStore store(clock, 1, true);
    LeasingHandler handler(store, clock, log);
    RecvDrain drain(state, handler, store, clock);
    queue(1);
    run(drain);
    clock.tick += 60000;   // a quiet minute
    queue(20, 1);
    const uint32_t start = clock.tick;
    run(drain);
    ASSERT_EQ(handler.sent.size(), 21u);
    for (size_t k = 1; k < handler.sent.size(); ++k)
        EXPECT_GE(handler.sent[k].tick - start, 5 * (k - 1)) << k;
    EXPECT_EQ(store.saves, 21) << "paced one by one, nothing owed to batch";
}

TEST_F(DrainRate, AFailedBatchSaveAnswersNoneOfItsAskers)
{
    SlowStore store(clock, 12, true);
    LeasingHandler handler(store, clock, log);
    RecvDrain drain(state, handler, store, clock);
    queue(4);
    drain.drainStep();   // the first alone; its save overruns the step
    ASSERT_EQ(handler.sent.size(), 1u);
    clock.tick += 8;     // and the timer comes a little later still
    store.failingSaves = 1;
    drain.drainStep();   // the three owed since, together
    EXPECT_EQ(handler.sent.size(), 1u) << "a failed save answered " << handler.sent.size() - 1 << " of them";
    EXPECT_EQ(store.durable, QStringList{"10.0.0.2"});
    EXPECT_TRUE(log.contains(DebugText::Prefix + DebugText::BatchSaveFailed + "3" + DebugText::NoneAnswered
                             + "Unable to write to List.ini"));
    // Later requests are saved and answered again.
    queue(2, 10);
    run(drain);
    ASSERT_EQ(handler.sent.size(), 3u);
    EXPECT_TRUE(handler.sent[1].durable);
    EXPECT_TRUE(handler.sent[2].durable);
}

// A stop answers what it has taken in: the queued records are served at
// once, without the pace, each reply after its save, until the deadline.
TEST_F(DrainRate, AStopServesTheQueuedRecordsWithinItsDeadline)
{
    struct Case {
        const char* name;
        uint32_t saveMs;
        bool canBatch;
        int deadlineMs;
        size_t answered;   // of 40
    };
    const Case cases[] = {
        {"batching store", 2, true, 2000, 40},
        {"one transaction each", 2, false, 2000, 40},
        {"a save slower than the deadline allows", 100, false, 250, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        SlowStore store(clock, c.saveMs, c.canBatch);
        LeasingHandler handler(store, clock, log);
        RecvDrain drain(state, handler, store, clock);
        queue(1);
        run(drain);   // the drain has just taken a record: the rest would wait their 5 ms each
        handler.sent.clear();
        queue(40, 1);
        const uint32_t start = clock.tick;
        drain.serveRemaining(std::chrono::milliseconds(c.deadlineMs));
        EXPECT_EQ(state.recvQueue.size(), 0u);
        ASSERT_EQ(handler.sent.size(), c.answered);
        for (const auto& sent : handler.sent)
            ASSERT_TRUE(sent.durable) << sent.ip.toStdString();
        EXPECT_LE(clock.tick - start, uint32_t(c.deadlineMs) + c.saveMs);
        const QString leftLine = DebugText::Prefix
            + QStringLiteral("Timer_RecvDataTimer : stop, %1 requests left unanswered after %2 ms")
                  .arg(40 - c.answered).arg(c.deadlineMs);
        EXPECT_EQ(log.contains(leftLine), c.answered < 40);
        clock.tick += 60000;
    }
}

// List.ini in a batch: each request sees the ones before it, one save
// covers them all and their lease events follow it.
TEST(IniPoolStoreBatch, RequestsSeeEachOtherAndShareOneSave)
{
    DispatcherFixture room;
    room.writeList(QStringLiteral("[Steam]\r\n%1_1=%2\r\n%3_2=%4\r\n")
                       .arg(S("user1"), S("pw1"), S("user2"), S("pw2")));
    int eventBatches = 0;
    QObject::connect(room.pool.get(), &PoolStore::leaseEvents, [&](const LeaseEvents&) { ++eventBatches; });
    const QByteArray before = room.dir.read("List.ini");
    ASSERT_TRUE(room.pool->beginBatch());
    std::vector<RequestReply> replies;
    for (const char* ip : {"10.0.0.5", "10.0.0.6"})
        replies.push_back(*room.dispatcher->serveRequest(Request(
            QStringLiteral(R"({"command":"query_loginid","ip":"%1","path":"steam.exe","game":"Steam"})").arg(ip))));
    EXPECT_EQ(room.dir.read("List.ini"), before) << "saved before the batch ended";
    EXPECT_EQ(eventBatches, 0);
    room.pool->commitBatch();
    EXPECT_EQ(eventBatches, 1);
    EXPECT_TRUE(replies[0].text().contains("\"id\":\"user1\""));
    EXPECT_TRUE(replies[1].text().contains("\"id\":\"user2\""));
    EXPECT_EQ(room.leaseOf("UseSteam", S("user1") + "_1"), "10.0.0.5");
    EXPECT_EQ(room.leaseOf("UseSteam", S("user2") + "_2"), "10.0.0.6");
}

} // namespace
