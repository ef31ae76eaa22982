// Track default insertion.
//
// A comma starts a new track. Every track after the first is made to state
// its default note length, octave and volume explicitly: the commands L4, O4
// and V100 are written right after each comma, so a,o5b becomes
// a,L4O4V100o5b. The first track gets nothing, and a track that sets its own
// length, octave or volume still gets the defaults in front of its commands.
#include <algorithm>

#include "passes.hpp"

namespace mmlconv {

namespace {
constexpr std::string_view kTrackDefaults = "L4O4V100";
}

std::string appendDefault(std::string text) {
    // None of the inserted characters is a comma, so one walk over the input
    // expands every comma exactly once. The commas are counted first, so the
    // result is made at its final size at once. A text without a comma is
    // returned as it came, without a copy.
    auto isComma = [](auto c) { return c == ','; };
    std::size_t comma = findFirst(text, 0, isComma);
    if (comma == text.size()) return text;
    const auto commas = static_cast<std::size_t>(std::count(text.begin() + comma, text.end(), ','));

    std::string out(text.size() + commas * kTrackDefaults.size(), '\0');
    char* write = out.data();
    std::size_t from = 0;
    for (; comma < text.size(); comma = findFirst(text, from, isComma)) {
        write = std::copy(text.data() + from, text.data() + comma + 1, write);
        write = std::copy(kTrackDefaults.begin(), kTrackDefaults.end(), write);
        from = comma + 1;
    }
    std::copy(text.data() + from, text.data() + text.size(), write);
    return out;
}

}  // namespace mmlconv
