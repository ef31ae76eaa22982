/*
 * Pins down how convertDotSlur rewrites dotted ties, by running tables of whole texts through it
 * and comparing the complete output. The tests follow the decisions the pass makes for one dotted
 * tie: which nearby character is the note, nearest first, and where its length number comes from.
 * Later tables cover what happens between dotted ties, which are handled from the left on text
 * already rewritten, and when the pass gives up. The last one checks bytes outside printable
 * ASCII.
 */
#include <gtest/gtest.h>

#include <string>

#include "passes/passes.hpp"

namespace {

using namespace std::string_literals;

struct Case {
    std::string input;
    std::string expected;
    const char* trap;
};

// convertDotSlur: the dot of a note right before a tie "&" becomes a tie to the same letter with
// twice the note's length number, and that note keeps the tie: c4.&d becomes c4&c8&d.

// Shape 1: the note letter stands right before the dot, so the note has the default length.
TEST(ConvertDotSlur, DoublesTheDefaultLengthForANoteWithoutLength) {
    // In "L16c.&d" the c stands right before the dot, so its length is the 16 after the L, doubled
    // to 32: L16c&c32&d. In "cd.&e" both d and c could be the note, with d read as the length of
    // c; the nearer letter is tried first, so d is repeated.
    const Case cases[] = {
        {"c.&d", "c&c8&d", "no length letter anywhere: 4"},
        {"c.&", "c&c8&", "nothing after the tie"},
        {"a.&b", "a&a8&b", "the first lower-case letter"},
        {"g.&a", "g&g8&a", "the last lower-case letter"},
        {"A.&B", "A&A8&B", "the added note repeats the upper-case letter"},
        {"G.&a", "G&G8&a", "the last upper-case letter"},
        {"cd.&e", "cd&d8&e", "the letter right before the dot wins over shape 2"},
        {"L8c.&d", "L8c&c16&d", "a length letter at position 0 counts"},
        {"l8c.&d", "l8c&c16&d", "lower-case length letter"},
        {"L16c.&d", "L16c&c32&d", "two digits"},
        {"L99c.&d", "L99c&c198&d", "the doubled value has three digits"},
        {"L05c.&d", "L05c&c10&d", "a leading zero"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotSlur(c.input), c.expected) << c.trap;
}

// The default length comes from the later of the last "l" and the last "L" before the dot, read
// as a number from the two characters after it; commas reset nothing.
TEST(ConvertDotSlur, LooksBackForTheLastLengthLetter) {
    // Exactly two characters are read, and reading stops at the first that is no digit: "8c" gives
    // 8, while "L128" gives 12 and so 24. In "L8Lc.&d" the later L is followed by "c.", which
    // reads as 0; the pass does not fall back to the earlier L8.
    const Case cases[] = {
        {"l16cL8d.&e", "l16cL8d&d16&e", "the later L decides"},
        {"L8cl16d.&e", "L8cl16d&d32&e", "the later l decides"},
        {"L8c.&d,L4O4V100e.&f", "L8c&c16&d,L4O4V100e&e8&f", "the second track reads the L4 after its comma"},
        {"L8c,e.&f", "L8c,e&e16&f", "a comma does not reset the length"},
        {"c.&dL8", "c&c8&dL8", "a length letter after the dot does not count"},
        {"c.&dL8e.&f", "c&c8&dL8e&e16&f", "each dotted tie looks back afresh"},
        {"L128c.&d", "L128c&c24&d", "two characters are read: 12"},
        {"Lc.&d", "Lc&c0&d", "a letter without a digit reads as 0"},
        {"L0c.&d", "L0c&c0&d", "zero doubles to zero"},
        {"L8Lc.&d", "L8Lc&c0&d", "the later letter counts even without a digit"},
        {"L8lc.&d", "L8lc&c0&d", "the later lower-case letter without a digit"},
        {"L-8c.&d", "L-8c&c-16&d", "a minus sign is read: -8 doubles to -16"},
        {"L+8c.&d", "L+8c&c16&d", "a plus sign is read"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotSlur(c.input), c.expected) << c.trap;
}

// Shape 2: one character between the note letter and the dot, read as the length number.
TEST(ConvertDotSlur, DoublesAOneCharacterLength) {
    // The character between note and dot stays as written, and only its number is doubled: "c8.&d"
    // keeps c8 and adds c16. What is no digit reads as 0 and is still accepted, so "cx.&d" adds c0
    // instead of ending the pass.
    const Case cases[] = {
        {"c4.&d", "c4&c8&d", "a quarter note"},
        {"c8.&d", "c8&c16&d", "the doubled value has two digits"},
        {"C9.&D", "C9&C18&D", "upper-case letter"},
        {"c1.&d", "c1&c2&d", "a whole note"},
        {"c0.&d", "c0&c0&d", "zero"},
        {"l8c4.&d", "l8c4&c8&d", "a written length ignores the length command"},
        {"cd4.&e", "cd4&d8&e", "the letter right before the length is the note"},
        {"c+.&d", "c+&c0&d", "a plus alone reads as 0"},
        {"c-.&d", "c-&c0&d", "a minus alone reads as 0"},
        {"cr.&d", "cr&c0&d", "the rest letter is read as the number"},
        {"cx.&d", "cx&c0&d", "any character is read as the number"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotSlur(c.input), c.expected) << c.trap;
}

// Shape 3: two characters between the note letter and the dot, read as the length number.
TEST(ConvertDotSlur, DoublesATwoCharacterLength) {
    // A sign belongs to the number here, so the added note loses a sharp: "C+4.&D" reads +4 and
    // adds a plain C8. A blank is not skipped, unlike in atoi, so " 4" reads as 0.
    const Case cases[] = {
        {"c16.&d", "c16&c32&d", "a sixteenth note"},
        {"c32.&d", "c32&c64&d", "a thirty-second note"},
        {"c99.&d", "c99&c198&d", "the doubled value has three digits"},
        {"c08.&d", "c08&c16&d", "a leading zero is dropped"},
        {"C+4.&D", "C+4&C8&D", "the sharp is read as a plus sign and not repeated"},
        {"C-4.&D", "C-4&C-8&D", "the flat is read as a minus sign: -4 doubles to -8"},
        {"c-8.&d", "c-8&c-16&d", "a negative value with two digits"},
        {"c4+.&d", "c4+&c8&d", "the number ends at the first character that is no digit"},
        {"cO4.&e", "cO4&c0&e", "a letter first: 0"},
        {"c 4.&d", "c 4&c0&d", "a blank is no sign and no digit: 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotSlur(c.input), c.expected) << c.trap;
}

TEST(ConvertDotSlur, ExpandsEveryDottedTieFromTheLeft) {
    // Each rewrite removes only the dot before the tie, and the search must see the result.
    // "c4..&d" first reads "4." as 4 and becomes "c4.&c8&d"; the remaining dot now stands before a
    // tie, so a second rewrite gives "c4&c8&c8&d".
    const Case cases[] = {
        {"", "", "empty text"},
        {"c4.&d8.&e", "c4&c8&d8&d16&e", "two dotted ties"},
        {"c.&d.&e", "c&c8&d&d8&e", "two of the default length"},
        {"c4.&dO4.&e", "c4&c8&dO4&d0&e", "the second one fits shape 3 through the d"},
        {"c4..&d", "c4&c8&c8&d", "the 4. is read as 4; the dot left behind then fits shape 2"},
        {"c8..&d", "c8&c16&c16&d", "two dots on an eighth note"},
        {"c..&d", "c&c8&c0&d", "the first dot is read as 0; the second then fits shape 1"},
        {"c4.d.&e", "c4.d&d8&e", "a dot not before a tie stays"},
        {"c4.", "c4.", "no tie after the dot"},
        {"c4&d", "c4&d", "a tie without a dot"},
        {"c4.d&e", "c4.d&e", "dot and tie apart"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotSlur(c.input), c.expected) << c.trap;
}

// The first dotted tie that fits no shape ends the pass; no dotted tie after it is looked at.
TEST(ConvertDotSlur, StopsAtTheFirstDottedTieThatFitsNoShape) {
    // The note letter may stand at most three places before the dot. In "c+16.&d" those places
    // hold 6, 1 and +, so the c is out of reach and the text stays. In "c4.&r4.&d8.&e" the first
    // tie is rewritten, then r4. stops the pass, and d8. stays although it would fit.
    const Case cases[] = {
        {"O4.&c4.&d", "O4.&c4.&d", "an octave command before the first dotted tie"},
        {"xO4.&c4.&d", "xO4.&c4.&d", "no note letter in any of the three places"},
        {".&c.&d", ".&c.&d", "nothing before the first dotted tie"},
        {"4.&c.&d", "4.&c.&d", "position 1: nothing before the 4"},
        {"+4.&c.&d", "+4.&c.&d", "position 2: nothing three places back"},
        {"c+16.&d", "c+16.&d", "three characters of length fit no shape"},
        {"c4...&d", "c4...&d", "two dots and a digit before the tie"},
        {"c16..&d", "c16..&d", "two digits and a dot before the tie"},
        {"r.&c", "r.&c", "a rest letter is no note letter"},
        {"r4.&c.&d", "r4.&c.&d", "a rest with a length"},
        {"h4.&c.&d", "h4.&c.&d", "h is no note letter"},
        {"H.&c.&d", "H.&c.&d", "H is no note letter"},
        {"`.&c.&d", "`.&c.&d", "the character before a"},
        {"@.&c.&d", "@.&c.&d", "the character before A"},
        {"c4.&r4.&d8.&e", "c4&c8&r4.&d8.&e", "the first one is rewritten, the pass ends at the rest"},
    };
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotSlur(c.input), c.expected) << c.trap;
}

TEST(ConvertDotSlur, TreatsEveryByteAsData) {
    // The s suffix keeps the bytes after a NUL, where a plain literal would end the string.
    // Several high bytes are an ASCII character with the top bit set, such as 0xb4 for 4 (0x34)
    // and 0xae for the dot (0x2e), so dropping that bit would show as a wrong match. The split
    // literals keep a following hex digit out of the \x escape.
    const Case cases[] = {
        {"c4.&d\0"s, "c4&c8&d\0"s, "a NUL after the tie"},
        {"\0c.&d"s, "\0c&c8&d"s, "a NUL at the start is no length letter"},
        {"c\0.&d"s, "c\0&c0&d"s, "a NUL as the length reads as 0"},
        {"L\0c.&d"s, "L\0c&c0&d"s, "a NUL after the length letter reads as 0"},
        {"\0.&c.&d"s, "\0.&c.&d"s, "a NUL is no note letter"},
        {"c\xff.&d", "c\xff&c0&d", "a high byte as the length reads as 0"},
        {"c\xb4.&d", "c\xb4&c0&d", "0xb4 is no digit 4"},
        {"\xe1.&a.&b", "\xe1.&a.&b", "0xe1 is no note letter a"},
        {"\xc3.&a.&b", "\xc3.&a.&b", "0xc3 is no note letter C"},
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
    for (const Case& c : cases) EXPECT_EQ(mmlconv::convertDotSlur(c.input), c.expected) << c.trap;
}

}  // namespace
