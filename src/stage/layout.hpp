// Layout: the whitespace of a song, which ends a construct and separates the
// console's words. (Where a byte stands by line and column: text/places.hpp.)
#pragma once

#include "stage/byte_search.hpp"

namespace mmlconv {

// Blank, tab, line feed, vertical tab, form feed and carriage return: the
// layout of a song, and what separates the console's words. Works on an
// unsigned char and on ByteBlocks, for findFirst (the test relies on the
// byte's own wrap-around: give it no wider type).
inline constexpr auto isLayout = [](auto c) { return (c == ' ') | (static_cast<decltype(c)>(c - '\t') <= 4); };
inline constexpr auto isNotLayout = [](auto c) { return isLayout(c) == 0; };

}  // namespace mmlconv
