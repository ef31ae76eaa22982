/*
 * Table-driven tests for convertDotSlur, which rewrites dotted ties in MML text. Each test builds
 * an array of rows, each holding an input, the exact text expected back and a note on what the row
 * traps, and passes it to expectEachRow together with the function. The tables move from notes
 * with a written length to the default length, then to longer runs of dots, and end with input
 * that must come back unchanged, the numeric limit and raw bytes. The tests share no state, so a
 * row can be added to one table without touching the others.
 */
#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"
#include "passes/passes.hpp"

namespace {

using namespace std::string_literals;
using mmlconv::testing::Case;
using mmlconv::testing::expectEachRow;

// convertDotSlur: the dots of a note right before a tie "&" become tied notes of the same letter
// and accidental, each at twice the length number of the one before: c4.&d becomes c4&c8&d.

TEST(DottedTies, RepeatTheLetterAndAccidentalAtTwiceTheLength) {
    // The note in front of the dots keeps its text as written, and only the added note gets a
    // computed number. In c08.&d the 08 stays while its value 8 doubles to 16, so the result is
    // c08&c16&d.
    const Case cases[] = {
        {"c4.&d", "c4&c8&d", "a quarter note"},
        {"c8.&d", "c8&c16&d", "the doubled length has two digits"},
        {"C9.&D", "C9&C18&D", "an upper-case letter is repeated as it is"},
        {"c1.&d", "c1&c2&d", "a whole note"},
        {"c16.&d", "c16&c32&d", "two digits"},
        {"c99.&d", "c99&c198&d", "the doubled length has three digits"},
        {"c128.&d", "c128&c256&d", "any number of digits"},
        {"c08.&d", "c08&c16&d", "a leading zero is not repeated"},
        {"c0.&d", "c0&c0&d", "zero doubles to zero"},
        {"C+4.&D", "C+4&C+8&D", "a sharp is repeated"},
        {"c#4.&d", "c#4&c#8&d", "so is #"},
        {"C-4.&D", "C-4&C-8&D", "and a flat"},
        {"c+16.&d", "c+16&c+32&d", "an accidental and two digits"},
        {"l8c4.&d", "l8c4&c8&d", "a written length ignores the length command"},
        {"cd4.&e", "cd4&d8&e", "the letter nearest the dot is the note"},
        {"c4.&", "c4&c8&", "nothing after the tie"},
    };
    expectEachRow(mmlconv::convertDotSlur, cases);
}

// A note without a length number has the default length, as the dotted rests read it: the last
// length command with a digit, or 4 at the start and after every comma.
TEST(DottedTies, DoubleTheDefaultLengthForANoteWithoutLength) {
    // The note itself stays without a number; the default only feeds the added notes, so L8c.&d
    // gives L8c&c16&d. A length command is read differently from a note's own length: L128 counts
    // as 12 and yields c24, whereas c128. in the table above is read whole and yields c256.
    const Case cases[] = {
        {"c.&d", "c&c8&d", "no length letter anywhere: 4"},
        {"a.&b", "a&a8&b", "the first lower-case letter"},
        {"G.&a", "G&G8&a", "the last upper-case letter"},
        {"c+.&d", "c+&c+8&d", "an accidental without digits"},
        {"c#.&d", "c#&c#8&d", "# without digits"},
        {"L8c.&d", "L8c&c16&d", "a length letter at position 0 counts"},
        {"L16c.&d", "L16c&c32&d", "two digits"},
        {"L99c.&d", "L99c&c198&d", "the doubled length has three digits"},
        {"L05c.&d", "L05c&c10&d", "a leading zero"},
        {"L128c.&d", "L128c&c24&d", "two digits of the command are read: 12"},
        {"L0c.&d", "L0c&c0&d", "zero"},
        {"l16cL8d.&e", "l16cL8d&d16&e", "the later length command decides"},
        {"L8cl16d.&e", "L8cl16d&d32&e", "whatever its case"},
        {"Lc.&d", "Lc&c8&d", "a length letter without a digit sets nothing"},
        {"L8Lc.&d", "L8Lc&c16&d", "nor does a later one"},
        {"L-8c.&d", "L-8c&c8&d", "a sign is no digit"},
        {"L8c,e.&f", "L8c,e&e8&f", "a comma resets the length to 4"},
        {"L8c.&d,L4O4V100e.&f", "L8c&c16&d,L4O4V100e&e8&f", "the second track reads its own L4"},
        {"c.&dL8e.&f", "c&c8&dL8e&e16&f", "a length command after a tie counts for the next one"},
    };
    expectEachRow(mmlconv::convertDotSlur, cases);
}

TEST(DottedTies, WriteATiedNoteForEveryDot) {
    // Every dot doubles the number before it, so c4...&d counts 4, 8, 16, 32. Only a run of dots
    // that touches the & is rewritten: in c4.d.&e the first dot stays, and the second belongs to a
    // d of default length 4, which adds d8.
    const Case cases[] = {
        {"c4..&d", "c4&c8&c16&d", "two dots: 1/4 + 1/8 + 1/16"},
        {"c4...&d", "c4&c8&c16&c32&d", "three dots"},
        {"c4....&d", "c4&c8&c16&c32&c64&d", "four dots"},
        {"c..&d", "c&c8&c16&d", "two dots of the default length"},
        {"C+8..&D", "C+8&C+16&C+32&D", "the accidental on every tied note"},
        {"c16..&d", "c16&c32&c64&d", "two digits and two dots"},
        {"c4.&d8.&e", "c4&c8&d8&d16&e", "one run after another"},
        {"c.&d.&e", "c&c8&d&d8&e", "two of the default length"},
        {"c4.d.&e", "c4.d&d8&e", "a dot not before a tie stays"},
        {"c4.", "c4.", "no tie after the dot"},
        {"c4&d", "c4&d", "a tie without a dot"},
        {"c4.d&e", "c4.d&e", "dot and tie apart"},
        {"", "", "the empty text"},
    };
    expectEachRow(mmlconv::convertDotSlur, cases);
}

// A run of dots before a tie that follows anything but a note stays as it stands, and the dotted
// ties after it are still rewritten.
TEST(DottedTies, LeaveARunThatNoNoteStandsBefore) {
    // Many rows put a valid dotted tie after the rejected run, to show that the scan goes on
    // instead of giving up on the text. The accepted shape is one letter from a to g in either
    // case, at most one accidental, then digits, then the dots, with nothing in between. The rows
    // with h, H, the backquote and @ probe the bytes just outside those letter ranges.
    const Case cases[] = {
        {"O4.&c4.&d", "O4.&c4&c8&d", "after an octave command"},
        {"xO4.&c4.&d", "xO4.&c4&c8&d", "after an octave command, further in"},
        {".&c.&d", ".&c&c8&d", "at the start of the text"},
        {"4.&c.&d", "4.&c&c8&d", "after digits at the start"},
        {"+4.&c.&d", "+4.&c&c8&d", "after an accidental at the start"},
        {"r.&c", "r.&c", "after a rest letter"},
        {"cr.&d", "cr.&d", "the dot belongs to the rest, not to the note before it"},
        {"r4.&c.&d", "r4.&c&c8&d", "after a rest with a length"},
        {"c4.&r4.&d8.&e", "c4&c8&r4.&d8&d16&e", "a rest between two dotted ties"},
        {"h4.&c.&d", "h4.&c&c8&d", "h is no note letter"},
        {"H.&c.&d", "H.&c&c8&d", "H is no note letter"},
        {"`.&c.&d", "`.&c&c8&d", "the byte before a"},
        {"@.&c.&d", "@.&c&c8&d", "the byte before A"},
        {"c4+.&d", "c4+.&d", "an accidental after the digits"},
        {"c++4.&d", "c++4.&d", "two accidentals"},
        {"cx.&d", "cx.&d", "another byte between the letter and the dot"},
        {"cO4.&e", "cO4.&e", "an octave command between them"},
        {"c 4.&d", "c 4.&d", "a blank inside the note"},
        {"c4 .&d", "c4 .&d", "a blank before the dots"},
        {"c4..x.&d", "c4..x.&d", "dots that a byte separates are two runs"},
    };
    expectEachRow(mmlconv::convertDotSlur, cases);
}

// Lengths are computed in 64 bits: a run whose last tied note would not fit stays as it stands.
TEST(DottedTies, LeaveARunTooLongForItsLengths) {
    // The limit is that of a signed 64-bit number, 9223372036854775807. On c1 the last of n dots
    // needs 2 to the power n: 62 dots end at 4611686018427387904, which fits, while 63 would need
    // 9223372036854775808, one too many.
    const std::string dots62(62, '.'), dots63(63, '.');
    std::string tied62;
    // Starts at k = 1 because the written c1 is already 2 to the power 0, so the pieces run &c2,
    // &c4, &c8 and so on. The 64-bit operand is needed because shifting a plain int this far would
    // be undefined.
    for (int k = 1; k <= 62; ++k) tied62 += "&c" + std::to_string(std::uint64_t{1} << k);
    std::string zeros;
    // A hundred dots is well past the 62 that a whole note allows, which shows that the limit is
    // on the computed value and not on the number of dots.
    for (int k = 0; k < 100; ++k) zeros += "&c0";
    // A run that does not fit is left whole, never converted in part: the row with 63 dots keeps
    // them all, and only the later d4. becomes d4&d8.
    const Case cases[] = {
        {"c4611686018427387903.&d", "c4611686018427387903&c9223372036854775806&d", "the largest that doubles"},
        {"c4611686018427387904.&d", "c4611686018427387904.&d", "one more does not"},
        {"c99999999999999999999.&d", "c99999999999999999999.&d", "more digits than 64 bits hold"},
        {"c1" + dots62 + "&d", "c1" + tied62 + "&d", "62 dots on a whole note fit"},
        {"c1" + dots63 + "&d", "c1" + dots63 + "&d", "63 do not"},
        {"c0" + std::string(100, '.') + "&d", "c0" + zeros + "&d", "a length of 0 stays 0 however many dots"},
        {"c1" + dots63 + "&d4.&e", "c1" + dots63 + "&d4&d8&e", "and the next one is still rewritten"},
    };
    expectEachRow(mmlconv::convertDotSlur, cases);
}

TEST(DottedTies, TreatEveryByteAsData) {
    // Rows with a NUL need the s suffix, since a string built from a plain literal would end at
    // the first NUL. Most high bytes here are a meaningful character with the top bit set, such as
    // 0xb4 for the digit 4 (0x34) or 0xae for the dot (0x2e), so a comparison that dropped that
    // bit would fail. Some literals are split because a hex escape takes in every hex digit after
    // it: \xcc followed directly by 8c would be read as one escape.
    const Case cases[] = {
        {"c4.&d\0"s, "c4&c8&d\0"s, "a NUL after the tie"},
        {"\0c.&d"s, "\0c&c8&d"s, "a NUL at the start is no length letter"},
        {"c\0.&d"s, "c\0.&d"s, "a NUL is no length number"},
        {"L\0c.&d"s, "L\0c&c8&d"s, "a NUL after the length letter is no digit"},
        {"\0.&c.&d"s, "\0.&c&c8&d"s, "a NUL is no note letter"},
        {"c\xff.&d", "c\xff.&d", "a high byte is no length number"},
        {"c\xb4.&d", "c\xb4.&d", "0xb4 is no digit 4"},
        {"\xe1.&a.&b", "\xe1.&a&a8&b", "0xe1 is no note letter a"},
        {"\xc3.&a.&b", "\xc3.&a&a8&b", "0xc3 is no note letter C"},
        {"c\xab.&d", "c\xab.&d", "0xab is no sharp"},
        {"\xcc"
         "8c.&d",
         "\xcc"
         "8c&c8&d",
         "0xcc is no length letter"},
        {"c4\xae&d", "c4\xae&d", "0xae is no dot"},
        {"c4.\xa6"
         "d",
         "c4.\xa6"
         "d",
         "0xa6 is no tie"},
    };
    expectEachRow(mmlconv::convertDotSlur, cases);
}

}  // namespace
