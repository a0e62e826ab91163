// Key pool: a pair lease (leaseKeyPair x2 + recordKeyLease x2) and an account lease
// (leaseAccount + recordAccountLease with its sweep), each one load and one
// commit of List.ini, beside the baseline of one load plus one commit of the
// same file. "x_baseline" is the operation's mean over the baseline's mean at
// the same pool size; "flush_ms" is the part of the commit spent flushing.
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/IniFile.h"
#include "common/SafeFile.h"
#include "common/ScrambleCodec.h"
#include "pool/KeyPool.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <map>

namespace {

using SteadyClock = std::chrono::steady_clock;

class FixedClock final : public Clock {
public:
    uint32_t tickCount() const override { return 0; }
    QDateTime localNow() const override { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); }
    uint64_t highResolutionCounter() const override { return ++counter_; }

private:
    mutable uint64_t counter_ = 0;
};

QString Ip(int i) { return QStringLiteral("10.%1.%2.%3").arg(i / 65536 % 256).arg(i / 256 % 256).arg(i % 256); }

// A Diablo II key of 16 significant characters, unique per pool and index.
QString Key(QChar pool, int i) { return QStringLiteral("%1%2-DDDD-EEEE-FF").arg(pool).arg(i, 5, 10, QLatin1Char('0')); }
QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }

// n keys in each Diablo II pool and n accounts, half of each leased to other
// clients, as a busy room's file looks.
QByteArray PoolText(int n)
{
    QString text = "[Diablo2]\r\n";
    for (int i = 0; i < n; ++i)
        text += S(Key('B', i)) + "=1\r\n";
    text += "[Diablo2_Exp]\r\n";
    for (int i = 0; i < n; ++i)
        text += S(Key('X', i)) + "=1\r\n";
    text += "[Steam]\r\n";
    for (int i = 0; i < n; ++i)
        text += S(QStringLiteral("steamuser%1").arg(i)) + QStringLiteral("_%1=").arg(1000 + i)
            + S(QStringLiteral("pass%1").arg(i)) + "\r\n";
    text += "[UseCdkey]\r\n";
    for (int i = 0; i < n; i += 2)
        text += S(Key('B', i)) + "=" + Ip(i) + "\r\n" + S(Key('X', i)) + "=" + Ip(i) + "\r\n";
    text += "[UseSteam]\r\n";
    for (int i = 0; i < n; i += 2)
        text += S(QStringLiteral("steamuser%1").arg(i)) + QStringLiteral("_%1=").arg(1000 + i) + Ip(i) + "\r\n";
    text += "[ID_UseTime]\r\n";
    for (int i = 0; i < n; i += 2)
        text += Ip(i) + "=2026-01-02 01:00:00\r\n";
    return text.toLatin1();
}

struct Room {
    QTemporaryDir dir;
    QString listPath = dir.filePath("List.ini");
    QByteArray text;
    FixedClock clock;
    KeyPool pool;
    DebugSink previousSink;

    Room(int n, bool random)
        : text(PoolText(n)),
          pool(listPath, SetupFile(dir.filePath("cdset.ini")), clock)
    {
        QFile f(listPath);
        f.open(QIODevice::WriteOnly);
        f.write(text);
        f.close();
        QFile setup(dir.filePath("cdset.ini"));
        setup.open(QIODevice::WriteOnly);
        setup.write(random ? "[setup]\r\nrandom_key=1\r\n" : "[setup]\r\nrandom_key=0\r\n");
        previousSink = SetDebugSink([](const QString&) {});   // the lines are not what we measure
    }
    ~Room() { SetDebugSink(previousSink); }
};

using MeansBySize = std::map<int64_t, double>;
MeansBySize& BaselineMeans() { static MeansBySize m; return m; }
MeansBySize& PlainWriteMeans() { static MeansBySize m; return m; }

struct Report {
    MeansBySize* storeIn = nullptr;          // this run is a reference for later ones
    MeansBySize* ratioTo = nullptr;          // counter "x_baseline"
    MeansBySize* differenceTo = nullptr;     // counter "flush_ms"
};

