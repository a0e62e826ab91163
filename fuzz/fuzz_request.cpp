// A client request as it arrives on a channel: datagram bytes (CP949) or a
// WebSocket text message, through acceptance, the queue, the drain and the
// dispatcher, against a small pool. Property: every reply written, as text
// and as the bytes that go out, is a valid JSON object, and the "info" of a
// pool export is one too.
#include "common/AnsiCodec.h"
#include "common/Clock.h"
#include "common/SafeFile.h"
#include "common/ScrambleCodec.h"
#include "fuzz/FuzzSupport.h"
#include "pool/IniPoolStore.h"
#include "service/CdkeyDispatcher.h"
#include "service/RecvDrain.h"
#include "service/RequestIntake.h"
#include "service/RequestProtocol.h"
#include "service/ServiceState.h"
#include "settings/SecuritySettings.h"
#include "settings/SetupFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <nlohmann/json.hpp>

namespace {

class FuzzClock final : public Clock {
public:
    uint32_t tick = 1;
    uint32_t tickCount() const override { return tick; }
    QDateTime localNow() const override { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); }
    uint64_t highResolutionCounter() const override { return tick; }
};

struct World {
    QTemporaryDir dir;
    QString listPath;
    QByteArray listBytes;
    FuzzClock clock;
    ServiceState state;
    std::unique_ptr<IniPoolStore> pool;
    std::unique_ptr<SecuritySettingsFile> security;
    std::unique_ptr<RequestIntake> intake;
    std::unique_ptr<CdkeyDispatcher> dispatcher;

    explicit World(const QString& base) : dir(base + QStringLiteral("/pellix-fuzz-request-XXXXXX"))
    {
        listPath = dir.filePath(QStringLiteral("List.ini"));
        const auto s = [](const char* plain) { return ScrambleText(QString::fromLatin1(plain), CodecKey); };
        listBytes = ToAnsi(QStringLiteral("[Diablo2]\r\n%1=1\r\n[Diablo2_Exp]\r\n%2=1\r\n[Steam]\r\n%3_7=%4\r\n"
                                          "[넷플릭스]\r\n%5=%6\r\n[UseCdkey]\r\n")
                               .arg(s("AAAABBBBCCCCDDDD"), s("EEEEFFFFGGGGHHHH"), s("user"), s("pass"), s("n"), s("p")));
        WriteFileAtomically(listPath, listBytes);
        WriteFileAtomically(dir.filePath(QStringLiteral("cdset.ini")), "[setup]\r\nrandom_key=0\r\n");
        pool = std::make_unique<IniPoolStore>(listPath, SetupFile(dir.filePath(QStringLiteral("cdset.ini"))), clock);
        security = std::make_unique<SecuritySettingsFile>(dir.filePath(QStringLiteral("cdset.ini")));
        intake = std::make_unique<RequestIntake>(
            state, clock,
            RequestIntake::OwnAddresses{[] { return QStringList{QStringLiteral("10.231.0.1")}; },
                                        [] { return QStringLiteral("10.231.0.1"); }});
        dispatcher = std::make_unique<CdkeyDispatcher>(
            *pool, state, clock, *security, [](const QString& reply, const ReplyAddressee&) { CheckReply(reply); },
            [] {});
    }

    static void CheckReply(const QString& reply)
    {
        const QByteArray utf8 = reply.toUtf8();
        FUZZ_CHECK(IsStrictJsonObject(utf8), reply);
        // What goes out on every channel: the CP949 bytes.
        const QByteArray wire = EncodeReply(reply);
        FUZZ_CHECK(IsStrictJsonObject(FromAnsi(wire).toUtf8()), reply);
        const auto parsed = nlohmann::json::parse(utf8.constBegin(), utf8.constEnd());
        const auto info = parsed.find("info");
        if (info != parsed.end()) {
            FUZZ_CHECK(info->is_string(), reply);
            FUZZ_CHECK(IsStrictJsonObject(QByteArray::fromStdString(info->get<std::string>())), reply);
        }
    }
};

std::unique_ptr<World> g_world;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SilenceDebugLog();
    const bool ramDisk = qEnvironmentVariableIsEmpty("TMPDIR") && QFileInfo(QStringLiteral("/dev/shm")).isWritable();
    g_world = std::make_unique<World>(ramDisk ? QStringLiteral("/dev/shm") : QDir::tempPath());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    World& w = *g_world;
    w.clock.tick += 2000;   // past the duplicate filter's window
    w.state.multicastEnabled = false;
    w.state.aliveStore = AliveStamps();

    const QByteArray payload(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const QString peer = QStringLiteral("10.231.0.%1").arg(2 + data[0] / 3 % 16);
    switch (data[0] % 3) {
    case 0:
        w.intake->acceptDatagram(Channel::Broadcast, peer, payload);
        break;
    case 1:
        w.intake->acceptDatagram(Channel::Multicast, peer, payload);
        break;
    default:
        w.intake->acceptText(peer, QString::fromUtf8(payload));   // as the WebSocket delivers text
        break;
    }
    while (DrainOneRecord(w.state, *w.dispatcher)) {
    }

    // Leases and releases change the pool; the next input starts afresh.
    QByteArray now;
    if (!ReadWholeFile(w.listPath, now) || now != w.listBytes)
        WriteFileAtomically(w.listPath, w.listBytes);
    return 0;
}
