#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// The IPv4 address this machine's own datagrams leave from: the address of
// the interface that carries the default route, else the first non-loopback
// interface that is up. Empty text when there is none.
QString GetLocalIP();

// Every IPv4 address of this machine, loopback included.
QStringList LocalIPv4Addresses();

// Parses /proc/net/route text; returns the interface of the IPv4 default
// route, or empty text. Exposed for tests.
QString DefaultRouteInterface(const QString& procNetRoute);

// One IPv4 network this machine is on: an interface's address and the
// length of its netmask.
struct LocalIPv4Network {
    uint32_t address = 0;
    int prefix = 32;
};

// The networks of every IPv4 interface that is up, loopback included.
std::vector<LocalIPv4Network> LocalIPv4Networks();
