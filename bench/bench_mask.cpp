// The debug line masking's cost on a client's hostile line beside an
// ordinary line of the same length, in the same run. The hostile line is
// what one PC could make the intake log: "ack_loginid: " and then ", " over
// and over, 8 KiB. The pattern-based masking it replaced is kept here as the
// "before" row; it backtracked on such a line. Each row checks that its
// masking ran (an account line loses its password).
#include "common/SecretMask.h"

#include <QRegularExpression>
#include <benchmark/benchmark.h>

namespace {

constexpr qsizetype LineLength = 8192;

QString filled(QString line, const QString& unit, const QString& tail)
{
    while (line.size() + tail.size() < LineLength)
        line += unit;
    return line + tail;
}

// An intake line of a datagram of the same length, with nothing to mask.
const QString OrdinaryLine = filled(QStringLiteral("VarnokCdkey : IdUDPServerUDPRead : {\"command\":\"query_cdkey\",\"path\":\""),
                                    QStringLiteral("C:\\Games "), QStringLiteral("\"}"));
const QString HostileLine = filled(QStringLiteral("VarnokCdkey : IdUDPServerUDPRead : ack_loginid: "),
                                   QStringLiteral(", "), QStringLiteral(","));
// As many members as the line holds, each masked on its own.
const QString HostileMembers = filled(QStringLiteral("VarnokCdkey : IdUDPServerUDPRead : "),
                                      QStringLiteral("\"id\":\"\\"), QString());
const QString AccountLine = QStringLiteral("VarnokCdkey : ack_loginid: pcbang_steam01, hunter2024, 183406034");

// The account lines' part of the masking as it was before (the JSON members'
// pattern did not backtrack and is left out, which favours this row).
QString patternMaskedAccountLine(const QString& out)
{
    static const QRegularExpression listed(QStringLiteral(R"re(^(.*ack_loginid: )(.*?), (.*), ([^,]*)$)re"));
    static const QRegularExpression answered(QStringLiteral(R"re(^(.*ack_loginid : )([^,]*),(.*)$)re"));
    if (const auto m = listed.match(out); m.hasMatch())
        return m.captured(1) + MaskKeyOrId(m.captured(2)) + QStringLiteral(", ") + QLatin1String(MaskedPassword)
            + QStringLiteral(", ") + m.captured(4);
    if (const auto m = answered.match(out); m.hasMatch())
        return m.captured(1) + MaskKeyOrId(m.captured(2)) + QLatin1Char(',') + QLatin1String(MaskedPassword);
    return out;
}

template <QString (*Mask)(const QString&)>
void run(benchmark::State& state, const QString& line)
{
    if (Mask(AccountLine).contains(QLatin1String("hunter2024"))) {
        state.SkipWithError("the masking left the password");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Mask(line));
    state.SetBytesProcessed(int64_t(state.iterations()) * line.size() * 2);
}

void BM_Mask_Baseline_OrdinaryLine8K(benchmark::State& state)
{
    run<MaskLogLine>(state, OrdinaryLine);
}

void BM_Mask_HostileLine8K(benchmark::State& state)
{
    run<MaskLogLine>(state, HostileLine);
}

void BM_Mask_HostileMembers8K(benchmark::State& state)
{
    run<MaskLogLine>(state, HostileMembers);
}

void BM_Mask_Before_PatternOnHostileLine8K(benchmark::State& state)
{
    run<patternMaskedAccountLine>(state, HostileLine);
}

void BM_Mask_AccountLine(benchmark::State& state)
{
    run<MaskLogLine>(state, AccountLine);
}

} // namespace

BENCHMARK(BM_Mask_Baseline_OrdinaryLine8K);
BENCHMARK(BM_Mask_HostileLine8K);
BENCHMARK(BM_Mask_HostileMembers8K);
BENCHMARK(BM_Mask_Before_PatternOnHostileLine8K)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Mask_AccountLine);
