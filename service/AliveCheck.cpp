#include "service/AliveCheck.h"
#include "common/Clock.h"
#include "common/DebugLog.h"
#include "common/IniFile.h"
#include "pool/PoolStore.h"

void CheckAliveClients(IniFile& aliveStore, PoolStore& pool, const Clock& clock)
{
    const QStringList clients = aliveStore.sectionNames();
    for (const QString& ip : clients) {
        bool ok = false;
        const uint32_t stamp = aliveStore.readString(ip, QStringLiteral("alivetime"), QStringLiteral("0")).toUInt(&ok);
        const int64_t elapsed = int64_t(TickElapsed(ok ? stamp : 0, clock.tickCount()));
        const int64_t remaining = (AliveSilenceLimitMs - elapsed) / 1000;   // truncates toward zero
        if (elapsed <= AliveSilenceLimitMs) {
            DebugLog(0, QStringLiteral("초기화 남은 시간 : %1, %2 (초)").arg(ip).arg(remaining));
            continue;
        }
        pool.releaseClient(ip, LeaseReason::AliveSilence);
        aliveStore.eraseSection(ip);
        DebugLog(0, QStringLiteral("login Id 초기화 : %1, %2 (초)").arg(ip).arg(remaining));
    }
}
