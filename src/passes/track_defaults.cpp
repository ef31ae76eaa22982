// Track default insertion.
//
// A comma starts a new track. Every track after the first is made to state
// its default note length, octave and volume explicitly: the commands L4, O4
// and V100 are written right after each comma, so a,o5b becomes
// a,L4O4V100o5b. The first track gets nothing, and a track that sets its own
// length, octave or volume still gets the defaults in front of its commands.
//
// None of the inserted bytes is a comma, so one walk over the input expands
// every comma exactly once, and the stage needs no state at all.
#include "passes/track_defaults.hpp"

#include "passes/passes.hpp"
#include "stage/byte_search.hpp"
#include "stage/run_stage.hpp"

namespace mmlconv {

template <typename Track>
void TrackDefaultsStage::feed(Chunk chunk) {
    StageOutput::Cursor<Track> out(out_, chunk);
    const std::string_view bytes = chunk.bytes;
    std::size_t written = 0;
    ByteScanner scanner(bytes, actsOn);
    for (std::size_t comma = scanner.next(0); comma < bytes.size(); comma = scanner.next(written))
        written = writeTrackDefaults(out, written, comma);
    out.pass(written, bytes.size());
    out.release();
    out_.endChunk();
}

void TrackDefaultsStage::feed(Chunk chunk) { out_.tracked() ? feed<Tracked>(chunk) : feed<Untracked>(chunk); }

std::string appendDefault(std::string text) {
    // A text without a comma is returned as it came, without a copy.
    if (findFirst(text, 0, TrackDefaultsStage::actsOn) == text.size()) return text;
    return runStage<TrackDefaultsStage>(text);
}

}  // namespace mmlconv
