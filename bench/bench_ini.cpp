/*
 * Times loading, changing, serialising and committing a List.ini-style file of 10 to 10000 pool
 * entries. Each row is set beside a baseline that reads or writes the same bytes, and Complexity()
 * fits the growth across the sizes.
 */
#include "common/IniFile.h"
#include "common/SafeFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QByteArray poolText(int entries)
{
    QByteArray text = "[Diablo2]\r\n";
    // Each key is the upper-case hex of 0x10000000 + i followed by a fixed tail, so i = 255 gives
    // "100000FF..." and every key is unique; lines end in CRLF.
    for (int i = 0; i < entries; ++i)
        text += QByteArray::number(0x10000000 + i, 16).toUpper() + "6A9418C6E3443329=1\r\n";
    text += "[UseCdkey]\r\n";
    for (int i = 0; i < entries / 2; ++i)
        text += QByteArray::number(0x10000000 + i, 16).toUpper() + "6A9418C6E3443329=10.0.0." + QByteArray::number(i % 250) + "\r\n";
    return text;
}

struct Fixture {
    QTemporaryDir dir;
    QString path;
    QByteArray text;
    // path is declared after dir, so dir already exists when path is derived from it.
    explicit Fixture(int entries) : path(dir.filePath("List.ini")), text(poolText(entries))
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }
};

// Baseline: read the bytes of the same file, nothing else.
void BM_Baseline_ReadBytes(benchmark::State& state)
{
    Fixture fx(int(state.range(0)));
    for (auto _ : state) {
        QByteArray data;
        ReadWholeFile(fx.path, data);
        benchmark::DoNotOptimize(data);
    }
    state.SetComplexityN(state.range(0));
}

void BM_Ini_Load(benchmark::State& state)
{
    Fixture fx(int(state.range(0)));
    for (auto _ : state) {
        IniFile ini(fx.path);
        benchmark::DoNotOptimize(ini.readString("UseCdkey", "X"));
    }
    state.SetComplexityN(state.range(0));
}

// Baseline: write the same bytes with a plain truncate-and-write, no flush.
void BM_Baseline_PlainWrite(benchmark::State& state)
{
    Fixture fx(int(state.range(0)));
    for (auto _ : state) {
        QFile f(fx.path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(fx.text);
    }
    state.SetComplexityN(state.range(0));
}

// The crash-safe commit: temporary file, fsync, rename.
void BM_Ini_LoadChangeCommit(benchmark::State& state)
{
    Fixture fx(int(state.range(0)));
    int i = 0;
    for (auto _ : state) {
        IniFile ini(fx.path);
        // i % 8 cycles through eight key names, so after eight iterations every write replaces an
        // existing value and the file stops growing.
        ini.writeString("UseCdkey", "KEY" + QString::number(i++ % 8), "10.0.0.9");
        ini.save();
    }
    state.SetComplexityN(state.range(0));
}

// The serialisation alone (no disk), to separate it from the flush cost.
void BM_Ini_Serialize(benchmark::State& state)
{
    Fixture fx(int(state.range(0)));
    // The file is loaded once before the loop, so only serialize() is timed.
    IniFile ini(fx.path);
    ini.writeString("UseCdkey", "KEY", "10.0.0.9");
    for (auto _ : state)
        benchmark::DoNotOptimize(ini.serialize());
    state.SetComplexityN(state.range(0));
}

} // namespace

#define POOL_SIZES ->Arg(10)->Arg(100)->Arg(1000)->Arg(10000)->Complexity()
BENCHMARK(BM_Baseline_ReadBytes) POOL_SIZES;
BENCHMARK(BM_Ini_Load) POOL_SIZES;
BENCHMARK(BM_Baseline_PlainWrite) POOL_SIZES;
BENCHMARK(BM_Ini_Serialize) POOL_SIZES;
BENCHMARK(BM_Ini_LoadChangeCommit) POOL_SIZES;
