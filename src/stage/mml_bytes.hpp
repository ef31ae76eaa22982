// The MML byte classes, for every reader of MML: the stages, the music
// model and the findings. (Where a byte stands by line and column:
// text/places.hpp.)
#pragma once

#include "stage/byte_search.hpp"

namespace mmlconv {

// Blank, tab, line feed, vertical tab, form feed and carriage return: the
// layout of a song, and what separates the console's words. Works on an
// unsigned char and on ByteBlocks, for findFirst (the test relies on the
// byte's own wrap-around: give it no wider type).
inline constexpr auto isLayout = [](auto c) { return (c == ' ') | (static_cast<decltype(c)>(c - '\t') <= 4); };
inline constexpr auto isNotLayout = [](auto c) { return isLayout(c) == 0; };

// The digits of a number: on a byte (or -1, past the end of a text, which is
// none), and on ByteBlocks, lanewise.
constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }
inline auto isDigit(ByteBlock c) { return (c - '0') < 10; }
// The letters of the notes, either case.
constexpr bool isNoteLetter(int c) { return (c >= 'a' && c <= 'g') || (c >= 'A' && c <= 'G'); }
// The letters of a note or rest (the rest is the lower-case "r" alone); like
// isLayout, for a byte or for findFirst.
inline constexpr auto isNoteOrRestLetter = [](auto c) {
    return (static_cast<decltype(c)>((c | 0x20) - 'a') <= 6) | (c == 'r');
};
// What raises or lowers a note by a semitone after its letter.
constexpr bool isAccidental(int c) { return c == '+' || c == '#' || c == '-'; }
// The letter of a note number (n60), of a default length (l8) and of a
// volume (V100, v12), either case, and the dot that lengthens a note or rest;
// like isLayout, for a byte or for findFirst.
inline constexpr auto isNoteNumberLetter = [](auto c) { return (c | 0x20) == 'n'; };
inline constexpr auto isLengthLetter = [](auto c) { return (c | 0x20) == 'l'; };
inline constexpr auto isVolumeLetter = [](auto c) { return (c | 0x20) == 'v'; };
inline constexpr auto isDot = [](auto c) { return c == '.'; };

}  // namespace mmlconv
