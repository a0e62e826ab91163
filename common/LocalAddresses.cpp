/*
 * Finds this host's IPv4 addresses with getifaddrs and picks the one most likely to face outward.
 * That is the address on the interface that carries the default route in /proc/net/route. When
 * that is unreadable or names no interface with an IPv4 address, it falls back to the first
 * interface that is up and not loopback. LocalIPv4Networks reads the same list again to give each
 * address with its prefix length.
 */
#include "common/LocalAddresses.h"

#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>
#include <vector>

QString DefaultRouteInterface(const QString& procNetRoute)
{
    const QStringList lines = procNetRoute.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Starts at 1 to skip the column header line; Destination and Mask are hexadecimal, so all
    // zeros marks the default route.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QStringList fields = lines[i].split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        if (fields.size() >= 8 && fields[1] == QLatin1String("00000000") && fields[7] == QLatin1String("00000000"))
            return fields[0];
    }
    return {};
}

namespace {

struct IfAddrsDeleter {
    void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};

struct InterfaceAddress {
    QString interface;
    QString address;
    bool loopback;
    bool up;
};

std::vector<InterfaceAddress> ipv4Interfaces()
{
    std::vector<InterfaceAddress> result;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return result;
    // From here on the list is freed on every return.
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    for (ifaddrs* a = raw; a; a = a->ifa_next) {
        // Skips entries with no address and any family other than IPv4, such as IPv6.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            continue;
        result.push_back({QString::fromLocal8Bit(a->ifa_name), QString::fromLatin1(text),
                          (a->ifa_flags & IFF_LOOPBACK) != 0, (a->ifa_flags & IFF_UP) != 0});
    }
    return result;
}

} // namespace

QString GetLocalIP()
{
    const auto interfaces = ipv4Interfaces();
    QFile routes(QStringLiteral("/proc/net/route"));
    if (routes.open(QIODevice::ReadOnly)) {
        const QString routeInterface = DefaultRouteInterface(QString::fromLatin1(routes.readAll()));
        // When the route interface has several IPv4 addresses, the first one listed wins.
        for (const auto& i : interfaces)
            if (!routeInterface.isEmpty() && i.interface == routeInterface)
                return i.address;
    }
    for (const auto& i : interfaces)
        if (i.up && !i.loopback)
            return i.address;
    return {};
}

QStringList LocalIPv4Addresses()
{
    QStringList result;
    // Loopback interfaces and interfaces that are down are included here, unlike in GetLocalIP's
    // fallback.
    for (const auto& i : ipv4Interfaces())
        result.append(i.address);
    return result;
}

std::vector<LocalIPv4Network> LocalIPv4Networks()
{
    std::vector<LocalIPv4Network> result;
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0)
        return result;
    std::unique_ptr<ifaddrs, IfAddrsDeleter> list(raw);
    for (ifaddrs* a = raw; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask || !(a->ifa_flags & IFF_UP))
            continue;
        // ntohl gives the same bit order that ParseIpv4 builds, so these values can be compared
        // with Ipv4Range.
        const uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        const uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        result.push_back({address, __builtin_popcount(mask)});
    }
    return result;
}
