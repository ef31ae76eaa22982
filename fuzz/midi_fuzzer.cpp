// libFuzzer target for the Standard MIDI File reader: any bytes are read
// without fault (the sanitizers watch every access); a file it refuses is
// refused at an offset inside the bytes, for a reason; and a file it reads,
// written again and read back, is the same file: the reader took nothing
// the writer cannot say. A file it reads that lasts at most 64 whole notes
// is imported too, on each grid: the MML is read by the music model with no
// problem, in both readings, and exports again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "midi/export.hpp"
#include "midi/import.hpp"
#include "midi/smf.hpp"
#include "music/music.hpp"

namespace {

void expect(bool holds) {
    if (!holds) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    mmlconv::midi::ReadResult result = mmlconv::midi::read(bytes);
    expect(result.file.has_value() != result.error.has_value());
    if (result.error) {
        expect(result.error->offset <= size && !result.error->reason.empty());
        return 0;
    }
    for (const mmlconv::midi::Track& track : result.file->tracks) {
        std::uint64_t last = 0;
        for (const mmlconv::midi::Message& message : track.messages) {
            expect(message.tick >= last && message.tick <= track.end && message.status >= 0x80 &&
                   message.status < 0xF0 && message.data1 < 0x80 && message.data2 < 0x80);
            last = message.tick;
        }
        for (const mmlconv::midi::Tempo& tempo : track.tempos)
            expect(tempo.microsecondsPerQuarter != 0 && tempo.tick <= track.end);
    }
    mmlconv::midi::ReadResult again = mmlconv::midi::read(mmlconv::midi::write(*result.file));
    expect(again.file && *again.file == *result.file);

    const std::uint64_t wholeNote = 4u * result.file->ticksPerQuarter;
    for (const mmlconv::midi::Track& track : result.file->tracks)
        if (track.end > 64 * wholeNote) return 0;
    for (std::uint64_t grid : {64, 32, 16}) {
        mmlconv::midi::Imported imported = mmlconv::midi::importFile(
            *result.file,
            {.grid = grid, .tracks = std::nullopt, .dialect = mmlconv::music::Dialect::kWritten, .shorten = true});
        expect(!imported.refusal && imported.voices >= 1);
        for (auto atComma : {mmlconv::music::AtComma::kReset, mmlconv::music::AtComma::kUnknown}) {
            mmlconv::music::Song song = mmlconv::music::read(imported.text, mmlconv::music::Dialect::kWritten, atComma);
            expect(song.problems.empty() && song.tracks.size() == imported.voices);
        }
        expect(
            !mmlconv::midi::exportSong(mmlconv::music::read(imported.text, mmlconv::music::Dialect::kWritten)).refusal);
    }
    return 0;
}
