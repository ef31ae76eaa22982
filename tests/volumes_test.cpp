/*
 * Checks convertVolume from the outside, by comparing whole texts with tables of input, expected
 * output and the trap each row sets. The first test runs the rows of the conversion table behind
 * commands that fit no row; the next two take upper-case and lower-case commands apart, because
 * the same digits can come out differently by case. The remaining tests cover commands that stay
 * as they stand, a long text, mixed texts and bytes outside ASCII. The tests share no state, so
 * each can be run alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"
#include "passes/passes.hpp"

namespace {

using namespace std::string_literals;

using mmlconv::testing::Case;
using mmlconv::testing::expectEachRow;

// convertVolume rescales small-scale volume commands (V1 to V15) to the wide scale. Stage one
// rewrites "V" commands into lower-case forms; stage two rewrites every "v" command back into
// upper case. A command that fits no row of the table stays as it stands, and its stage goes on.

// Every row of the table, after a command of each case that fits none: nothing that stands before
// a command changes what it becomes.
TEST(ConvertVolume, RewritesEveryRowAfterACommandThatFitsNone) {
    // The longest match decides, and digits it does not use are copied behind the result. V155
    // matches 15, which becomes 120, and the last 5 follows: V1205. V16 matches no two-digit row,
    // so the 1 alone becomes 30 and the 6 follows: V306.
    const Case rows[] = {
        {"V100", "V100", "row 1: 10 and a digit, only the letter changes"},
        {"V129", "V129", "row 1: 12 and a digit"},
        {"V1005", "V1005", "row 1: the digits after the third stay"},
        {"V10", "V100", "row 2: 10 at the end of the text"},
        {"V11c", "V100c", "row 2: 11 before a letter"},
        {"V12", "V100", "row 2: 12"},
        {"V13", "V120", "row 3: 13"},
        {"V15", "V120", "row 3: 15"},
        {"V155", "V1205", "row 3: the third digit stays behind"},
        {"V1", "V30", "row 4: 1 at the end of the text"},
        {"V1c", "V30c", "row 4: 1 before a letter"},
        {"V16", "V306", "row 4: the second digit stays behind"},
        {"V160", "V3060", "row 4: both digits stay behind"},
        {"V20", "V300", "no row 5 in stage one: 2 and the 0 behind it"},
        {"v20", "V20", "row 5 in stage two: only the letter changes"},
        {"V90", "V900", "no row 5 in stage one: 9"},
        {"v90", "V90", "row 5: 9"},
        {"V2", "V30", "row 6: 2"},
        {"V3", "V30", "row 6: 3"},
        {"V25", "V305", "row 6: the second digit stays behind"},
        {"V4", "V40", "row 7"},
        {"V5", "V50", "row 8"},
        {"V6", "V60", "row 9"},
        {"V7", "V70", "row 10"},
        {"V8", "V80", "row 11"},
        {"V9", "V90", "row 12"},
        {"V5V10V8", "V50V100V80", "several commands"},
    };
    // Each prefix must come out unchanged and must not use up the row's own letter: "V" before
    // "V5" gives "VV5", where the first V has no digit and the second still becomes V50.
    for (const char* before : {"V0", "v0", "V", "v", "Vc", "vc", "V0v0"}) {
        for (const Case& row : rows) {
            EXPECT_EQ(mmlconv::convertVolume(before + row.input), before + row.expected)
                << row.trap << ", after " << before;
        }
    }
}

// An upper-case command goes through both stages. V3 leaves stage one as v30, and stage two must
// then change only the letter; were the 3 mapped again, the result would be V300. Values already
// on the wide scale are not recognised below 100: V20 becomes V300, since stage one maps the 2 and
// leaves the 0.
TEST(ConvertVolume, RescalesUpperCaseCommands) {
    const Case cases[] = {
        {"V1", "V30", "1 at the end of the text"},
        {"V1c", "V30c", "1 before a letter"},
        {"V2", "V30", "2"},
        {"V3", "V30", "3"},
        {"V4", "V40", "4"},
        {"V5", "V50", "5"},
        {"V6", "V60", "6"},
        {"V7", "V70", "7"},
        {"V8", "V80", "8"},
        {"V9", "V90", "9"},
        {"V10", "V100", "10"},
        {"V11", "V100", "11"},
        {"V12", "V100", "12"},
        {"V10c", "V100c", "10 before a letter"},
        {"V13", "V120", "13"},
        {"V14", "V120", "14"},
        {"V15", "V120", "15"},
        {"V16", "V306", "16: the 1 is mapped, the 6 stays"},
        {"V19", "V309", "19"},
        {"V100", "V100", "100 passes"},
        {"V101", "V101", "101 passes"},
        {"V129", "V129", "129 passes"},
        {"V1000", "V1000", "a longer value beginning with 100 passes"},
        {"V130", "V1200", "13 mapped, the 0 stays"},
        {"V155", "V1205", "15 mapped, the 5 stays"},
        {"V159", "V1209", "15 mapped, the 9 stays"},
        {"V160", "V3060", "the 1 mapped, the 60 stays"},
        {"V199", "V3099", "the 1 mapped, the 99 stays"},
        {"V20", "V300", "the 2 mapped, the 0 stays"},
        {"V25", "V305", "the 2 mapped, the 5 stays"},
        {"V90", "V900", "the 9 mapped, the 0 stays"},
        {"V99", "V909", "the 9 mapped, the 9 stays"},
        {"V200", "V3000", "three digits"},
        {"V400", "V4000", "three digits from 4"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertVolume(c.input), c.expected) << c.trap;
}

// A lower-case command meets only stage two, where a digit from 2 to 9 with a 0 behind it keeps
// its digits. So v20 gives V20 while V20 gives V300, and v205 passes but v210 has no 0 after the 2
// and becomes V3010.
TEST(ConvertVolume, RescalesLowerCaseCommands) {
    const Case cases[] = {
        {"v1", "V30", "1"},
        {"v2", "V30", "2 without a 0 behind it"},
        {"v5", "V50", "5"},
        {"v9", "V90", "9"},
        {"v12", "V100", "12"},
        {"v10c", "V100c", "10 before a letter"},
        {"v13", "V120", "13"},
        {"v16", "V306", "16"},
        {"v100", "V100", "100: only the letter changes"},
        {"v129", "V129", "129: only the letter changes"},
        {"v130", "V1200", "130"},
        {"v160", "V3060", "160"},
        {"v20", "V20", "row 5: only the letter changes"},
        {"v30", "V30", "row 5: 30"},
        {"v90", "V90", "row 5: 90"},
        {"v205", "V205", "row 5: a 0 after the first digit"},
        {"v21", "V301", "no 0 after the first digit: mapped"},
        {"v45", "V405", "4 mapped, the 5 stays"},
        {"v99", "V909", "9 mapped, the 9 stays"},
        {"v210", "V3010", "2 mapped, the 10 stays"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertVolume(c.input), c.expected) << c.trap;
}

// A command that fits no row (a 0, a byte that is no digit, or nothing after the letter) stays as
// it stands, and every command of that letter after it is still rewritten.
TEST(ConvertVolume, LeavesACommandThatFitsNoRowAndGoesOn) {
    // A command that stays also keeps its case: v0 is not raised to V0, and V0 is not left in
    // lower case by stage one. Rows with several commands show that the one left alone ends
    // neither stage, as in "v5v0v5", where both v5 become V50.
    const Case cases[] = {
        {"V0", "V0", "V0 stays"},
        {"v0", "v0", "v0 stays"},
        {"V", "V", "V at the end of the text"},
        {"v", "v", "v at the end of the text"},
        {"Vc", "Vc", "V before a letter"},
        {"vc", "vc", "v before a letter"},
        {"cV", "cV", "a V at the end after other text"},
        {"V05", "V05", "a 0 first: the digit after it stays"},
        {"V8dV0cV5", "V80dV0cV50", "the V5 after the V0 is rewritten"},
        {"V0cV8d", "V0cV80d", "V0 first"},
        {"V5V", "V50V", "a V at the end after a rewritten one"},
        {"VcV5", "VcV50", "the V5 after a V with no digit"},
        {"VV5", "VV50", "a V right before another"},
        {"Vv5", "VV50", "an upper-case command that fits none before a lower-case one"},
        {"vV5", "vV50", "a lower-case one before an upper-case one"},
        {"V0,L4O4V100v5", "V0,L4O4V100V50", "across tracks"},
        {"V0V5v5", "V0V50V50", "both cases after the V0"},
        {"v0cV8d", "v0cV80d", "v0 before a form that stage one writes"},
        {"v0c,L4O4V100v8d", "v0c,L4O4V100V80d", "a v0 in one track leaves the next track's volumes alone"},
        {"vc,L4O4V100d", "vc,L4O4V100d", "the track defaults' V100 stays upper case"},
        {"v5v0v5", "V50v0V50", "the v5 on both sides of a v0"},
        {"V5v0V5", "V50v0V50", "a v0 between two V5"},
        {"V5V0V5v0", "V50V0V50v0", "one of each case"},
    };
    expectEachRow(mmlconv::convertVolume, cases);
}

// A long text with commands that fit no row near its start: every command after them is rewritten.
TEST(ConvertVolume, GoesOnThroughALongTextAfterCommandsThatFitNoRow) {
    // The opening v is followed by the c of the first piece, so it has no digit and stays. Each
    // piece grows by one byte, "cV8" to "cV80" and "dv12" to "dV100", so the result ends up 5000
    // bytes longer than the text.
    std::string text = "V0v0Vv", expected = "V0v0Vv";
    for (int i = 0; i < 5000; ++i) {
        text += i % 2 == 0 ? "cV8" : "dv12";
        expected += i % 2 == 0 ? "cV80" : "dV100";
    }
    // Compared as a truth value so that a failure does not print both long texts.
    EXPECT_TRUE(mmlconv::convertVolume(text) == expected);
}

// Commands standing side by side end where the next letter begins: in "V1V1" the first 1 is
// followed by a V, the second by nothing, and both become 30. The V100 of the track defaults has
// three digits and passes unchanged.
TEST(ConvertVolume, RewritesEveryCommandOfAText) {
    const Case cases[] = {
        {"", "", "empty text"},
        {"cde", "cde", "no volume command"},
        {"4c", "4c", "a leading digit changes nothing"},
        {"4cV8", "4cV80", "a leading digit before a command"},
        {"c,L4O4V100d", "c,L4O4V100d", "the track default state's volume passes"},
        {"o4V8cdv12e,L4O4V100V3f", "o4V80cdV100e,L4O4V100V30f", "commands of both cases"},
        {"V5V5V5", "V50V50V50", "the same command three times"},
        {"v5V5", "V50V50", "lower case then upper case"},
        {"V1V1", "V30V30", "V1 before a V and at the end of the text"},
        {"cdeV12fV3g", "cdeV100fV30g", "commands between notes"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertVolume(c.input), c.expected) << c.trap;
}

TEST(ConvertVolume, TreatsEveryByteAsData) {
    // The `s` suffix keeps the bytes from a NUL on, which a plain literal would lose. Literals are
    // split where the next character would otherwise join the escape: "\05" is one octal byte, and
    // "\xd65" one hex escape. The bytes 0xb5, 0xb0, 0xd6 and 0xf6 are '5', '0', 'V' and 'v' with
    // the high bit set, so a comparison that ignored that bit would take them for commands or
    // digits.
    const Case cases[] = {
        {"V5\0"s, "V50\0"s, "a NUL after the command"},
        {"\0V5"s, "\0V50"s, "a NUL before the command"},
        {"V\0"
         "5"s,
         "V\0"
         "5"s,
         "a NUL after the letter is no digit: the command fits no row"},
        {"V1\0"s, "V30\0"s, "a NUL as the second character: 1 is mapped"},
        {"V10\0"s, "V100\0"s, "a NUL as the third character is no digit"},
        {"V10\0"
         "5"s,
         "V100\0"
         "5"s,
         "the digit after the NUL stays behind"},
        {"V\xb5V5", "V\xb5V50", "0xb5 is no digit: that command fits no row, the next does"},
        {"V1\xb0", "V30\xb0", "0xb0 is no 0: 1 is mapped"},
        {"V10\xb5", "V100\xb5", "0xb5 is no third digit"},
        {"v2\xb0", "V30\xb0", "0xb0 is no 0 for row 5"},
        {"\xd6"
         "5\xf6"
         "5",
         "\xd6"
         "5\xf6"
         "5",
         "0xd6 and 0xf6 are no volume letters"},
        {"\xffV8\x80", "\xffV80\x80", "high bytes around a command"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertVolume(c.input), c.expected) << c.trap;
}

}  // namespace
