#include "common/Ipv4Ranges.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

TEST(Ipv4RangeList, WhoIsInTheList)
{
    struct Case {
        const char* list;
        const char* address;
        bool inList;
    };
    const Case cases[] = {
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.5", "10.0.0.6", false},
        {"10.0.0.5", "10.0.0.50", false},                 // no prefix match on text
        {"10.0.0.0/29", "10.0.0.0", true},
        {"10.0.0.0/29", "10.0.0.7", true},
        {"10.0.0.0/29", "10.0.0.8", false},
        {"10.0.0.5/29", "10.0.0.1", true},                // host bits ignored: 10.0.0.0/29
        {"10.0.0.5/29", "10.0.0.9", false},
        {"192.168.0.0/16", "192.168.255.254", true},
        {"192.168.0.0/16", "192.169.0.1", false},
        {"10.0.0.9/32", "10.0.0.9", true},
        {"10.0.0.9/32", "10.0.0.8", false},
        {"0.0.0.0/0", "203.0.113.7", true},               // the operator's explicit "everyone"
        {"128.0.0.0/1", "127.255.255.255", false},
        {"128.0.0.0/1", "255.255.255.255", true},
        {"10.0.0.5, 10.0.0.0/29", "10.0.0.3", true},
        {"10.0.0.5,10.0.1.0/24;10.0.2.9  10.0.3.1", "10.0.2.9", true},
        {"10.0.0.5,10.0.1.0/24;10.0.2.9  10.0.3.1", "10.0.3.1", true},
        {" ,10.0.0.5,, ", "10.0.0.5", true},
        {"", "10.0.0.5", false},
        // Malformed items match nothing, and do not spoil the good ones.
        {"10.0.0.300, 10.0.0.5", "10.0.0.5", true},
        {"10.0.0.300", "10.0.0.44", false},
        {"10.0.0", "10.0.0.0", false},
        {"10.0.0.1.2", "10.0.0.1", false},
        {"010.0.0.1", "10.0.0.1", false},                 // octal to some readers
        {"10.0.0.01", "10.0.0.1", false},
        {"10.0.0.0/33", "10.0.0.1", false},
        {"10.0.0.0/", "10.0.0.0", false},
        {"10.0.0.0/08", "10.0.0.1", false},
        {"10.0.0.0/-1", "10.0.0.1", false},
        {"10.0.0.0/24/8", "10.0.0.1", false},
        {"+10.0.0.1", "10.0.0.1", false},
        {"10.0.0.x", "10.0.0.1", false},
        {"10.0.0.1-10.0.0.9", "10.0.0.5", false},         // ranges are CIDR only
        {"::1", "::1", false},
        {"host.example", "10.0.0.1", false},
        {"１０.0.0.1", "10.0.0.1", false},                // full-width digits
        // The asking address must be dotted IPv4 itself.
        {"0.0.0.0/0", "", false},
        {"0.0.0.0/0", "::ffff:10.0.0.1", false},
        {"0.0.0.0/0", "10.0.0.1 ", false},
    };
    for (const Case& c : cases) {
        const Ipv4RangeList list = ParseIpv4RangeList(QString::fromUtf8(c.list));
        EXPECT_EQ(list.contains(QString::fromUtf8(c.address)), c.inList) << c.list << " / " << c.address;
    }
}

TEST(Ipv4RangeList, MalformedItemsAreKeptAsWritten)
{
    const Ipv4RangeList list = ParseIpv4RangeList(QStringLiteral("10.0.0.5, 10.0.0.300,10.0.0.0/29 ; nope 1.2.3.4/40"));
    EXPECT_EQ(list.ranges.size(), 2u);
    EXPECT_EQ(list.rejected, (QStringList{"10.0.0.300", "nope", "1.2.3.4/40"}));
}
