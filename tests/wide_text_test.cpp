// Names between WTF-8 and the UTF-16 of Windows: what each name becomes, and
// that it comes back as it was.
#include "io/files/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using mmlconv::io::utf16FromUtf8;
using mmlconv::io::utf8FromUtf16;
using namespace std::string_literals;

// One name in both forms, checked in both directions. Both are strings with a length, so a NUL
// inside a name counts.
struct Case {
    std::u16string units;
    std::string bytes;
    const char* trap;
};

// A high surrogate directly before a low one must become four bytes; any other half keeps three
// bytes of its own. U+1D11E is the pair d834 dd1e, giving f0 9d 84 9e, while d834 alone gives ed
// a0 b4.
const Case kCases[] = {
    {u"song.mml", "song.mml", "ASCII stands as it is"},
    {u"", "", "nothing"},
    {u"caf\u00e9 \u97f3.mml", "caf\xc3\xa9 \xe9\x9f\xb3.mml", "two and three bytes, and a blank"},
    {u"\u007f\u0080\u07ff\u0800\uffff", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf", "each length at its edges"},
    {u"\U0001d11e", "\xf0\x9d\x84\x9e", "a surrogate pair is one code point, in four bytes"},
    {u"\U0010ffff", "\xf4\x8f\xbf\xbf", "the last code point"},
    {u"a\0b"s, "a\0b"s, "NUL is a unit like any other"},
    {{u'a', char16_t(0xd800), u'b'},
     "a\xed\xa0\x80"
     "b",
     "a lone high surrogate, in the three bytes of its unit"},
    {{char16_t(0xdc00)}, "\xed\xb0\x80", "a lone low surrogate"},
    {{char16_t(0xd834)}, "\xed\xa0\xb4", "a high surrogate at the very end"},
    {{char16_t(0xdd1e), char16_t(0xd834)}, "\xed\xb4\x9e\xed\xa0\xb4", "a pair the wrong way round is two lone halves"},
    {{char16_t(0xd834), char16_t(0xd834), char16_t(0xdd1e)},
     "\xed\xa0\xb4\xf0\x9d\x84\x9e",
     "a lone high surrogate, then a pair"},
};

// The way back matters for lone halves too: replacing one would yield a name that no longer
// matches the original.
TEST(WideText, GivesEachNameItsUtf8AndTakesItBack) {
    for (const Case& c : kCases) {
        EXPECT_EQ(utf8FromUtf16(c.units), c.bytes) << c.trap;
        EXPECT_TRUE(utf16FromUtf8(c.bytes) == c.units) << c.trap;
    }
}

// What no name gives: each byte that starts no sequence is U+FFFD, and the
// bytes after it are read anew.
TEST(WideText, ReplacesBytesThatAreNoSequence) {
    // One replacement stands for one byte, not for a whole broken sequence. In e9 9f the lead byte
    // lacks its third byte and is replaced; 9f is then read anew, has no lead and is replaced too.
    const std::u16string kBad = u"\ufffd";
    const struct {
        std::string bytes;
        std::u16string units;
        const char* trap;
    } cases[] = {
        {"\xff", kBad, "a byte that is never UTF-8"},
        {"\x80"
         "a",
         kBad + u"a", "a follower without its lead byte"},
        {"\xc3(", kBad + u"(", "a lead byte without its follower"},
        {"\xe9\x9f", kBad + kBad, "a sequence cut short at the end"},
        {"\xc0\xaf", kBad + kBad, "an overlong '/', which must not reach the system as one"},
        {"\xe0\x80\xaf", kBad + kBad + kBad, "an overlong form in three bytes"},
        {"\xf0\x8f\xbf\xbf", kBad + kBad + kBad + kBad, "an overlong form in four bytes"},
        {"\xf4\x90\x80\x80", kBad + kBad + kBad + kBad, "beyond U+10FFFF"},
    };
    // Checked in one direction only, since U+FFFD does not tell which byte it replaced.
    for (const auto& c : cases) EXPECT_TRUE(utf16FromUtf8(c.bytes) == c.units) << c.trap;
}

}  // namespace
