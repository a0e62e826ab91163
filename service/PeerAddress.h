#pragma once

#include "common/LocalAddresses.h"

#include <QString>
#include <vector>

// What a sender's address is. A datagram's source can be forged: one from a
// broadcast, network, multicast or unspecified address names no single PC,
// and a reply "to the asker" would reach every PC (or none).
enum class PeerKind { Host, Unspecified, Multicast, Broadcast, Network };

// 0.0.0.0/8 is unspecified, 224.0.0.0/4 multicast, 255.255.255.255 and the
// all-ones host part of a local network broadcast, its all-zeros host part
// the network (networks of /31 and /32 have neither). Text that is not a
// dotted IPv4 address is taken as a host: only the WebSocket listener can
// give one, and its peers have completed a TCP handshake.
PeerKind ClassifyPeer(const QString& peer, const std::vector<LocalIPv4Network>& networks);

// "unspecified", "multicast", "broadcast", "network"; empty for a host.
QString PeerKindWord(PeerKind kind);

// Whether a datagram's source lies on one of the given networks (this
// machine's subnets), where the room's PCs are. A source on none of them
// cannot be a PC of the room: it was forged, or routed in from elsewhere.
// With no networks known, or text that is no dotted IPv4 address, every
// source counts as on one.
bool IsOnLocalSubnet(const QString& peer, const std::vector<LocalIPv4Network>& networks);
