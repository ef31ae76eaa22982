// File names between the bytes the program works with and the 16-bit units
// Windows keeps them in. A Windows name is any sequence of units, not always
// valid UTF-16: half of a surrogate pair may stand alone in it. So a name is
// carried as WTF-8, UTF-8 extended to lone surrogates:
//
//     "é" (U+00E9)            C3 A9          as in UTF-8
//     "音" (U+97F3)           E9 9F B3       as in UTF-8
//     "𝄞" (D834 DD1E, a pair) F0 9D 84 9E    the pair's code point, as in UTF-8
//     D800 alone              ED A0 80       what UTF-8 would give the unit
//
// Valid UTF-16 gives exactly its UTF-8, which a message shows as it is; a
// lone surrogate gives bytes that are never valid UTF-8, which a message
// shows escaped (\xed\xa0\x80), and which convert back to the same unit, so
// that such a file can still be opened. Each conversion undoes the other on
// every name. Bytes that no name gives (not UTF-8, nor a lone surrogate's
// three bytes) become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace mmlconv::io {

std::string utf8FromUtf16(std::u16string_view units);
std::u16string utf16FromUtf8(std::string_view bytes);

}  // namespace mmlconv::io
