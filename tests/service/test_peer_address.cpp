#include "service/PeerAddress.h"

#include <gtest/gtest.h>

namespace {

// 10.231.0.0/24 and 192.168.7.0/29, as two interfaces would have them, a /31
// link and loopback.
const std::vector<LocalIPv4Network> Networks = {
    {0x0AE70005, 24}, {0xC0A80701, 29}, {0xAC100000, 31}, {0x7F000001, 8}};

struct PeerCase {
    const char* peer;
    PeerKind kind;
};

const PeerCase PeerCases[] = {
    {"10.231.0.5", PeerKind::Host},
    {"10.231.0.255", PeerKind::Broadcast},    // the LAN's directed broadcast
    {"10.231.0.0", PeerKind::Network},
    {"10.231.1.255", PeerKind::Host},          // another /24: not ours to judge
    {"192.168.7.7", PeerKind::Broadcast},     // /29: broadcast is .7, not .255
    {"192.168.7.0", PeerKind::Network},
    {"192.168.7.6", PeerKind::Host},
    {"192.168.7.255", PeerKind::Host},
    {"172.16.0.0", PeerKind::Host},            // a /31 has neither network nor broadcast
    {"172.16.0.1", PeerKind::Host},
    {"255.255.255.255", PeerKind::Broadcast},
    {"0.0.0.0", PeerKind::Unspecified},
    {"0.1.2.3", PeerKind::Unspecified},
    {"224.0.0.1", PeerKind::Multicast},
    {"239.0.6.107", PeerKind::Multicast},
    {"239.255.255.255", PeerKind::Multicast},
    {"240.0.0.1", PeerKind::Host},
    {"127.255.255.255", PeerKind::Broadcast},
    {"::ffff:10.231.0.255", PeerKind::Host},   // not dotted IPv4 text
    {"", PeerKind::Host},
};

} // namespace

TEST(ClassifyPeer, SourcesThatNameNoSinglePc)
{
    for (const PeerCase& c : PeerCases)
        EXPECT_EQ(ClassifyPeer(QString::fromLatin1(c.peer), Networks), c.kind) << c.peer;
}

TEST(ClassifyPeer, WithoutKnownNetworksOnlyTheUniversalOnesAreRecognised)
{
    EXPECT_EQ(ClassifyPeer("10.231.0.255", {}), PeerKind::Host);
    EXPECT_EQ(ClassifyPeer("255.255.255.255", {}), PeerKind::Broadcast);
    EXPECT_EQ(ClassifyPeer("0.0.0.0", {}), PeerKind::Unspecified);
    EXPECT_EQ(ClassifyPeer("224.1.2.3", {}), PeerKind::Multicast);
}

TEST(IsOnLocalSubnet, SourcesOnAndOffTheRoomsSubnets)
{
    const struct {
        const char* peer;
        bool onSubnet;
    } cases[] = {
        {"10.231.0.77", true},
        {"10.231.1.1", false},      // the next /24
        {"10.232.0.1", false},      // a forged flood's sources
        {"192.168.7.6", true},
        {"192.168.7.8", false},     // just past the /29
        {"172.16.0.1", true},       // the /31
        {"127.0.0.2", true},        // loopback
        {"8.8.8.8", false},
        {"::ffff:8.8.8.8", true},   // no dotted IPv4 text: not ours to judge
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsOnLocalSubnet(QString::fromLatin1(c.peer), Networks), c.onSubnet) << c.peer;
    // Networks unknown: nothing is taken for off-subnet.
    EXPECT_TRUE(IsOnLocalSubnet("8.8.8.8", {}));
}
