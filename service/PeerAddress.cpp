/*
 * Sorts a sender's dotted IPv4 address into the kinds that name no single PC, and tests whether it
 * lies on one of this machine's networks. Network checks compare masked addresses, so a text that
 * does not parse as IPv4 skips all of them.
 */
#include "service/PeerAddress.h"
#include "common/Ipv4Ranges.h"

PeerKind ClassifyPeer(const QString& peer, const std::vector<LocalIPv4Network>& networks)
{
    const std::optional<uint32_t> address = ParseIpv4(peer);
    if (!address)
        return PeerKind::Host;
    if ((*address >> 24) == 0)
        return PeerKind::Unspecified;
    if ((*address >> 28) == 0xE)
        return PeerKind::Multicast;
    if (*address == 0xFFFFFFFFu)
        return PeerKind::Broadcast;
    for (const LocalIPv4Network& network : networks) {
        // /31 and /32 have no broadcast or network address, and other values outside 1 to 30 are
        // skipped too.
        if (network.prefix < 1 || network.prefix > 30)
            continue;
        const uint32_t hostMask = 0xFFFFFFFFu >> network.prefix;
        if ((*address & ~hostMask) != (network.address & ~hostMask))
            continue;
        if ((*address & hostMask) == hostMask)
            return PeerKind::Broadcast;
        if ((*address & hostMask) == 0)
            return PeerKind::Network;
    }
    return PeerKind::Host;
}

QString PeerKindWord(PeerKind kind)
{
    switch (kind) {
    case PeerKind::Host: break;
    case PeerKind::Unspecified: return QStringLiteral("unspecified");
    case PeerKind::Multicast: return QStringLiteral("multicast");
    case PeerKind::Broadcast: return QStringLiteral("broadcast");
    case PeerKind::Network: return QStringLiteral("network");
    }
    return {};
}

bool IsOnLocalSubnet(const QString& peer, const std::vector<LocalIPv4Network>& networks)
{
    const std::optional<uint32_t> address = ParseIpv4(peer);
    if (!address || networks.empty())
        return true;
    for (const LocalIPv4Network& network : networks) {
        // Prefix 0 matches every address and 32 only the exact address.
        const uint32_t mask = network.prefix <= 0 ? 0 : network.prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> network.prefix);
        if ((*address & mask) == (network.address & mask))
            return true;
    }
    return false;
}
