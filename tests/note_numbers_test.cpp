/*
 * Table-driven tests that pin down how note-number commands such as n60 are rewritten into
 * octave-and-letter text. They first check currentOctave alone, which scans a text up to a limit
 * and returns the octave as a command like "O4", then convertNote, whose output ends each
 * rewritten note with just such a command. The second half therefore leans on the first: when both
 * halves fail, start with the octave rows. Each test runs its rows in one loop and prints the
 * row's trap text on a mismatch, and the rows share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "cases.hpp"
#include "passes/passes.hpp"

namespace {

using namespace std::string_literals;

constexpr std::int64_t kMinLimit = std::numeric_limits<std::int64_t>::min();
// The two ends of the signed 64-bit range catch limit arithmetic that would overflow, such as
// adding one to the limit before comparing it with the text size.
constexpr std::int64_t kMaxLimit = std::numeric_limits<std::int64_t>::max();

using mmlconv::testing::Case;

// One row for currentOctave. The text is a std::string rather than a pointer so that rows may hold
// NUL bytes, which a length-less C string would cut short.
struct OctaveCase {
    std::string text;
    // Counts bytes from the start of the text; the byte at this index is itself not visited as a
    // command. Signed, because negative limits are legal input here.
    std::int64_t limit;
    std::string expected;
    // Printed when the row fails, so it names the mistake the row is meant to catch. The rows
    // point it at string literals, which outlive the table.
    const char* trap;
};

// currentOctave: the octave in force just before a position. "O"/"o" takes the code of the
// one character after it minus the code of "0"; ">" and "<" count up and down; a comma resets to 4.

TEST(CurrentOctave, FollowsOctaveCommandsBeforeTheLimit) {
    // Visiting a command and reading its digit are separate steps. In "o5o6" with limit 2 only the
    // o at index 0 is visited, giving 5; with limit 3 the o at index 2 is visited as well, and its
    // 6 at index 3 is read although it lies at the limit. The character taken as a digit is not
    // skipped either: in "O>n10" the > first gives 62 - 48 = 14, then is visited itself and makes
    // 15.
    const OctaveCase cases[] = {
        {"n10", 0, "O4", "nothing visited: the start value"},
        {"cde", 3, "O4", "no octave command: still 4"},
        {"o5n60", 2, "O5", "lower-case o"},
        {"O3n60", 2, "O3", "upper-case O"},
        {"o5n60", 1, "O5", "the digit after the letter is read even at the limit"},
        {"o5o6", 2, "O5", "a command whose letter is at the limit does not count"},
        {"o5o6", 3, "O6", "the later command wins, its digit read at the limit"},
        {"o5cdo6e", 7, "O6", "the last command before the limit decides"},
        {"oo5", 3, "O5", "the character after the letter is visited in its own turn"},
        {"O10", 3, "O1", "only one character is read: O10 is octave 1"},
        {"O-1", 3, "O-3", "the minus sign is read as a digit: 45 - 48"},
        {"On10", 1, "O62", "a letter after O gives its code minus 48"},
        {"ON10", 1, "O30", "upper-case N: 78 - 48"},
        {"O>n10", 2, "O15", "O> sets 14 and the > then raises it"},
        {"o5L8r", 5, "O5", "other commands change nothing"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row instead
    // of stopping at the first.
    for (const OctaveCase& c : cases) {
        EXPECT_EQ(mmlconv::currentOctave(c.text, c.limit), c.expected) << c.trap;
    }
}

// The octave is a plain integer with no clamping. A clamp at 9 would already break "o7>>>", which
// must give 10, and a clamp at 0 would break "o0<". The long rows start from 4, so 200 raises give
// 204 and 100 lowerings give -96, which also rules out writing the number as a single character.
TEST(CurrentOctave, CountsRaisesAndLowersWithoutBounds) {
    const OctaveCase cases[] = {
        {">", 1, "O5", "a raise from the start value"},
        {"<", 1, "O3", "a lowering from the start value"},
        {"o7>>>n10", 5, "O10", "above 9, written with two digits"},
        {"o9>>", 4, "O11", "keeps counting past 9"},
        {"o0<n10", 3, "O-1", "below 0, written with a minus sign"},
        {"o0<<<", 5, "O-3", "keeps counting below 0"},
        {"o5><<>", 6, "O5", "raises and lowerings cancel"},
        {std::string(200, '>'), 200, "O204", "three digits"},
        {std::string(100, '<'), 100, "O-96", "a minus sign with two digits"},
    };
    for (const OctaveCase& c : cases) {
        EXPECT_EQ(mmlconv::currentOctave(c.text, c.limit), c.expected) << c.trap;
    }
}

// A comma starts a new track, so nothing set or counted before it may leak across. In "o7>,>" the
// octave climbs to 8, falls back to 4 at the comma and ends at 5.
TEST(CurrentOctave, ResetsToFourAtEveryComma) {
    const OctaveCase cases[] = {
        {"o2,n10", 3, "O4", "the comma resets a set octave"},
        {"o2,n10", 2, "O2", "a comma at the limit does not count yet"},
        {"o7>,>", 5, "O5", "counting goes on from 4 after the comma"},
        {">>>,", 4, "O4", "the comma drops earlier raises"},
        {"o1,o2", 5, "O2", "a command after the comma wins"},
        {"o6c,L4O4V100n60", 12, "O4", "the track default state after the comma"},
    };
    for (const OctaveCase& c : cases) {
        EXPECT_EQ(mmlconv::currentOctave(c.text, c.limit), c.expected) << c.trap;
    }
}

// The scan has to stop at the smaller of the limit and the text size. Negative limits matter
// because comparing one with an unsigned size would turn -1 into a huge number: "o5>" would then
// be read to its end and give O6 instead of O4.
TEST(CurrentOctave, ReadsOnlyInsideTheText) {
    const OctaveCase cases[] = {
        {"o5>", 0, "O4", "limit 0"},
        {"o5>", -1, "O4", "a negative limit visits nothing"},
        {"o5>", kMinLimit, "O4", "the most negative limit"},
        {"o5>", 3, "O6", "limit at the end of the text"},
        {"o5>", 4, "O6", "a limit one past the end: as at the end"},
        {"o5>", 1000, "O6", "a limit far past the end: as at the end"},
        {"o5>", kMaxLimit, "O6", "the largest limit: as at the end"},
        {"o2,", 10, "O4", "a comma at the end, limit past it"},
        {"", 0, "O4", "empty text"},
        {"", 1, "O4", "empty text, limit past the end"},
        {"", kMaxLimit, "O4", "empty text, the largest limit"},
    };
    for (const OctaveCase& c : cases) {
        EXPECT_EQ(mmlconv::currentOctave(c.text, c.limit), c.expected) << c.trap;
    }
}

// Whether plain char is signed depends on the platform, so these rows fix the signed reading: 0xff
// after O gives -1 - 48 = -49, where an unsigned reading would give 255 - 48 = 207. Bytes such as
// 0xbe are a command character with the top bit set (0x3e is ">"), which catches code that masks
// to seven bits. The last row's literal is split because a hex escape swallows following hex
// digits, so "\xcf5" would be a single escape.
TEST(CurrentOctave, ReadsCodesAsSigned8BitValues) {
    const OctaveCase cases[] = {
        {"O\xff", 1, "O-49", "0xff counts as -1"},
        {"O\x80", 1, "O-176", "0x80 counts as -128"},
        {"o\x7f", 1, "O79", "0x7f is the largest positive code"},
        {"o\xb5", 1, "O-123", "0xb5 is no digit 5: -75 - 48"},
        {"O\0"s, 1, "O-48", "a NUL after the letter: 0 - 48"},
        {"\0o3\0>>"s, 6, "O5", "NUL bytes elsewhere change nothing"},
        {"\xbe\xbc", 2, "O4", "0xbe and 0xbc are no > or <"},
        {"o7\xac", 3, "O7", "0xac is no comma"},
        {"\xcf"
         "5\xef"
         "6",
         4, "O4", "0xcf and 0xef are no octave letters"},
    };
    for (const OctaveCase& c : cases) {
        EXPECT_EQ(mmlconv::currentOctave(c.text, c.limit), c.expected) << c.trap;
    }
}

// convertNote: "n" or "N" and a note number from 10 to 88 become the note's octave, its letter
// and the octave in force there, so that the notes after it keep their octave.

TEST(ConvertNote, WritesOctaveLetterAndTheOctaveInForce) {
    // The number splits by twelve: 60 / 12 = 5 with remainder 0 gives O5 and C, while 88 / 12 = 7
    // with remainder 4 gives O7 and E. The trailing command comes from the octave in force before
    // the note, here the start value 4.
    const Case cases[] = {
        {"", "", "empty text"},
        {"cde", "cde", "no note number: unchanged"},
        {"n60", "O5CO4", "lowest note of octave 5, octave 4 restored"},
        {"N60", "O5CO4", "upper-case N gives the same"},
        {"n10", "O0A+O4", "the lowest number"},
        {"N88", "O7EO4", "the highest number"},
        {"cn60d", "cO5CO4d", "the notes around it stay"},
        {"n60n61", "O5CO4O5C+O4", "each command once"},
        {"n60n60", "O5CO4O5CO4", "the same number twice"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// A tie right after a note number stays right after its note: the restoring
// octave command follows the "&", where a player reads it as part of the tie.
TEST(ConvertNote, KeepsATieAfterTheNoteNumber) {
    // Only an "&" directly behind the second digit moves. For "n48&c" the output is the note, then
    // the tie, then the octave: O4C, &, O4. Any byte in between, be it a dot, a space or a third
    // digit, leaves the tie where it was, after the restored octave.
    const Case cases[] = {
        {"n48&c", "O4C&O4c", "the restoring octave after the tie"},
        {"o5n60&c", "o5O5C&O5c", "with the octave in force restored"},
        {"n48& c", "O4C&O4 c", "layout after the tie stays after the octave"},
        {"n48&n50", "O4C&O4O4DO4", "a tie to another note number"},
        {"o9>n48&c", "o9>O4C&O10c", "an octave outside 0-9 is restored as it stands"},
        {"n48.&c", "O4CO4.&c", "a dot between: the tie is not right after the command"},
        {"n48 &c", "O4CO4 &c", "layout between: no tie moved"},
        {"n480&c", "O4CO40&c", "a third digit between: no tie moved"},
        {"n48&&c", "O4C&O4&c", "only the first tie moves"},
        {"N88&", "O7E&O4", "a tie at the end of the text"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// One octave is walked through its twelve remainders, 72 to 83, then the edges of the other
// octaves, where an off-by-one in the division would show: 59 must still be B of octave 4, and 60
// begins octave 5.
TEST(ConvertNote, MapsTheNumberToOctaveAndLetter) {
    const Case cases[] = {
        {"n72", "O6CO4", "pitch class 0"},
        {"n73", "O6C+O4", "pitch class 1: a sharp"},
        {"n74", "O6DO4", "pitch class 2"},
        {"n75", "O6D+O4", "pitch class 3"},
        {"n76", "O6EO4", "pitch class 4"},
        {"n77", "O6FO4", "pitch class 5: no E+"},
        {"n78", "O6F+O4", "pitch class 6"},
        {"n79", "O6GO4", "pitch class 7"},
        {"n80", "O6G+O4", "pitch class 8"},
        {"n81", "O6AO4", "pitch class 9"},
        {"n82", "O6A+O4", "pitch class 10"},
        {"n83", "O6BO4", "pitch class 11: no B+"},
        {"n11", "O0BO4", "last note of octave 0"},
        {"n12", "O1CO4", "first note of octave 1"},
        {"n21", "O1AO4", "A of octave 1"},
        {"n23", "O1BO4", "last note of octave 1"},
        {"n24", "O2CO4", "first note of octave 2"},
        {"n35", "O2BO4", "last note of octave 2"},
        {"n36", "O3CO4", "first note of octave 3"},
        {"n47", "O3BO4", "last note of octave 3"},
        {"n48", "O4CO4", "first note of octave 4"},
        {"n59", "O4BO4", "last note of octave 4"},
        {"n71", "O5BO4", "last note of octave 5"},
        {"n84", "O7CO4", "first note of octave 7"},
        {"n87", "O7D+O4", "one below the top"},
        {"N12", "O1CO4", "upper-case N, octave 1"},
        {"N47", "O3BO4", "upper-case N, pitch class 11"},
        {"N73", "O6C+O4", "upper-case N, a sharp"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// Numbers outside 10 to 88 must come back byte for byte, with no octave text added. A lone digit
// is not enough to form a command, so n5 stays even though 5 would be a valid count of semitones.
TEST(ConvertNote, LeavesOtherNumbersAlone) {
    const Case cases[] = {
        {"n09", "n09", "just below the range"},
        {"n89", "n89", "just above the range"},
        {"N09", "N09", "upper-case, below the range"},
        {"N89", "N89", "upper-case, above the range"},
        {"n00", "n00", "zero"},
        {"n99", "n99", "the largest two digits"},
        {"n5", "n5", "one digit only"},
        {"n", "n", "the letter alone"},
        {"N9", "N9", "upper-case with one digit"},
        {"n6c0", "n6c0", "a letter between the digits"},
        {"n-10", "n-10", "a sign is no digit"},
        {"m60", "m60", "another letter"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// Matching takes exactly two digits and does not look at what follows. The leftover digit ends up
// against the restored octave: "n100" becomes O0A+O4 followed by 0. Since an octave command reads
// one character, that O40 still counts as octave 4.
TEST(ConvertNote, ReadsTwoDigitsAndLeavesTheRest) {
    const Case cases[] = {
        {"n100", "O0A+O40", "n10, the 0 stays behind the octave text"},
        {"n123", "O1CO43", "n12, the 3 stays behind the octave text"},
        {"N885", "O7EO45", "upper-case N88 and a 5"},
        {"n6060", "O5CO460", "two more digits stay"},
        {"n6n60", "n6O5CO4", "a one-digit command before a full one"},
        {"nn10", "nO0A+O4", "a lone n before the command"},
        {"n1n10", "n1O0A+O4", "the lone n1 stays"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// The octave is looked up in the text as rewritten so far. In "o5>n10<n20" the first note restores
// O6, and the < after it lowers that to 5, which is what the second note restores.
TEST(ConvertNote, RestoresTheOctaveInForce) {
    const Case cases[] = {
        {"o5n60", "o5O5CO5", "a lower-case octave command before"},
        {"O3n60", "O3O5CO3", "an upper-case octave command before"},
        {">n60", ">O5CO5", "a raise before"},
        {"<<n60", "<<O5CO2", "two lowerings before"},
        {"o5>n10<n20", "o5>O0A+O6<O1G+O5", "the inserted octave commands count for later ones"},
        {"o7c,n60", "o7c,O5CO4", "the comma resets to 4"},
        {"o3,>n60", "o3,>O5CO5", "counting goes on from 4 after the comma"},
        {"o6c,L4O4V100n60", "o6c,L4O4V100O5CO4", "the track default state"},
        {"oo5n60", "oo5O5CO5", "the second o takes the 5"},
        {"On10", "OO0A+O62", "the O takes the n as its digit"},
        {"ON10", "OO0A+O30", "the O takes the N as its digit"},
        {"n60o2", "O5CO4o2", "a command after the note number does not count"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// The octave text reads back as the same octave only between 0 and 9, so from there on the order
// of the rewrites shows: all n rows from 10 to 88 come before all N rows, and a row is applied at
// its first occurrence even where a later row stands further left.
TEST(ConvertNote, FollowsTheOrderOfTheNoteNumberTable) {
    // Changing the order of the rewrites, for example to a single left-to-right pass, changes
    // these results. In "o7>>>n10n11" the n10 sees 7 + 3 = 10 and writes O10; n11 then reads that
    // as O1 and restores 1. In "o9>n20n10" the n10 goes first although it stands on the right, so
    // both see 10.
    const Case cases[] = {
        {"N10n10", "O0A+O4O0A+O4", "the n10 is expanded first"},
        {"o9>N10n10", "o9>O0A+O10O0A+O10", "n10 first with octave 10; N10 first would read O10 back as 1"},
        {"o7>>>n10n11", "o7>>>O0A+O10O0BO1", "n11 comes second and reads O10 as octave 1"},
        {"o9>n61n60", "o9>O5C+O10O5CO10", "n60 comes first, so both see octave 10"},
        {"o9>n20n10", "o9>O1G+O10O0A+O10", "the lower number on the right comes first"},
        {"o0<n10n11", "o0<O0A+O-1O0BO-3", "n11 reads the inserted O-1 as octave -3"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// The restored octave is written as counted, without a range check, so a sign or several digits
// may appear in the output. The player-facing text can thus hold octaves that currentOctave would
// itself read back differently.
TEST(ConvertNote, WritesOctavesOutsideZeroToNine) {
    const Case cases[] = {
        {"o0<n10", "o0<O0A+O-1", "octave -1"},
        {">>>>>>n60", ">>>>>>O5CO10", "octave 10"},
        {"O10n60", "O10O5CO1", "O10 sets octave 1"},
        {"O-1n60", "O-1O5CO-3", "O-1 sets octave -3"},
        {"O>n60", "O>O5CO15", "O> sets 14, raised to 15"},
        {std::string(200, '>') + "n60", std::string(200, '>') + "O5CO204", "three digits"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

// The s suffix keeps NUL bytes inside the strings; without it the conversion from a C string would
// end at the first one. The "n6\0" literal is split from its "0" because "\00" would be read as
// one octal escape and the digit would vanish.
TEST(ConvertNote, TreatsEveryByteAsData) {
    const Case cases[] = {
        {"O\xffn10", "O\xffO0A+O-49", "0xff after O counts as -1: -1 - 48"},
        {"O\x80n10", "O\x80O0A+O-176", "0x80 after O counts as -128"},
        {"o\x7fn10", "o\x7fO0A+O79", "0x7f after o counts as 127"},
        {"o\0n60"s, "o\0O5CO-48"s, "a NUL after o: 0 - 48"},
        {"n60\0"s, "O5CO4\0"s, "a NUL after the command stays"},
        {"\0n60"s, "\0O5CO4"s, "a NUL before the command stays"},
        {"n6\0"
         "0"s,
         "n6\0"
         "0"s,
         "a NUL between the digits: no command"},
        {"\xffn60\x80", "\xffO5CO4\x80", "high bytes around the command stay"},
        {"n\xb6\xb0", "n\xb6\xb0", "0xb6 and 0xb0 are no digits"},
        {"\xee"
         "60\xce"
         "60",
         "\xee"
         "60\xce"
         "60",
         "0xee and 0xce are no n or N"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertNote(c.input), c.expected) << c.trap;
}

}  // namespace
