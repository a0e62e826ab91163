#pragma once

#include <QString>
#include <QStringList>

// The IPv4 address this machine's own datagrams leave from: the address of
// the interface that carries the default route, else the first non-loopback
// interface that is up. Empty text when there is none.
QString GetLocalIP();

// Every IPv4 address of this machine, loopback included.
QStringList LocalIPv4Addresses();

// Parses /proc/net/route text; returns the interface of the IPv4 default
// route, or empty text. Exposed for tests.
QString DefaultRouteInterface(const QString& procNetRoute);
