// A literal, step-by-step model of every pass and scanner: each searches the
// text from position 0 after every rewrite and applies one rewrite per
// cycle, exactly as the rules read. It is slow (quadratic or worse) and
// exists only to check the real passes against. It is never linked into the
// program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mmlconv::reference {

std::string appendDefault(std::string text);
std::string convertNote(std::string text);
std::string currentOctave(std::string_view text, std::int64_t limit);
std::string convertDotRest(std::string text);
std::int64_t currentLength(std::string_view text, std::int64_t limit);
std::string convertDotSlur(std::string text);
std::string convertVolume(std::string text);

// One word through the five passes, in the program's order.
std::string convert(std::string text);

}  // namespace mmlconv::reference
