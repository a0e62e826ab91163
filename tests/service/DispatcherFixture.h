#pragma once

#include "common/IniFile.h"
#include "service/ServiceState.h"
#include "common/ScrambleCodec.h"
#include "pool/IniPoolStore.h"
#include "service/CdkeyDispatcher.h"
#include "settings/SecuritySettings.h"
#include "tests/support/TestSupport.h"

#include <QObject>
#include <memory>

// A request as the intake queues it, from `from`; one that names no
// channel comes from nobody in particular.
inline ClientRequest Request(const QString& text, const RequestOrigin& from = {})
{
    std::optional<Channel> channel;
    for (const Channel c : {Channel::Broadcast, Channel::Multicast, Channel::WebSocket})
        if (from.channel == ChannelName(c))
            channel = c;
    return ClientRequest::parse(channel, text, from.peer, from.connection);
}

// A key or account query of ip for the program at path (backslashes as a
// launcher sends them).
inline QString Query(const QString& ip, const QString& path, const QString& game = {},
                     const char* command = "query_cdkey")
{
    QString path_ = path;
    path_.replace("\\", "\\\\");
    return QStringLiteral(R"({"command":"%1","ip":"%2","path":"%3","game":"%4"})")
        .arg(QLatin1String(command), ip, path_, game);
}

// A "query_cdkey_list" asking for the pool on behalf of ip.
inline QString ListQuery(const QString& ip)
{
    return QStringLiteral(R"({"command":"query_cdkey_list","ip":"%1"})").arg(ip);
}

inline QString S(const QString& plain) { return ScrambleText(plain, CodecKey); }

inline const QString D2Base = QStringLiteral("AAAABBBBCCCCDDDD");
inline const QString D2Exp = QStringLiteral("EEEEFFFFGGGGHHHH");
inline const QString W3Base = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
inline const QString W3Exp = QStringLiteral("ZYXWVUTSRQPONMLKJIHGFEDCBA");

// A List.ini with one Diablo II pair, one Warcraft III pair and one Steam
// account; first-free picks; a dispatcher whose replies are collected.
struct DispatcherFixture {
    TempFolder dir;
    FakeClock clock;
    ServiceState state;
    std::unique_ptr<IniPoolStore> pool;
    SecuritySettingsFile security{dir.file("cdset.ini")};
    QStringList replies;
    std::vector<ReplyAddressee> addressees;   // one per reply
    int aliveTimerStarts = 0;
    int cdkeyRefreshes = 0;
    int accountRefreshes = 0;
    std::unique_ptr<CdkeyDispatcher> dispatcher;

    DispatcherFixture()
    {
        dir.write("cdset.ini", "[setup]\r\nrandom_key=0\r\n");
        writeList(QStringLiteral("[Diablo2]\r\n%1=1\r\n[Diablo2_Exp]\r\n%2=1\r\n[WarCraft3]\r\n%3=1\r\n"
                                 "[WarCraft3_Exp]\r\n%4=1\r\n[Steam]\r\n%5_77=%6\r\n")
                      .arg(S(D2Base), S(D2Exp), S(W3Base), S(W3Exp), S("user1"), S("pw1")));
        pool = std::make_unique<IniPoolStore>(dir.file("List.ini"), SetupFile(dir.file("cdset.ini")), clock);
        QObject::connect(pool.get(), &PoolStore::changed, [this](PoolLists lists) {
            cdkeyRefreshes += (lists & PoolList::Keys) ? 1 : 0;
            accountRefreshes += (lists & PoolList::Accounts) ? 1 : 0;
        });
        dispatcher = std::make_unique<CdkeyDispatcher>(
            *pool, state, clock, security,
            [this](const QString& r, const ReplyAddressee& to) {
                replies << r;
                addressees.push_back(to);
            },
            [this] { ++aliveTimerStarts; });
    }

    void writeList(const QString& text) const { dir.write("List.ini", text.toLatin1()); }
    IniFile list() const { return IniFile(dir.file("List.ini")); }
    QString leaseOf(const QString& section, const QString& entry) const { return list().readString(section, entry); }
};
