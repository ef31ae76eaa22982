// libFuzzer target that feeds arbitrary bytes to one pass (or to the whole
// conversion, of a word and of a song, or to the scanners) and traps when the
// result differs from the step-by-step model by a single byte, both through
// the string function and through the streaming stage fed in pieces cut
// where the fuzzer chooses.
// MMLCONV_FUZZ_TARGET names which.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cut_input.hpp"
#include "passes/dotted_rests.hpp"
#include "passes/dotted_ties.hpp"
#include "passes/note_numbers.hpp"
#include "passes/passes.hpp"
#include "passes/track_defaults.hpp"
#include "passes/volumes.hpp"
#include "pipeline/converter.hpp"
#include "reference/reference.hpp"

namespace {

struct Gathered final : mmlconv::Sink {
    std::string text;
    void feed(mmlconv::Chunk chunk) override { text.append(chunk.bytes); }
};

template <typename Stage, typename... Options>
std::string throughStage(const Cut& cut, Options... options) {
    Gathered sink;
    Stage stage(sink, false, options...);
    for (std::string_view chunk : cut.chunks) stage.feed({chunk});
    stage.finish();
    return sink.text;
}

std::string throughEngine(const Cut& cut, bool trackSources, bool song) {
    Gathered sink;
    mmlconv::Converter converter(sink, {.trackSources = trackSources, .song = song});
    for (std::string_view chunk : cut.chunks) converter.feed(chunk);
    converter.finish();
    return sink.text;
}

void expect(bool same) {
    if (!same) __builtin_trap();
}

// The scanners take a limit: the first two bytes give it, the rest is the
// text, so limits before the start and past the end are reached too.
void compareScanners(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return;
    std::int16_t limit = 0;
    std::memcpy(&limit, data, sizeof limit);
    std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    expect(mmlconv::currentOctave(text, limit) == mmlconv::reference::currentOctave(text, limit));
    expect(mmlconv::currentLength(text, limit) == mmlconv::reference::currentLength(text, limit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view target = MMLCONV_FUZZ_TARGET;
    if (target == "scanners") {
        compareScanners(data, size);
        return 0;
    }
    const Cut cut = cutInput(data, size);
    const std::string& text = cut.text;
    if (target == "append_default") {
        std::string expected = mmlconv::reference::appendDefault(text);
        expect(mmlconv::appendDefault(text) == expected);
        expect(throughStage<mmlconv::TrackDefaultsStage>(cut) == expected);
    } else if (target == "convert_note") {
        std::string expected = mmlconv::reference::convertNote(text);
        expect(mmlconv::convertNote(text) == expected);
        expect(throughStage<mmlconv::NoteNumbersStage>(cut) == expected);
        expect(throughStage<mmlconv::NoteNumbersStage>(cut, mmlconv::StageOptions{.layout = true}) ==
               mmlconv::reference::convertSongNotes(text));
    } else if (target == "convert_dot_rest") {
        std::string expected = mmlconv::reference::convertDotRest(text);
        expect(mmlconv::convertDotRest(text) == expected);
        expect(throughStage<mmlconv::DottedRestsStage>(cut) == expected);
    } else if (target == "convert_dot_slur") {
        std::string expected = mmlconv::reference::convertDotSlur(text);
        expect(mmlconv::convertDotSlur(text) == expected);
        expect(throughStage<mmlconv::DottedTiesStage>(cut) == expected);
    } else if (target == "convert_volume") {
        std::string expected = mmlconv::reference::convertVolume(text);
        expect(mmlconv::convertVolume(text) == expected);
        expect(throughStage<mmlconv::VolumesStage>(cut) == expected);
    } else if (target == "convert") {
        std::string expected = mmlconv::reference::convert(text);
        expect(mmlconv::convert(text) == expected);
        expect(throughEngine(cut, false, false) == expected);
        expect(throughEngine(cut, true, false) == expected);
        const std::string song = mmlconv::reference::convertSong(text);
        expect(throughEngine(cut, false, true) == song);
        expect(throughEngine(cut, true, true) == song);
        expect(mmlconv::convertText(text, mmlconv::TextUnit::kSong) ==
               mmlconv::reference::convertText(text, mmlconv::reference::Unit::kSong));
    }
    return 0;
}
