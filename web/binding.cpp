// The web page's entry into the passes: converts a whole pasted text, word by
// word, exactly as the console program converts each word it reads.
//
// The text is split at the same six whitespace bytes the console program
// reads words by (blank, tab, line feed, carriage return, vertical tab, form
// feed). Every word goes through `mmlconv::convert`; the whitespace between
// words is copied through as it stands, so a pasted song keeps its lines:
// "c,d\n  cde" becomes "c,L4O4V100d\n  cde". Every other byte, NUL and
// non-ASCII bytes included, belongs to a word.
//
// The page talks to this file through three C functions over the module's
// memory, so that the text crosses as bytes with an explicit length and no
// byte value is special:
//
//   char* at = mmlconv_input(size);   // the page copies `size` bytes to `at`
//   size_t n = mmlconv_convert();     // converts them
//   const char* r = mmlconv_result(); // the `n` converted bytes
//
// The input and result buffers belong to this file and are reused by the
// next conversion, so the page allocates and frees nothing itself.
#include <cstddef>
#include <string>
#include <string_view>

#include "passes/passes.hpp"

namespace {

bool isWhitespace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The stretch of `text` from `from` on whose bytes all are, or all are not,
// whitespace; its end is where the next stretch begins.
std::size_t endOfStretch(std::string_view text, std::size_t from) {
    const bool whitespace = isWhitespace(static_cast<unsigned char>(text[from]));
    std::size_t end = from + 1;
    while (end < text.size() && isWhitespace(static_cast<unsigned char>(text[end])) == whitespace) ++end;
    return end;
}

std::string convertWords(std::string_view text) {
    std::string out;
    // The passes mostly lengthen a text; a little room up front saves most
    // of the regrowth on a large paste.
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t end = endOfStretch(text, from);
        const std::string_view stretch = text.substr(from, end - from);
        if (isWhitespace(static_cast<unsigned char>(stretch.front())))
            out.append(stretch);
        else
            out.append(mmlconv::convert(std::string(stretch)));
        from = end;
    }
    return out;
}

std::string input;
std::string result;

}  // namespace

extern "C" {

// Makes room for a text of `size` bytes and returns where the page writes it.
char* mmlconv_input(std::size_t size) {
    input.resize(size);
    return input.data();
}

// Converts the text written at `mmlconv_input` and returns the size of the
// result. The input buffer is released: a large paste need not be held twice
// while the page shows its result.
std::size_t mmlconv_convert() {
    result = convertWords(input);
    std::string().swap(input);
    return result.size();
}

// The bytes of the last result, valid until the next call into this file.
const char* mmlconv_result() { return result.data(); }

}  // extern "C"
