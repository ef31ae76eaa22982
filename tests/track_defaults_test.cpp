/*
 * Compares appendDefault's output with tables: every comma is followed by L4O4V100, whatever
 * stands behind it, so a text that already holds the defaults gets them twice.
 */
#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"
#include "passes/passes.hpp"

namespace {

using mmlconv::testing::Case;

TEST(AppendDefault, WritesTheTrackDefaultsAfterEveryComma) {
    const Case cases[] = {
        {"", "", "empty text"},
        {"cde", "cde", "no comma: unchanged"},
        {"a,b,c", "a,L4O4V100b,L4O4V100c", "each comma once"},
        {",,", ",L4O4V100,L4O4V100", "consecutive commas"},
        {",a", ",L4O4V100a", "comma at the start"},
        {"a,", "a,L4O4V100", "comma at the end still gets the defaults"},
        {"a,o5l8b", "a,L4O4V100o5l8b", "a track's own commands stay behind the defaults"},
        {",L4O4V100", ",L4O4V100L4O4V100", "a text that already holds the defaults"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::appendDefault(c.input), c.expected) << c.trap;
}

TEST(AppendDefault, TreatsEveryByteAsData) {
    // The explicit lengths keep the NUL: 3 bytes in, and 11 out, as L4O4V100 adds eight.
    const std::string input("\0,\xff", 3);
    EXPECT_EQ(mmlconv::appendDefault(input), std::string("\0,L4O4V100\xff", 11));
}

}  // namespace
