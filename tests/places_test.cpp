// Where a byte of a text stands, by line and column, as editors count them.
#include "text/places.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"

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

// A line of a text as an editor shows it, and where it stands.
TEST(Lines, ShowEachLineWithoutItsLineEnd) {
    const struct {
        const char* text;
        std::uint64_t line;
        const char* shown;
        std::size_t start, end;
    } cases[] = {
        {"c\r\nde\n", 0, "c", 0, 2},                               // the CR is the line end's
        {"c\r\nde\n", 1, "de", 3, 5}, {"c\r\nde\n", 2, "", 6, 6},  // after the last line feed: an empty line
        {"c\r\nde\n", 3, "", 6, 6},                                // past the last line
        {"\n\nc", 2, "c", 2, 3},                                   // a last line without a line end
        {"c\rd", 0, "c\rd", 0, 3},                                 // a CR alone ends no line
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mmlconv::lineOf(c.text, c.line), c.shown) << c.text << " line " << c.line;
        const mmlconv::LineSpan span = mmlconv::lineSpan(c.text, c.line);
        EXPECT_EQ(span.start, c.start) << c.text << " line " << c.line;
        EXPECT_EQ(span.end, c.end) << c.text << " line " << c.line;
    }
}

// The line a cursor stands for: its own, or on a line of layout alone the
// nearest with text, the one before where two are as near.
TEST(Lines, FindTheNearestLineWithText) {
    const struct {
        const char* text;
        std::uint64_t offset, line;
        bool nearest;
    } cases[] = {
        {"c\nd", 2, 1, false},       // a line with text
        {"c\n \t\nd", 2, 0, true},   // a blank line between: the one before
        {"c\n\n\n\nd", 4, 4, true},  // nearer the one after
        {"c\n\n\n\nd", 3, 0, true},  // as near: the one before
        {"\n\nc", 0, 2, true},       // only lines after
        {"c\n\n", 3, 0, true},       // the end of the text
        {" \n\t", 1, 0, false},      // no line with text: its own
        {"c\r\n\r\nd", 3, 0, true},  // a CR is layout
    };
    for (const auto& c : cases) {
        const mmlconv::LineWithText found = mmlconv::lineWithText(c.text, c.offset);
        EXPECT_EQ(found.line, c.line) << mmlconv::testing::printable(c.text) << " at " << c.offset;
        EXPECT_EQ(found.nearest, c.nearest) << mmlconv::testing::printable(c.text) << " at " << c.offset;
    }
}

// Forgetting the lines before a place keeps every later place exact, and
// holds only the lines from there on.
TEST(Lines, ForgetTheLinesBeforeAPlace) {
    const std::string text = "a\nbc\n\nd\ne";
    mmlconv::Lines lines;
    lines.feed(text);
    lines.forget(4);  // in "bc"
    EXPECT_EQ(lines.held(), 4u) << "the lines from \"bc\" on";
    for (std::uint64_t position = 2; position < text.size(); ++position) {
        mmlconv::Lines all;
        all.feed(text);
        EXPECT_EQ(lines.at(position).line, all.at(position).line) << position;
        EXPECT_EQ(lines.at(position).column, all.at(position).column) << position;
    }
    lines.forget(1);
    EXPECT_EQ(lines.held(), 4u) << "nothing comes back";
    lines.feed("\nf");
    lines.forget(text.size() + 1);
    EXPECT_EQ(lines.held(), 1u);
    EXPECT_EQ(lines.at(text.size() + 1).line, 6u);
    EXPECT_EQ(lines.at(text.size() + 1).column, 1u);
}

}  // namespace
