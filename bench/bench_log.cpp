// The log file's cost per debug line, beside a plain append write() of a
// line of the same length in the same run. The sink is a no-op so stderr's
// own cost does not blur the figures. Each row checks that its lines really
// reached the file (and, for the reply line, that the password did not).
#include "common/DebugLog.h"
#include "common/LogFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString PlainLine = QStringLiteral("Get_AutoLoginId, Steam, 160");
const QString ReplyLine = QStringLiteral(
    "Process_Ack_CdkeyInfo : {\"command\":\"ack_loginid\",\"ip\":\"192.168.0.21\",\"path\":\"C:\\\\Steam\\\\steam.exe\","
    "\"game\":\"Steam\",\"param\":\"\",\"process\":\"steam.exe\",\"id\":\"pcbang_steam01\",\"pass\":\"hunter2024\"}");

// Silences the debug channel for the life of the object.
struct QuietSink {
    DebugSink previous = SetDebugSink([](const QString&) {});
    ~QuietSink() { SetDebugSink(previous); }
};

void BM_Baseline_AppendWrite(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("plain.log"));
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const QByteArray line = "2026-12-12 19:42:05.120 VarnokCdkey : " + PlainLine.toUtf8() + '\n';
    for (auto _ : state)
        benchmark::DoNotOptimize(::write(fd, line.constData(), size_t(line.size())));
    ::close(fd);
}

void BM_DebugLog_NoFile(benchmark::State& state)
{
    QuietSink quiet;
    for (auto _ : state)
        DebugLog(0, PlainLine);
}

void runWithFile(benchmark::State& state, const QString& text, const char* mustNotAppear)
{
    QuietSink quiet;
    QTemporaryDir dir;
    // A cap above what the run writes: the row times lines, not rotations.
    auto file = std::make_shared<LogFile>(dir.filePath("pellix.log"), qint64(1) << 34, 1);
    SetDebugLogFile(file);
    int64_t lines = 0;
    for (auto _ : state) {
        DebugLog(0, text);
        ++lines;
    }
    SetDebugLogFile(nullptr);
    QFile written(file->path());
    written.open(QIODevice::ReadOnly);
    const QByteArray bytes = written.readAll();
    if (bytes.count('\n') != lines)
        state.SkipWithError("not every line reached the log file");
    else if (mustNotAppear && bytes.contains(mustNotAppear))
        state.SkipWithError("the password reached the log file");
}

void BM_DebugLog_WithFile_PlainLine(benchmark::State& state)
{
    runWithFile(state, PlainLine, nullptr);
}

void BM_DebugLog_WithFile_ReplyLineMasked(benchmark::State& state)
{
    runWithFile(state, ReplyLine, "hunter2024");
}

} // namespace

BENCHMARK(BM_Baseline_AppendWrite);
BENCHMARK(BM_DebugLog_NoFile);
BENCHMARK(BM_DebugLog_WithFile_PlainLine);
BENCHMARK(BM_DebugLog_WithFile_ReplyLineMasked);
