// Track default insertion.
//
// A comma starts a new track. Every track after the first is made to state
// its default note length, octave and volume explicitly: the commands L4, O4
// and V100 are written right after each comma, so a,o5b becomes
// a,L4O4V100o5b. The first track gets nothing, and a track that sets its own
// length, octave or volume still gets the defaults in front of its commands.
#include <cstring>

#include "passes.hpp"

namespace mmlconv {

namespace {
constexpr std::string_view kTrackDefaults = "L4O4V100";
}

std::string appendDefault(std::string text) {
    // None of the inserted characters is a comma, so one walk over the input
    // expands every comma exactly once. A text without a comma is returned
    // as it came, without a copy.
    const char* comma = static_cast<const char*>(std::memchr(text.data(), ',', text.size()));
    if (comma == nullptr) return text;

    std::string out;
    out.reserve(text.size() + kTrackDefaults.size() * 4);
    std::size_t from = 0;
    for (std::size_t at = static_cast<std::size_t>(comma - text.data()); at != std::string::npos;
         at = text.find(',', from)) {
        out.append(text, from, at + 1 - from);
        out.append(kTrackDefaults);
        from = at + 1;
    }
    out.append(text, from);
    return out;
}

}  // namespace mmlconv
