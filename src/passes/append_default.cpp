// Track default insertion.
//
// A comma starts a new track. Every track after the first is made to state
// its default note length, octave and volume explicitly: the commands L4, O4
// and V100 are written right after each comma, so a,o5b becomes
// a,L4O4V100o5b. The first track gets nothing, and a track that sets its own
// length, octave or volume still gets the defaults in front of its commands.
//
// None of the inserted characters is a comma, so one walk over the input
// expands every comma exactly once, and the stage needs no state at all.
#include "stages.hpp"

namespace mmlconv {

namespace {
constexpr auto isComma = [](auto c) { return c == ','; };
}  // namespace

void AppendDefaultStage::write(Chunk chunk) {
    out_.begin(chunk);
    std::string_view bytes = chunk.bytes;
    std::size_t from = 0;
    ByteScanner scanner(bytes, isComma);
    for (std::size_t comma = scanner.next(0); comma < bytes.size(); comma = scanner.next(from)) {
        out_.passThenWritePadded(from, comma + 1, kPaddedDefaults.data(), kTrackDefaults.size(),
                                 Origin::kTrackDefaults);
        from = comma + 1;
    }
    out_.pass(from, bytes.size());
    out_.end();
}

std::string appendDefault(std::string text) {
    // A text without a comma is returned as it came, without a copy.
    if (findFirst(text, 0, isComma) == text.size()) return text;
    return runStage<AppendDefaultStage>(text);
}

}  // namespace mmlconv
