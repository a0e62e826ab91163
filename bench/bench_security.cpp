// The room's security on the request path, each beside its baseline in the
// same run. The settings: the cached lookup every request makes (one stat)
// beside reading the "security" section from cdset.ini, which a request
// would do without the cache. The intake: a flooding PC's surplus datagram,
// dropped unread, beside an accepted datagram (decoded, parsed, logged to a
// silent sink, queued and taken off again). Each row checks that it timed
// what its name says, and reports an error instead of a figure otherwise.
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/IniFile.h"
#include "service/RequestIntake.h"
#include "service/ServiceState.h"
#include "settings/SecuritySettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>

namespace {

const QByteArray Cdset = "[setup]\r\nrandom_key=1\r\ncheck_use_timeout=0\r\ntimeout_hour=12\r\n"
                         "[history]\r\nkeep_days=90\r\n[security]\r\nadmin_hosts=10.0.0.5, 10.0.0.0/29\r\n"
                         "pool_export=admin\r\ncheck_client_ip=1\r\nreply_to=asker\r\n";

struct QuietSink {
    DebugSink previous = SetDebugSink([](const QString&) {});
    ~QuietSink() { SetDebugSink(previous); }
};

struct CdsetFile {
    QTemporaryDir dir;
    QString path = dir.filePath("cdset.ini");
    CdsetFile()
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(Cdset);
    }
};

bool Expected(const SecuritySettings& s)
{
    return s.poolExport == PoolExport::Admin && s.checkClientIp && s.replyTo == ReplyTo::Asker
           && s.isAdminHost(QStringLiteral("10.0.0.7"));
}

// Baseline: the section read from the file, as without the cache.
void BM_Baseline_ReadSecuritySection(benchmark::State& state)
{
    CdsetFile file;
    bool right = true;
    for (auto _ : state)
        right = Expected(ReadSecuritySettings(IniFile(file.path))) && right;
    if (!right)
        state.SkipWithError("the file did not read as written");
}

void BM_SecuritySettings_CachedLookup(benchmark::State& state)
{
    CdsetFile file;
    SecuritySettingsFile settings(file.path);
    settings.current();
    QThread::msleep(150);   // past the time a just-written file is read again
    settings.current();
    const int reads = settings.readCount();
    bool right = true;
    for (auto _ : state)
        right = Expected(settings.current()) && right;
    if (!right)
        state.SkipWithError("the settings did not read as written");
    else if (settings.readCount() != reads)
        state.SkipWithError("the file was read again: not the cached lookup");
}

const QByteArray Alive = R"({"command":"alive","ip":"10.0.0.9"})";

struct Intake {
    QuietSink quiet;
    ServiceState state;
    const Clock& clock = SystemClock::instance();
    RequestIntake intake{state, clock, {[] { return QStringList{}; }, [] { return QStringLiteral("10.0.0.1"); }}};
};

// Baseline: a datagram that is accepted, then taken off the queue again.
void BM_Baseline_AcceptedDatagram(benchmark::State& state)
{
    Intake in;
    int64_t accepted = 0;
    for (auto _ : state) {
        accepted += in.intake.acceptDatagram(Channel::Multicast, QStringLiteral("10.0.0.9"), Alive);
        in.state.recvQueue.pop();
    }
    if (accepted != int64_t(state.iterations()))
        state.SkipWithError("a datagram was not accepted");
}

void BM_Intake_FloodSurplusDatagram(benchmark::State& state)
{
    Intake in;
    const QString flooder = QStringLiteral("10.0.0.9");
    while (in.intake.acceptDatagram(Channel::Multicast, flooder, Alive)) {}
    const size_t held = in.state.recvQueue.size();
    int64_t accepted = 0;
    for (auto _ : state)
        accepted += in.intake.acceptDatagram(Channel::Multicast, flooder, Alive);
    if (accepted != 0 || held != in.state.recvQueue.senderShare() || in.state.recvQueue.size() != held)
        state.SkipWithError("the flooder was not held at its share");
}

} // namespace

BENCHMARK(BM_Baseline_ReadSecuritySection);
BENCHMARK(BM_SecuritySettings_CachedLookup);
BENCHMARK(BM_Baseline_AcceptedDatagram);
BENCHMARK(BM_Intake_FloodSurplusDatagram);
