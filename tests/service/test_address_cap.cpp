#include "service/AddressCap.h"

#include <gtest/gtest.h>

// Steps on a cap of two per address: "+a" expects the add to succeed,
// "!a" to be refused, "-a" removes one.
TEST(AddressCap, EachAddressHoldsAtMostItsCap)
{
    struct Case {
        const char* name;
        std::vector<const char*> steps;
    };
    const Case cases[] = {
        {"the cap is per address", {"+a", "+a", "!a", "+b", "+b", "!b", "!a"}},
        {"a removal frees one place", {"+a", "+a", "-a", "+a", "!a"}},
        {"a refused add counts nothing", {"+a", "+a", "!a", "!a", "-a", "-a", "+a", "+a", "!a"}},
        {"removing an address not held changes nothing", {"-a", "+a", "+a", "!a"}},
    };
    for (const Case& c : cases) {
        AddressCap cap(2);
        for (const char* step : c.steps) {
            const QString address = QString::fromLatin1(step + 1);
            if (step[0] == '-')
                cap.remove(address);
            else
                EXPECT_EQ(cap.tryAdd(address), step[0] == '+') << c.name << ": " << step;
        }
    }
}
