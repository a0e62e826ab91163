#include "tests/history/HistoryTestSupport.h"

#include <cstdlib>
#include <ctime>

void UseKoreanTime()
{
    // A POSIX zone rule: needs no time-zone database.
    setenv("TZ", "KST-9", 1);
    tzset();
}

QDateTime At(const QString& isoLocal)
{
    return QDateTime::fromString(isoLocal, Qt::ISODateWithMs);
}

LeaseEvent Event(const QString& isoLocal, LeaseAction action, LeaseReason reason, const QString& ip,
                 const QString& pool, const QString& plain, const QString& room)
{
    LeaseEvent event;
    event.time = At(isoLocal);
    event.action = action;
    event.reason = reason;
    event.ip = ip;
    event.pool = pool;
    event.plain = plain;
    event.room = room;
    return event;
}
