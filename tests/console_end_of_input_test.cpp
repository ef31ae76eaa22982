#include "io/console/console_end_of_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the reader hands on when the console returns `pieces` one after the
// other, and whether the input ended among them (when it did not, the
// console then closes and what was held back is handed on too).
struct Outcome {
    std::string input;
    bool ended = false;
};

Outcome feed(const std::vector<std::string>& pieces) {
    mmlconv::io::ConsoleEndOfInput rule;
    Outcome outcome;
    for (std::string piece : pieces) {
        bool more = rule.take(piece);
        outcome.input += piece;
        if (!more) {
            outcome.ended = true;
            return outcome;
        }
    }
    outcome.input += rule.release();
    return outcome;
}

struct Case {
    std::vector<std::string> pieces;
    std::string input;
    bool ended;
    const char* trap;
};

// A "\x1A" escape runs on through hex digits, so the bytes after a Ctrl+Z
// that could be read as hex stand in a string of their own.
TEST(ConsoleEndOfInput, EndsAtALineOfOnlyCtrlZ) {
    const Case cases[] = {
        {{"\x1A\r\n"}, "", true, "at once: no input at all"},
        {{"\x1A\n"}, "", true, "Enter without its CR"},
        {{"cde\r\n", "\x1A\r\n"}, "cde\r\n", true, "after a line, in a piece of its own"},
        {{"cde\r\n\x1A\r\nn60\r\n"}, "cde\r\n", true, "inside a piece: the lines after it are not input"},
        {{"cde\r\n", "\x1A\r\n", "n60\r\n"}, "cde\r\n", true, "nothing after the end line is taken"},
        {{"\x1A", "\r\n"}, "", true, "split after the Ctrl+Z"},
        {{"\x1A\r", "\n"}, "", true, "split between CR and LF"},
        {{"\x1A", "\r", "\n"}, "", true, "split twice"},
        {{"cde\r\n\x1A", "\r\n"}, "cde\r\n", true, "held back at the end of a piece of several lines"},
        {{"cde", "\r\n", "\x1A\r\n"}, "cde\r\n", true, "a line that came in pieces still ends at its LF"},
    };
    for (const Case& c : cases) {
        Outcome outcome = feed(c.pieces);
        EXPECT_EQ(outcome.input, c.input) << c.trap;
        EXPECT_EQ(outcome.ended, c.ended) << c.trap;
    }
}

TEST(ConsoleEndOfInput, KeepsEveryOtherCtrlZAsData) {
    const Case cases[] = {
        {{"c\x1A\r\n"}, "c\x1A\r\n", false, "not at the start of the line"},
        {{"\x1A"
          "cde\r\n"},
         "\x1A"
         "cde\r\n",
         false,
         "more on the line after it"},
        {{"\x1A\x1A\r\n"}, "\x1A\x1A\r\n", false, "two of them"},
        {{" \x1A\r\n"}, " \x1A\r\n", false, "a blank before it"},
        {{"\x1A\rx\r\n"}, "\x1A\rx\r\n", false, "a CR not followed by LF"},
        {{"\x1A", "x\r\n"},
         "\x1A"
         "x\r\n",
         false,
         "held back, then given back in front of the next piece"},
        {{"\x1A\r", "x\r\n"}, "\x1A\rx\r\n", false, "held back with its CR, then given back"},
        {{"long line", "\x1A\r\n"}, "long line\x1A\r\n", false, "a piece that continues a line does not start one"},
        {{"\x1A"}, "\x1A", false, "the console closed after it: it was data"},
        {{"cde\r\n", "",
          "\x1A"
          "a\r\n"},
         "cde\r\n\x1A"
         "a\r\n",
         false,
         "an empty piece keeps the line start"},
    };
    for (const Case& c : cases) {
        Outcome outcome = feed(c.pieces);
        EXPECT_EQ(outcome.input, c.input) << c.trap;
        EXPECT_EQ(outcome.ended, c.ended) << c.trap;
    }
}

TEST(ConsoleEndOfInput, EndsAfterALongLine) {
    // A pasted line far longer than any buffer, cut at odd places.
    std::string line(3 * 1000 * 1000 + 7, 'c');
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < line.size(); at += 65537) pieces.push_back(line.substr(at, 65537));
    pieces.back() += "\r\n\x1A";
    pieces.push_back("\r\n");
    Outcome outcome = feed(pieces);
    EXPECT_EQ(outcome.input, line + "\r\n");
    EXPECT_TRUE(outcome.ended);
}

}  // namespace
