#pragma once

#include "pool/LeaseEvent.h"

#include <QDateTime>
#include <QString>

// Local times in the tests are Korean standard time (UTC+9, no daylight
// saving), whatever the machine's zone, so stored lines are known byte
// for byte.
void UseKoreanTime();

QDateTime At(const QString& isoLocal);   // "2026-12-12T19:42:05.120"

LeaseEvent Event(const QString& isoLocal, LeaseAction action, LeaseReason reason, const QString& ip,
                 const QString& pool, const QString& plain, const QString& room = {});
