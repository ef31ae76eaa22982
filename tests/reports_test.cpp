// How mmlconv-file shows a file name in a message: one line, and nothing a
// terminal would take for a command, whatever bytes the name holds.
#include "mmlconv-file/reports.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mmlconv::file_tool::shownName;
using namespace std::string_literals;

// One row of a table: the raw bytes of a name, the exact text expected for it, and the reason the
// row exists.
struct Case {
    // A std::string, because a name may hold NUL: the row "a\0b"s keeps all three bytes, where a
    // plain literal would end at the first NUL and test only "a".
    std::string name;
    // Written with C++ escapes, so "\\n" here means two characters, a backslash and an n, not a
    // line end.
    std::string shown;
    // Printed when an expectation fails, to tell which row broke.
    const char* trap;
};

// Malformed UTF-8 is expected byte by byte, each as \x and two lowercase hex digits, and plain
// text resumes right after: E6 9B before an x gives \xe6\x9b, then x. Several rows sit on a
// boundary: C2 9B is 2 * 64 + 27 = 155, a C1 control, while C2 A0 is 160, the first code point
// past them.
const Case kCases[] = {
    {"song.mml", "song.mml", "a plain name stands as it is"},
    {"my song (2).mml", "my song (2).mml", "blanks and punctuation too"},
    {"a\nb.mml", "a\\nb.mml", "a line end would split the message"},
    {"\t\r\a\b\v\f", "\\t\\r\\a\\b\\v\\f", "the controls C names by a letter"},
    {"\x1b[31m.mml", "\\x1b[31m.mml", "an escape sequence would colour the terminal"},
    {"\x7f\x01"s, "\\x7f\\x01", "DEL and the other controls by number"},
    {"\x1f\x20"s, "\\x1f ", "the last control (US) and the first byte that is none, a blank"},
    {"a\0b"s, "a\\x00b", "NUL"},
    {"a\\nb", "a\\\\nb", "a backslash is doubled, so that no name looks like another"},
    {"\xff.mml", "\\xff.mml", "a byte that is never UTF-8"},
    {"\xe6\x9b\xb2.mml", "\xe6\x9b\xb2.mml", "valid UTF-8 stands as it is"},
    {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5", "four bytes, beyond U+FFFF"},
    {"\xc2\xa0", "\xc2\xa0", "U+00A0, just past the C1 controls"},
    {"\xc2\x9b", "\\xc2\\x9b", "U+009B, a C1 control a terminal may take for ESC ["},
    {"\xe6\x9b", "\\xe6\\x9b", "a sequence cut short at the end"},
    {"\xe6\x9bx", "\\xe6\\x9bx", "a sequence cut short by a plain byte"},
    {"\xc3(", "\\xc3(", "a lead byte without its follower"},
    {"\x80", "\\x80", "a follower without its lead byte"},
    {"\xc0\xaf", "\\xc0\\xaf", "an overlong form of '/'"},
    {"\xe0\x80\xaf", "\\xe0\\x80\\xaf", "an overlong form in three bytes"},
    {"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf", "an overlong form in four bytes"},
    {"\xed\xa0\x80", "\\xed\\xa0\\x80", "a surrogate, U+D800"},
    {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "beyond U+10FFFF"},
    {"\xf5\x80\x80\x80", "\\xf5\\x80\\x80\\x80", "a lead byte no code point has"},
};

// The false asks for doubled backslashes. The second expectation doesn't rely on the table, so a
// raw line end fails even if a row expected one.
TEST(ShownName, KeepsAMessageOnOneLineWhateverTheName) {
    for (const Case& c : kCases) {
        EXPECT_EQ(shownName(c.name, false), c.shown) << c.trap;
        EXPECT_EQ(shownName(c.name, false).find_first_of("\n\r"), std::string::npos) << c.trap;
    }
}

// Where a backslash separates folders, a path is shown as the user typed it,
// so that an editor finds "C:\songs\a.mml:3:14"; the rest is escaped as
// before.
TEST(ShownName, LeavesTheBackslashesOfAWindowsPathAsTheyAre) {
    // In the surrogate row the shown text has two backslashes in a row: the first is the folder
    // separator, left single, and the second begins the escape \xed.
    const Case cases[] = {
        {"C:\\songs\\a.mml", "C:\\songs\\a.mml", "a backslash between folders"},
        {"\\\\server\\share\\曲 é.mml", "\\\\server\\share\\曲 é.mml", "a network path, UTF-8 and a blank"},
        {"songs\\\xed\xa0\x80.mml", "songs\\\\xed\\xa0\\x80.mml", "a lone surrogate (WTF-8) is still escaped"},
        {"a\nb", "a\\nb", "a control character too"},
    };
    for (const Case& c : cases) EXPECT_EQ(shownName(c.name, true), c.shown) << c.trap;
}

}  // namespace
