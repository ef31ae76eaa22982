// Comparison: whether a conversion equals its input, told from the two
// sides arriving in pieces, in any order, as they do while a file streams
// through the converter.
#include "mmlconv-file/comparison.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using mmlconv::file_tool::Comparison;
using namespace std::string_literals;

// 'i' for a piece of the input, 'o' for a piece of the output.
using Events = std::vector<std::pair<char, std::string>>;

// Replays the pieces in order on a fresh Comparison. No call marks a side as complete, so a row
// expects the answer as it stands after its last event.
Comparison compare(const Events& events) {
    Comparison comparison;
    for (const auto& [side, bytes] : events) {
        if (side == 'i') {
            comparison.feedInput(bytes);
        } else {
            comparison.feedOutput(bytes);
        }
    }
    return comparison;
}

// The two answers are not opposites: while one side is only the beginning of the other, both are
// false, since the rest may still come.
struct Case {
    Events events;
    bool same;
    bool differs;
    const char* trap;
};

// The rows vary which side leads and by how much, because bytes of the leading side can only be
// judged once the other side catches up. With input "ab", output "abcd" and input "cX", the output
// leads by "cd"; then c matches c, but X meets d, so the sides differ.
const Case kCases[] = {
    {{}, true, false, "nothing on either side"},
    {{{'i', "abc"}, {'o', "abc"}}, true, false, "one piece each"},
    {{{'i', "abcdef"}, {'o', "ab"}, {'o', "cd"}, {'o', "ef"}}, true, false, "the output in pieces behind the input"},
    {{{'o', "ab"}, {'i', "abcdef"}, {'o', "cdef"}}, true, false, "the output ahead, then overtaken by the input"},
    {{{'i', "ab"}, {'o', "ab"}, {'i', "c"}, {'o', "c"}}, true, false, "even, then the input leads again"},
    {{{'i', "ab"}, {'o', "ab"}, {'o', "c"}, {'i', "c"}}, true, false, "even, then the output leads"},
    {{{'i', "a\0\xff"s}, {'o', "a\0\xff"s}}, true, false, "NUL and high bytes are bytes like any"},
    {{{'i', ""}, {'o', "ab"}, {'i', "ab"}}, true, false, "an empty piece changes nothing"},
    {{{'i', "c,d"}, {'o', "c,L4O4V100d"}}, false, true, "a difference after a common start"},
    {{{'i', "abc"}, {'o', "ab"}}, false, false, "the output stops short: not the same, nothing differs yet"},
    {{{'i', "ab"}, {'o', "abc"}}, false, false, "the output runs past the end of the input"},
    {{{'i', "ab"}, {'o', "aX"}, {'i', "cd"}, {'o', "cd"}}, false, true, "a difference is final"},
    {{{'i', "abcd"}, {'o', "ab"}, {'i', "ef"}, {'o', "cdeX"}},
     false,
     true,
     "the lead grows across pieces before the other side catches up"},
    {{{'i', "ab"}, {'o', "abcd"}, {'i', "cX"}}, false, true, "the output overtakes; the input then differs from it"},
    {{{'i', "ab"}, {'o', "abc"}, {'i', "cd"}}, false, false, "overtaken and overtaken back, the input left ahead"},
};

TEST(Comparison, TellsWhetherTheSidesAreEqual) {
    for (const Case& c : kCases) {
        Comparison comparison = compare(c.events);
        EXPECT_EQ(comparison.same(), c.same) << c.trap;
        EXPECT_EQ(comparison.differs(), c.differs) << c.trap;
    }
}

// Both sides cut into random pieces and interleaved at random, as a file
// of any size and a converter holding back any amount might give them.
Events interleave(const std::string& input, const std::string& output, std::mt19937& random) {
    Events events;
    std::size_t in = 0, out = 0;
    while (in < input.size() || out < output.size()) {
        // Once one side is used up the other is taken without a draw, so the chosen side still has
        // bytes left.
        bool takeInput = out == output.size() || (in < input.size() && random() % 2 == 0);
        const std::string& side = takeInput ? input : output;
        std::size_t& at = takeInput ? in : out;
        // Pieces are 0 to 39 bytes long. A draw of 0 feeds an empty piece and leaves the position
        // alone, so the loop simply draws again.
        std::size_t piece = std::min<std::size_t>(side.size() - at, random() % 40);
        events.emplace_back(takeInput ? 'i' : 'o', side.substr(at, piece));
        at += piece;
    }
    return events;
}

TEST(Comparison, AgreesWithComparingWholeStringsHoweverTheyAreCut) {
    // The fixed seed gives the same texts and cuts on each run, so a failing round can be
    // repeated.
    std::mt19937 random(2024);
    for (int round = 0; round < 2000; ++round) {
        std::string input(random() % 300, '\0');
        for (char& c : input) c = static_cast<char>(random() % 4 == 0 ? random() % 256 : 'a' + random() % 3);
        std::string output = input;
        switch (round % 4) {
            case 0:
                break;  // equal
            case 1:
                // Flipping the lowest bit always yields another byte, such as 0x60 for an a
                // (0x61). An empty text has no byte to flip and stays equal.
                if (!output.empty()) output[random() % output.size()] ^= 1;  // one byte differs
                break;
            case 2:
                output += 'x';  // one byte more
                break;
            case 3:
                if (!output.empty()) output.pop_back();  // one byte fewer
                break;
        }
        Comparison comparison = compare(interleave(input, output, random));
        EXPECT_EQ(comparison.same(), input == output) << "round " << round;
        // Only a changed byte must be reported as differing. One byte more or fewer leaves one
        // text the beginning of the other, where same() is false although no byte differs.
        if (round % 4 == 1 && !input.empty()) {
            EXPECT_TRUE(comparison.differs()) << "a byte that differs is found, round " << round;
        }
    }
}

}  // namespace