// Times only the body (the reset between runs is not timed).
template <class Body, class Reset>
void Measure(benchmark::State& state, Body body, Reset reset, Report report)
{
    SteadyClock::duration total{};
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = SteadyClock::now();
        body();
        total += SteadyClock::now() - start;
        ++runs;
        state.PauseTiming();
        reset();
        state.ResumeTiming();
    }
    const int64_t n = state.range(0);
    const double mean = std::chrono::duration<double, std::milli>(total).count() / double(runs);
    state.counters["mean_ms"] = mean;
    if (report.storeIn)
        (*report.storeIn)[n] = mean;
    if (report.ratioTo && report.ratioTo->count(n))
        state.counters["x_baseline"] = mean / report.ratioTo->at(n);
    if (report.differenceTo && report.differenceTo->count(n))
        state.counters["flush_ms"] = mean - report.differenceTo->at(n);
    state.SetComplexityN(n);
}

void RestoreFile(const Room& room)
{
    QFile f(room.listPath);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(room.text);
}

// Baseline: one load and one crash-safe commit of the same file.
void BM_Pool_Baseline_LoadCommit(benchmark::State& state)
{
    Room room(int(state.range(0)), false);
    int i = 0;
    Measure(state, [&] {
        IniFile ini(room.listPath);
        ini.writeString("UseCdkey", "BENCH", QString::number(++i % 2));
        ini.save();
    }, [&] { RestoreFile(room); }, {&BaselineMeans(), nullptr, nullptr});
}

void PairLease(benchmark::State& state, bool random)
{
    Room room(int(state.range(0)), random);
    const QString ip = QStringLiteral("192.168.77.77");
    Measure(state, [&] {
        PoolFile tx = room.pool.open();
        const QString base = room.pool.leaseKeyPair(tx, "Diablo2");
        const QString exp = room.pool.leaseKeyPair(tx, "Diablo2_Exp");
        if (base.isEmpty() || exp.isEmpty())
            throw std::logic_error("pool exhausted");
        room.pool.recordKeyLease(tx, "Diablo2", ScrambleText(base, CodecKey), ip);
        room.pool.recordKeyLease(tx, "Diablo2_Exp", ScrambleText(exp, CodecKey), ip);
        room.pool.commit(tx);
    }, [&] { RestoreFile(room); }, {nullptr, &BaselineMeans(), nullptr});
}

void BM_Pool_PairLease_Random(benchmark::State& state) { PairLease(state, true); }
void BM_Pool_PairLease_FirstFree(benchmark::State& state) { PairLease(state, false); }

// Accounts are always taken first-free.
void BM_Pool_AccountLease(benchmark::State& state)
{
    Room room(int(state.range(0)), false);
    const QString ip = QStringLiteral("192.168.77.77");
    Measure(state, [&] {
        PoolFile tx = room.pool.open();
        QString id, pass, uniq;
        if (!room.pool.leaseAccount(tx, "Steam", id, pass, uniq))
            throw std::logic_error("pool exhausted");
        room.pool.recordAccountLease(tx, "Steam", ScrambleText(id, CodecKey) + "_" + uniq, ip);
        room.pool.commit(tx);
    }, [&] { RestoreFile(room); }, {nullptr, &BaselineMeans(), nullptr});
}

// The commit split into its parts: writing the bytes without a flush, and
// the crash-safe write (temporary file, flush, rename). Their difference is
// the flush cost.
void BM_Pool_Commit_WriteNoFlush(benchmark::State& state)
{
    Room room(int(state.range(0)), false);
    IniFile ini(room.listPath);
    ini.writeString("UseCdkey", "BENCH", "1");
    Measure(state, [&] {
        QFile f(room.listPath);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(ini.serialize());
    }, [] {}, {&PlainWriteMeans(), nullptr, nullptr});
}

void BM_Pool_Commit_CrashSafe(benchmark::State& state)
{
    Room room(int(state.range(0)), false);
    IniFile ini(room.listPath);
    ini.writeString("UseCdkey", "BENCH", "1");
    Measure(state, [&] { WriteFileAtomically(room.listPath, ini.serialize()); }, [] {},
            {nullptr, &BaselineMeans(), &PlainWriteMeans()});
}

} // namespace

#define POOL_BENCH_SIZES ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->UseRealTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Pool_Baseline_LoadCommit) POOL_BENCH_SIZES;
BENCHMARK(BM_Pool_PairLease_Random) POOL_BENCH_SIZES;
BENCHMARK(BM_Pool_PairLease_FirstFree) POOL_BENCH_SIZES;
BENCHMARK(BM_Pool_AccountLease) POOL_BENCH_SIZES;
BENCHMARK(BM_Pool_Commit_WriteNoFlush) POOL_BENCH_SIZES;
BENCHMARK(BM_Pool_Commit_CrashSafe) POOL_BENCH_SIZES;
