// Where a byte of a text stands, by line and column, as editors count them.
#include "text/places.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Lines, PlaceEveryByteByLineAndColumn) {
    const struct {
        const char* text;
        std::uint64_t position, line, column;
        const char* trap;
    } cases[] = {
        {"cde", 0, 1, 1, "the first byte"},
        {"cde", 2, 1, 3, "the last byte of a text without a line end"},
        {"c\nde", 1, 1, 2, "a line feed belongs to the line it ends"},
        {"c\nde", 2, 2, 1, "the byte after it starts a line"},
        {"c\r\nde", 1, 1, 2, "a CR before the line feed too"},
        {"c\r\nde", 3, 2, 1, "after a CR LF"},
        {"\tc", 1, 1, 2, "a tab is one column"},
        {"c\rd", 2, 1, 3, "a CR alone ends no line"},
        {"\n\n\nc", 3, 4, 1, "blank lines"},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= std::string_view(c.text).size(); ++cut) {
            mmlconv::Lines lines;
            lines.feed(std::string_view(c.text).substr(0, cut));
            lines.feed(std::string_view(c.text).substr(cut));
            const mmlconv::TextPlace place = lines.at(c.position);
            EXPECT_EQ(place.line, c.line) << c.trap;
            EXPECT_EQ(place.column, c.column) << c.trap;
        }
    }
}

}  // namespace
