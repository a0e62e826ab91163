#include "common/JsonNesting.h"

#include <gtest/gtest.h>
#include <string>

TEST(JsonNesting, CountsBracketsOutsideStringsOnly)
{
    const struct {
        std::string text;
        int depth;
    } cases[] = {
        {"", 0},
        {R"("plain")", 0},
        {"{}", 1},
        {R"({"a":[{"b":[]}],"c":{}})", 4},
        {R"(["[[[", "{{{"])", 1},
        {R"(["\"[[[", "\\", []])", 2},        // escaped quote and backslash inside strings
        {R"(["\u005b\"]", "x"])", 1},
        {"]]}[[", 2},                          // closing brackets never go below zero
        {std::string(64, '[') + std::string(64, ']'), 64},
        {std::string(50000, '['), 65},         // counting stops past the limit
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonNestingDepth(c.text), c.depth) << c.text.substr(0, 40);
}
