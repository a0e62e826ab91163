#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class Clock;

// Keeps the event loop serviced while waiting `ms` milliseconds (at least
// one pass of event processing and one 1 ms sleep). Measured with the
// wrapping tick counter, so a wait across the wrap still ends on time.
void Delay(uint32_t ms, const Clock& clock);
void Delay(uint32_t ms);

// Four-part file version embedded in an executable we built, or "0.0.0.0"
// (and one debug line) when the file carries none.
QString GetAppVersionStr(const QString& fileName);

// File name without folder and without its last extension.
QString GetFileBaseName(const QString& path);

// True when the machine runs a 64-bit x86 operating system.
bool IsWin64();

// The IPv4 address this machine's own datagrams leave from: the address of
// the interface that carries the default route, else the first non-loopback
// interface that is up. Empty text when there is none.
QString GetLocalIP();

// Every IPv4 address of this machine, loopback included.
QStringList LocalIPv4Addresses();

// Parses /proc/net/route text; returns the interface of the IPv4 default
// route, or empty text. Exposed for tests.
QString DefaultRouteInterface(const QString& procNetRoute);
