// Opening a month of history in the week view: 30 generated day files of a
// busy 100-PC room, summarised, beside reading the bytes of the same files
// in the same run. Each row checks that it saw every byte or line of the
// 30 files.
#include "history/HistoryFiles.h"
#include "history/HistoryRecord.h"
#include "history/UsageSpan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int Days = 30;
constexpr int Pcs = 100;
const QDate LastDay(2026, 12, 12);

// The room: 100 PCs from 10:00 to past midnight, each with a session after
// another on one of five pools; one query in twenty finds its pool empty.
struct Month {
    // dir must be declared before folder, because folder is initialised from it and members are
    // initialised in declaration order.
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("history"));
    qint64 lines = 0;
    qint64 bytes = 0;

    Month()
    {
        QDir().mkpath(folder);
        const QStringList pools = {"Steam", "Diablo2", "Diablo2_Exp", "RockStar", "LoL"};
        uint32_t seed = 7;
        // A linear congruential step from a fixed seed, so every run writes the same files. The
        // upper bits are taken modulo `below`, giving 0 to below - 1.
        auto next = [&](int below) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 16) % uint32_t(below));
        };
        for (int d = 0; d < Days; ++d) {
            // Day d is LastDay minus (29 - d) days, so d = 0 is the oldest file and d = 29 is
            // LastDay itself.
            const QDate day = LastDay.addDays(d - Days + 1);
            std::vector<HistoryRecord> records;
            for (int pc = 0; pc < Pcs; ++pc) {
                // Each PC starts between 10:00 and 10:59 and keeps opening sessions while the
                // minute is before 23:30 (1410).
                int minute = 10 * 60 + next(60);
                for (int session = 0; minute < 23 * 60 + 30; ++session) {
                    const QString pool = pools[next(pools.size())];
                    HistoryRecord r;
                    r.time = QDateTime(day, QTime(minute / 60, minute % 60, next(60)));
                    r.ip = QStringLiteral("192.168.0.%1").arg(pc + 1);
                    r.pool = pool;
                    // One draw in twenty (value 0 of 0..19) becomes a refusal with no item,
                    // followed by a five-minute pause.
                    if (next(20) == 0) {
                        r.action = QStringLiteral("refused");
                        r.reason = QStringLiteral("no_free_entry");
                        records.push_back(r);
                        minute += 5;
                        continue;
                    }
                    r.action = QStringLiteral("lease");
                    r.reason = QStringLiteral("request");
                    // The PC number is padded to two decimal digits and the session to four hex
                    // digits: pc 7, session 26 gives "07" and "001a".
                    r.item = QStringLiteral("pc**********%1 #%2").arg(pc, 2, 10, QLatin1Char('0')).arg(session, 4, 16, QLatin1Char('0'));
                    records.push_back(r);
                    minute += 20 + next(60);
                    // A late lease can run past midnight, so the release minute is clamped to 1439
                    // (23:59) to keep it on the same day.
                    r.time = QDateTime(day, QTime(std::min(minute, 1439) / 60, std::min(minute, 1439) % 60, next(60)));
                    r.action = QStringLiteral("release");
                    r.reason = QStringLiteral("client_release");
                    records.push_back(r);
                    minute += 1 + next(10);
                }
            }
            // PCs are generated one after another, so the records are sorted by time. The stable
            // sort keeps a lease ahead of its release when both land on the same second.
            std::stable_sort(records.begin(), records.end(),
                             [](const HistoryRecord& a, const HistoryRecord& b) { return a.time < b.time; });
            QByteArray text;
            for (const HistoryRecord& r : records)
                text += HistoryLine(r);
            QFile file(QDir(folder).filePath(HistoryFileName(day)));
            // Any short write aborts, because every row's check depends on these byte and line
            // totals.
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
                std::abort();
            lines += qint64(records.size());
            bytes += text.size();
        }
    }

    static const Month& instance()
    {
        // Built once on first use and shared by both rows, so the file generation happens outside
        // both timing loops.
        static const Month month;
        return month;
    }
};

void report(benchmark::State& state, const Month& month)
{
    state.counters["lines"] = double(month.lines);
    state.counters["MiB"] = double(month.bytes) / (1 << 20);
}

void BM_Baseline_ReadBytesOf30DayFiles(benchmark::State& state)
{
    const Month& month = Month::instance();
    qint64 read = 0;
    for (auto _ : state) {
        // Reset on each iteration, so the final check compares a single pass over the 30 files
        // with the total written.
        read = 0;
        for (int d = 0; d < Days; ++d) {
            QFile file(QDir(month.folder).filePath(HistoryFileName(LastDay.addDays(d - Days + 1))));
            // A missing file stops the pass, which leaves read short of month.bytes, so the row
            // reports an error.
            if (!file.open(QIODevice::ReadOnly))
                break;
            const QByteArray bytes = file.readAll();
            read += bytes.size();
            benchmark::DoNotOptimize(bytes.constData());
        }
    }
    if (read != month.bytes)
        state.SkipWithError("did not read every byte of the 30 files");
    report(state, month);
}

void BM_WeekView_Open30Days(benchmark::State& state)
{
    const Month& month = Month::instance();
    UsageSpan span;
    const QDateTime now(LastDay, QTime(23, 59, 59));
    for (auto _ : state) {
        span = SummariseSpan(month.folder, LastDay, Days, now);
        benchmark::DoNotOptimize(span.pools.data());
    }
    int refused = 0;
    for (const PoolSpan& pool : span.pools)
        refused += pool.refusedTotal();
    // The refusal total must be positive: the generator refuses about one query in twenty, so a
    // summary that dropped refusals shows up here.
    if (span.days != Days || span.records != month.lines || span.skippedLines != 0 || span.pools.size() != 5
        || refused == 0)
        state.SkipWithError("the summary did not cover every line of the 30 files");
    report(state, month);
}

} // namespace

BENCHMARK(BM_Baseline_ReadBytesOf30DayFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeekView_Open30Days)->Unit(benchmark::kMillisecond);
