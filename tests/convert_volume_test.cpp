/*
 * Runs tables of short texts through mmlconv::convertVolume and compares the whole result byte for
 * byte, so text that must stay is checked along with the commands that change. The first table
 * reads what stage one wrote by keeping stage two from running. The next two take upper-case and
 * lower-case commands through both stages, where the same number can end differently. The rest
 * cover where a stage gives up, several commands in one text, and bytes that are no ASCII. The row
 * numbers in the messages name the patterns in the order they are tried, longer numbers before
 * shorter ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "passes/passes.hpp"

namespace {

using namespace std::string_literals;

// One row of a table. Both texts are std::string because some rows hold NUL bytes, which a plain C
// string would take as its end.
struct Case {
    std::string input;
    std::string expected;
    // Printed when the row fails, as the rows carry no other label; it names the detail that the
    // row would catch.
    const char* trap;
};

// convertVolume rescales small-scale volume commands (V1 to V15) to the wide scale. Stage one
// rewrites "V" commands into lower-case forms; stage two rewrites every "v" command back into
// upper case. A leading "v0" stops stage two at once, so what stage one wrote stays visible.
TEST(ConvertVolume, StageOneWritesLowerCaseForms) {
    // The order of the rows decides each result. V129 fits row 1 and keeps its digits, V12 has no
    // third digit and falls to row 2, and V16 fits none of 10 to 15, so row 4 maps the 1 alone to
    // 30 and the 6 stays behind it: v306. The leading v0 is in the expected text too, since
    // neither stage changes it.
    const Case cases[] = {
        {"v0V100", "v0v100", "row 1: 10 and a digit, only the letter changes"},
        {"v0V129", "v0v129", "row 1: 12 and a digit"},
        {"v0V1005", "v0v1005", "row 1: the digits after the third stay"},
        {"v0V10", "v0v100", "row 2: 10 at the end of the text"},
        {"v0V11c", "v0v100c", "row 2: 11 before a letter"},
        {"v0V12", "v0v100", "row 2: 12"},
        {"v0V13", "v0v120", "row 3: 13"},
        {"v0V15", "v0v120", "row 3: 15"},
        {"v0V155", "v0v1205", "row 3: the third digit stays behind"},
        {"v0V1", "v0v30", "row 4: 1 at the end of the text"},
        {"v0V1c", "v0v30c", "row 4: 1 before a letter"},
        {"v0V16", "v0v306", "row 4: the second digit stays behind"},
        {"v0V160", "v0v3060", "row 4: both digits stay behind"},
        {"v0V20", "v0v300", "no row 5 in stage one: 2 and the 0 behind it"},
        {"v0V50", "v0v500", "no row 5 in stage one: 5"},
        {"v0V90", "v0v900", "no row 5 in stage one: 9"},
        {"v0V2", "v0v30", "row 6: 2"},
        {"v0V3", "v0v30", "row 6: 3"},
        {"v0V25", "v0v305", "row 6: the second digit stays behind"},
        {"v0V4", "v0v40", "row 7"},
        {"v0V5", "v0v50", "row 8"},
        {"v0V6", "v0v60", "row 9"},
        {"v0V7", "v0v70", "row 10"},
        {"v0V8", "v0v80", "row 11"},
        {"v0V9", "v0v90", "row 12"},
        {"v0V5V10V8", "v0v50v100v80", "every upper-case command"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row.
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertVolume(c.input), c.expected) << c.trap;
}

TEST(ConvertVolume, RescalesUpperCaseCommands) {
    // Stage two must not scale a second time what stage one wrote. V13 becomes v120, which row 1
    // takes as 12 and a digit, so only the letter changes; V5 becomes v50, which row 5 takes as a
    // digit and a 0. Digits left behind do not disturb this: V130 becomes v1200 and then V1200,
    // and V20 becomes v300 and then V300.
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

TEST(ConvertVolume, RescalesLowerCaseCommands) {
    // These commands meet stage two alone, so row 5 sees the digits as they were written. That is
    // why v20 gives V20 while V20 gives V300. Row 5 looks only at the digit after the first: v205
    // passes whole, but v210 has a 1 there, so the 2 is mapped to 30 and the 10 stays, giving
    // V3010.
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

// A command that fits no row (a 0, a character that is no digit, or nothing after the letter)
// ends the stage of its letter; every command of that letter after it stays as it stood.
TEST(ConvertVolume, EachStageEndsAtItsFirstStopper) {
    // The two stages stop independently, because each looks for its own letter. In V5V0V5v0 stage
    // one writes v50 and ends at V0, leaving the second V5; stage two turns v50 into V50, passes
    // over the upper-case letters and ends at v0.
    const Case cases[] = {
        {"V0", "V0", "V0 stays"},
        {"v0", "v0", "v0 stays"},
        {"V", "V", "V at the end of the text"},
        {"v", "v", "v at the end of the text"},
        {"Vc", "Vc", "V before a letter"},
        {"vc", "vc", "v before a letter"},
        {"cV", "cV", "a V at the end after other text"},
        {"V8dV0cV5", "V80dV0cV5", "commands before V0 are rewritten, the V5 after it stays"},
        {"V0cV8d", "V0cV8d", "V0 first: nothing is rewritten"},
        {"V5V", "V50V", "a V at the end stays after a rewritten one"},
        {"VcV5", "VcV5", "the V5 after the stopper stays"},
        {"Vv5", "VV50", "an upper-case stopper does not stop stage two"},
        {"V0,L4O4V100v5", "V0,L4O4V100V50", "stage two still rewrites v5"},
        {"V0V5v5", "V0V5V50", "the V5 stays, the v5 does not"},
        {"v0cV8d", "v0cv80d", "v0 ends stage two before the form stage one wrote"},
        {"vc,L4O4V100d", "vc,L4O4v100d", "the default state's volume stays in lower case"},
        {"v5v0v5", "V50v0v5", "the v5 before v0 is rewritten, the one after it is not"},
        {"V5v0V5", "V50v0v50", "stage one went past the v0; stage two stops there"},
        {"V5V0V5v0", "V50V0V5v0", "both stages stop, each at its own stopper"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertVolume(c.input), c.expected) << c.trap;
}

TEST(ConvertVolume, RewritesEveryCommandOfAText) {
    // In v5V5 stage one leaves v5 and writes v50, and stage two then maps the first and only
    // raises the letter of the second. Digits that follow no volume letter, as in 4c or L4O4,
    // stay.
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
    // The s suffix keeps the bytes after a NUL in the string. Some literals are split because an
    // escape would otherwise swallow the digit behind it: \05 is one octal escape, and \xd65 one
    // hexadecimal one. The high bytes are ASCII characters with the top bit set, 0xb5 for 5, 0xb0
    // for 0, 0xd6 for V and 0xf6 for v, so code that drops that bit or mixes up signed and
    // unsigned bytes would take them for commands.
    const Case cases[] = {
        {"V5\0"s, "V50\0"s, "a NUL after the command"},
        {"\0V5"s, "\0V50"s, "a NUL before the command"},
        {"V\0"
         "5"s,
         "V\0"
         "5"s,
         "a NUL after the letter is no digit: a stopper"},
        {"V1\0"s, "V30\0"s, "a NUL as the second character: 1 is mapped"},
        {"V10\0"s, "V100\0"s, "a NUL as the third character is no digit"},
        {"V10\0"
         "5"s,
         "V100\0"
         "5"s,
         "the digit after the NUL stays behind"},
        {"V\xb5V5", "V\xb5V5", "0xb5 is no digit: a stopper"},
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
