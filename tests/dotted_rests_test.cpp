/*
 * Checks two functions that belong together: mmlconv::currentLength, which tells the default
 * length in force before a position, and mmlconv::convertDotRest, whose result for a bare "r."
 * depends on that length. The scanner comes first, with tables for its commands, its limit, the
 * comma and odd bytes. The tables for the pass then go from single rests to several dots, to
 * inserted digits that run into the text behind them, and to the same rests shifted through a long
 * word. When both groups fail, start with the scanner, since a wrong length also gives a wrong
 * inserted rest.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cases.hpp"
#include "passes/passes.hpp"

namespace {

using namespace std::string_literals;

// The ends of the limit's type. Adding to the largest or subtracting from the smallest would
// overflow a signed integer, so a limit has to be compared or clamped before any arithmetic on it.
constexpr std::int64_t kMinLimit = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxLimit = std::numeric_limits<std::int64_t>::max();

using mmlconv::testing::Case;

// One call of currentLength. Unlike the rows for the pass it needs a position as well as a text,
// and its result is a number.
struct LengthCase {
    std::string text;
    // The first index that no longer counts: a letter or comma takes effect only at an index below
    // it. It is signed, so a row can also ask for a position before the start.
    std::int64_t limit;
    std::int64_t expected;
    const char* trap;
};

// currentLength: the default length in force just before a position. "L"/"l" with one or two
// digits sets it; a comma resets it to 4.

TEST(CurrentLength, FollowsLengthCommandsBeforeTheLimit) {
    // Except in the last row the limit is the index of the rest letter, so the scan covers what
    // stands before the rest. In L128r. the limit is 4: the scan takes 1 and 2 as the number, and
    // the 8 is then ordinary text. A letter without a digit leaves the value alone, so L8Lr. still
    // gives 8 and does not fall back to 4.
    const LengthCase cases[] = {
        {"cr.", 1, 4, "no length command: the start value"},
        {"L8r.", 2, 8, "one digit"},
        {"l8r.", 2, 8, "lower-case l"},
        {"L16r.", 3, 16, "two digits"},
        {"L99r.", 3, 99, "the largest value"},
        {"L128r.", 4, 12, "a third digit is not read"},
        {"L05r.", 3, 5, "a leading zero"},
        {"L0r.", 2, 0, "zero"},
        {"Lr.", 1, 4, "a letter without a digit sets nothing"},
        {"L1r.", 2, 1, "the rest letter is no second digit"},
        {"L4.r.", 3, 4, "a dot after the digit is ignored"},
        {"L8Lr.", 3, 8, "a later letter without a digit keeps the value"},
        {"l8L2r.", 4, 2, "the later command wins"},
        {"L2l8r.", 4, 8, "the later command wins, whatever its case"},
        {"Lc8r.", 3, 4, "a digit not right after the letter counts for nothing"},
        {"L8cL", 4, 8, "a letter at the end of the text has no digit"},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(mmlconv::currentLength(c.text, c.limit), c.expected) << c.trap;
    }
}

TEST(CurrentLength, ReadsTheDigitsPastTheLimit) {
    // The limit applies to the letter and not to its digits. In rL8 the L is at index 1: limit 1
    // leaves it out and gives 4, while limit 2 takes it in and reads the 8 at index 2, although
    // that index is no longer below the limit.
    const LengthCase cases[] = {
        {"L8", 1, 8, "the letter is below the limit, the digit at it"},
        {"L16", 1, 16, "both digits at or past the limit"},
        {"L16", 2, 16, "the second digit at the limit"},
        {"rL8", 1, 4, "a letter at the limit does not count"},
        {"rL8", 2, 8, "the letter just below the limit counts"},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(mmlconv::currentLength(c.text, c.limit), c.expected) << c.trap;
    }
}

TEST(CurrentLength, ResetsToFourAtEveryComma) {
    // A comma obeys the limit as a letter does. In L8,r. it is at index 2, so limit 3 gives 4 and
    // limit 2 still gives 8. Commas and commands take effect in text order, so the last one below
    // the limit decides.
    const LengthCase cases[] = {
        {"L8,r.", 3, 4, "the comma resets a set length"},
        {"L8,r.", 2, 8, "a comma at the limit does not count yet"},
        {",L2", 1, 4, "a comma at the start"},
        {"L8,L16r.", 6, 16, "a command after the comma wins"},
        {"l16,,", 5, 4, "two commas"},
        {"L2,l3,L5r", 9, 5, "the last command after the last comma"},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(mmlconv::currentLength(c.text, c.limit), c.expected) << c.trap;
    }
}

TEST(CurrentLength, ReadsOnlyInsideTheText) {
    // A limit past the end must act like one at the end, and one at or below 0 must give the start
    // value. The text's own length bounds the digits as well: in L8 with limit 2 there is no index
    // 2 to look at for a second digit, and a lone L has not even a first one.
    const LengthCase cases[] = {
        {"L8", 0, 4, "limit 0"},
        {"L8", -1, 4, "a negative limit visits nothing"},
        {"L8", kMinLimit, 4, "the most negative limit"},
        {"L8", 2, 8, "limit at the end; no second digit past the end"},
        {"L8", 3, 8, "a limit one past the end"},
        {"L8", 1000, 8, "a limit far past the end"},
        {"L8", kMaxLimit, 8, "the largest limit"},
        {"L12", 4, 12, "two digits, limit past the end"},
        {"L", 1, 4, "a letter at the end: no digit past the end"},
        {"L", kMaxLimit, 4, "a letter at the end, the largest limit"},
        {"L2,", kMaxLimit, 4, "a comma at the end, the largest limit"},
        {"", 0, 4, "empty text"},
        {"", 1, 4, "empty text, limit past the end"},
        {"", kMaxLimit, 4, "empty text, the largest limit"},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(mmlconv::currentLength(c.text, c.limit), c.expected) << c.trap;
    }
}

TEST(CurrentLength, TreatsEveryByteAsData) {
    // Each limit is the length of its text, so the bytes after a NUL count too. The high bytes are
    // 8, 9, comma, L and l with the top bit set. Two literals are split so that the escape does
    // not take in the digit behind it: \05 would be one byte, and so would be \xcc8 if it fitted.
    const LengthCase cases[] = {
        {"L\0"
         "8"s,
         3, 4, "a NUL is no digit"},
        {"L7\0"s, 3, 7, "a NUL after the digit"},
        {"L7\0"
         "5"s,
         4, 7, "a NUL between the digits ends the number"},
        {"L\xb8", 2, 4, "0xb8 is no digit 8"},
        {"L8\xb9", 3, 8, "0xb9 is no second digit"},
        {"L8\xac", 3, 8, "0xac is no comma"},
        {"\xcc"
         "8\xec"
         "8",
         4, 4, "0xcc and 0xec are no length letters"},
    };
    for (const LengthCase& c : cases) {
        EXPECT_EQ(mmlconv::currentLength(c.text, c.limit), c.expected) << c.trap;
    }
}

// convertDotRest: a dotted rest becomes the rest without its dot and a rest of twice its length
// number, for "r" alone (the default length) and for r1, r2, r4, r8, r16, r32 and r64.

TEST(ConvertDotRest, ExpandsARestOfTheDefaultLength) {
    // The bare r stays and a second rest with twice the default length follows it. For L8cr. the
    // length before the rest is 8, so "r." becomes "r" and "r16". The length is at most 99, so the
    // doubled number can have three digits, as in r198. Zero is no special case and gives r0.
    const Case cases[] = {
        {"r.", "rr8", "default length 4 at the start"},
        {"cr.d", "crr8d", "the notes around it stay"},
        {"L8cr.", "L8crr16", "one-digit length command"},
        {"l16r.", "l16rr32", "lower-case, two digits"},
        {"L99r.", "L99rr198", "the doubled value has three digits"},
        {"L128r.", "L128rr24", "two digits are read: 12"},
        {"L0r.", "L0rr0", "zero doubles to zero"},
        {"L05r.", "L05rr10", "a leading zero"},
        {"Lr.", "Lrr8", "a letter without a digit sets nothing"},
        {"L1r.", "L1rr2", "the rest letter is no second digit"},
        {"L4.r.", "L4.rr8", "the dot after the length command is no rest"},
        {"l8L2r.", "l8L2rr4", "the later command wins"},
        {"r.L8", "rr8L8", "a command after the rest does not count"},
        {"L8r.L2r.", "L8rr16L2rr4", "each rest reads the command before it"},
        {"rr.", "rrr8", "the rest next to the dot is the dotted one"},
        {"r.r.r.", "rr8rr8rr8", "every dotted rest"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotRest(c.input), c.expected) << c.trap;
}

TEST(ConvertDotRest, ResetsTheDefaultLengthAtEveryComma) {
    // Each rest is judged by its own track. In L8r.,r. the first one sees 8 and gives r16; the
    // second has the comma before it, sees 4 and gives r8.
    const Case cases[] = {
        {"L8r.,r.", "L8rr16,rr8", "the comma resets the length to 4"},
        {"c,L16r.", "c,L16rr32", "a command in the second track"},
        {"L8r.,L4O4V100r.", "L8rr16,L4O4V100rr8", "the track default state"},
        {"L2,l16,r.", "L2,l16,rr8", "the last comma decides"},
        {"r.,L2r.", "rr8,L2rr4", "the first track keeps 4, the second sets 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotRest(c.input), c.expected) << c.trap;
}

TEST(ConvertDotRest, ExpandsTheLengthNumbersItKnows) {
    // A written number takes the place of the default length, so L2r16. gives r32 and not r4. The
    // 128 that comes from r64. is only ever a result: it is not among the numbers that have a
    // rule.
    const Case cases[] = {
        {"r1.", "r1r2", "whole rest"},
        {"r2.", "r2r4", "half rest"},
        {"r4.", "r4r8", "quarter rest"},
        {"r8.", "r8r16", "eighth rest"},
        {"r16.", "r16r32", "sixteenth rest"},
        {"r32.", "r32r64", "not matched as r2."},
        {"r64.", "r64r128", "not matched as r4."},
        {"cr4.d", "cr4r8d", "the notes around it stay"},
        {"L2r16.", "L2r16r32", "the default length does not matter"},
        {"r4.c8r8.", "r4r8c8r8r16", "every dotted rest"},
        {"r4.r.", "r4r8rr8", "a default-length rest on the right"},
        {"L8r4.r.", "L8r4r8rr16", "mixed with a set default length"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotRest(c.input), c.expected) << c.trap;
}

TEST(ConvertDotRest, LeavesOtherDotsAlone) {
    // The number is matched whole, from the rest letter to the dot. Matching only its last digits
    // would turn r12. into an r2. rest, and matching only its first would do the same for r14. and
    // r1.; both have to come out unchanged.
    const Case cases[] = {
        {"r3.", "r3.", "no rule for 3"},
        {"r6.", "r6.", "no rule for 6"},
        {"r12.", "r12.", "no rule for 12, though it ends in 2"},
        {"r24.", "r24.", "no rule for 24, though it ends in 4"},
        {"r128.", "r128.", "no rule for 128, though it ends in 8"},
        {"r164.", "r164.", "not matched as r16."},
        {"r14.", "r14.", "not matched as r1. or r4."},
        {"r116.", "r116.", "not matched as r16."},
        {"r132.", "r132.", "not matched as r32."},
        {"r01.", "r01.", "a leading zero: not r1."},
        {"R.", "R.", "an upper-case R is no rest"},
        {"R4.", "R4.", "an upper-case R with a length"},
        {"c4.", "c4.", "a dotted note"},
        {"c.", "c.", "a dotted note without length"},
        {"c4.r.", "c4.rr8", "the dotted note stays, the rest does not"},
        {".", ".", "a dot alone"},
        {"r", "r", "a rest without a dot"},
        {"", "", "empty text"},
        {"cder4", "cder4", "no dot at all"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotRest(c.input), c.expected) << c.trap;
}

// Each further dot now stands behind the rest just inserted, and is expanded if that rest's
// length number has a rule.
TEST(ConvertDotRest, ExpandsEveryFurtherDot) {
    // The text written for one dot is read again for the next. L1r.. first gives rr2 with a dot
    // behind it, and r2. then gives r2r4, so the whole is L1rr2r4. Only the first dot uses the
    // default length, as every later one finds a number before it. The chain ends at a number
    // without a rule, and the dots from there on stay.
    const Case cases[] = {
        {"r..", "rr8r16", "two dots"},
        {"r...", "rr8r16r32", "three dots"},
        {"r4..", "r4r8r16", "two dots with a length number"},
        {"r1....", "r1r2r4r8r16", "four dots"},
        {"r16..", "r16r32r64", "two-digit length number"},
        {"l2r..", "l2rr4r8", "from a set default length"},
        {"L1r..", "L1rr2r4", "the inserted r2 takes the next dot"},
        {"L16r..", "L16rr32r64", "the inserted r32 takes the next dot"},
        {"L32r..", "L32rr64r128", "the inserted r64 takes the next dot"},
        {"r64..", "r64r128.", "no rule for r128: the dot stays"},
        {"r32...", "r32r64r128.", "the third dot stays"},
        {"L3r..", "L3rr6.", "no rule for r6: the dot stays"},
        {"L12r..", "L12rr24.", "no rule for r24: the dot stays"},
        {"L64r..", "L64rr128.", "no rule for r128 from a default length"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotRest(c.input), c.expected) << c.trap;
}

// The inserted length number runs into whatever follows the dot.
TEST(ConvertDotRest, InsertedDigitsJoinTheFollowingText) {
    // A dot must be judged by the result so far, not by the input alone. In L3r.4. the input has
    // no r before the 4, but the first dot writes r6, the 4 joins it as r64, and the second dot
    // then gives r128.
    const Case cases[] = {
        {"L3r.4.", "L3rr64r128", "r6 and the 4 after it make r64., which is expanded"},
        {"L8r.4.", "L8rr164.", "r16 and the 4 after it make r164., which is not"},
        {"r.6", "rr86", "the digit after the dot stays"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotRest(c.input), c.expected) << c.trap;
}

TEST(ConvertDotRest, TreatsEveryByteAsData) {
    // No byte may end the text or pass for another. A NUL between the parts of a rest breaks it
    // up, so r4\0. stays, while a NUL after L2 leaves the length at 2 and the rest becomes rr4.
    const Case cases[] = {
        {"r.\0"s, "rr8\0"s, "a NUL after the rest"},
        {"\0r4."s, "\0r4r8"s, "a NUL before the rest"},
        {"r\0."s, "r\0."s, "a NUL between rest letter and dot"},
        {"r4\0."s, "r4\0."s, "a NUL between length number and dot"},
        {"L2\0r."s, "L2\0rr4"s, "a NUL after the length command"},
        {"L\0"
         "2r."s,
         "L\0"
         "2rr8"s,
         "a NUL is no digit of a length command"},
        {"\xffr.\x80", "\xffrr8\x80", "high bytes around the rest"},
        {"L\xb2r.", "L\xb2rr8", "0xb2 is no digit 2"},
        {"r\xae", "r\xae", "0xae is no dot"},
        {"\xf2.", "\xf2.", "0xf2 is no rest letter"},
        {"r4\xae", "r4\xae", "0xae after a length number"},
        {"L8\xacr.", "L8\xacrr16", "0xac is no comma"},
        {"\xcc"
         "2r.",
         "\xcc"
         "2rr8",
         "0xcc is no length letter"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotRest(c.input), c.expected) << c.trap;
}

// Dots are found many bytes at a time, by what the two bytes before each show;
// the same rests at every place in a long word, where a dot and the bytes
// before it fall anywhere in such a group, give the same result.
TEST(ConvertDotRest, JudgesEveryDotAnywhereInALongWord) {
    // The rows mix dots that the bytes right before them settle with dots that need a closer look,
    // such as one whose number was partly written by the dot before it.
    const Case cases[] = {
        {"r4.", "r4r8", "a digit after the rest letter"},
        {"r16.", "r16r32", "two digits after the rest letter"},
        {"r.", "rr8", "the rest letter right before the dot"},
        {"r4..", "r4r8r16", "the second dot after the first one's rest"},
        {"L3r.4.", "L3rr64r128", "a digit, then the dot just rewritten"},
        {"r.6.", "rr86.", "a digit after a rewritten dot, but no rule for 86"},
        {"c4.r8.", "c4.r8r16", "a dotted note, then a dotted rest"},
        {"c16.", "c16.", "two digits after a note"},
        {"r14.", "r14.", "no rule for 14"},
        {"r4\xff.", "r4\xff.", "a high byte before the dot"},
        {"c.d4.e16.", "c.d4.e16.", "dotted notes only"},
    };
    // The letter c is no rest, length command, comma or dot, so the padding changes neither the
    // default length nor any rest. It goes behind the row as well, so that the row's dots are
    // never in the last bytes of the text.
    const std::string padding(70, 'c');
    for (const Case& c : cases) {
        // Starting at 0 to 64 puts the row at every offset within a group of up to 64 bytes, and
        // across the border between two of them.
        for (std::size_t before = 0; before <= 64; ++before) {
            const std::string head = padding.substr(0, before);
            EXPECT_EQ(mmlconv::convertDotRest(head + c.input + padding), head + c.expected + padding)
                << c.trap << ", after " << before << " bytes";
        }
    }
}

}  // namespace
