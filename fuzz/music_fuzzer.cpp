// libFuzzer target for the music model: any bytes, in both dialects, read
// whole and fed in chunks cut where the fuzzer chooses (cut_input.hpp). It
// traps where the two reports differ in any event or its order, or where a
// report breaks what the model promises: notes of a track in time order and
// within the track's length, positions and sizes inside the text, volumes on
// the wide scale, one end per track, numbered from 1. The sanitizers catch
// the rest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cut_input.hpp"
#include "music/exact.hpp"
#include "music/music.hpp"

namespace {

using namespace mmlconv::music;

using Event = std::variant<Note, Command, Problem, TrackEnd>;

struct Recorder final : Listener {
    std::vector<Event> events;
    void note(const Note& n) override { events.emplace_back(n); }
    void command(const Command& c) override { events.emplace_back(c); }
    void problem(const Problem& p) override { events.emplace_back(p); }
    void trackEnd(const TrackEnd& t) override { events.emplace_back(t); }
};

void expect(bool holds) {
    if (!holds) __builtin_trap();
}

// What every report promises, whatever the text.
void checkReport(const std::vector<Event>& events, std::size_t textSize) {
    std::uint64_t track = 1;
    Fraction lastEnd;  // where the last note of the track ended
    for (const Event& event : events) {
        if (const auto* note = std::get_if<Note>(&event)) {
            expect(note->track == track && note->at + note->size <= textSize && note->size != 0);
            expect(note->volume >= 0 && note->volume <= 127 && note->length.numerator != 0);
            expect(lastEnd <= note->start);
            std::optional<Fraction> end = add(note->start, note->length);
            expect(end.has_value());
            lastEnd = *end;
        } else if (const auto* command = std::get_if<Command>(&event)) {
            expect(command->at + command->size <= textSize && command->size != 0);
        } else if (const auto* problem = std::get_if<Problem>(&event)) {
            expect(problem->at < textSize);
            expect(!describe(*problem).empty());
        } else {
            const auto& end = std::get<TrackEnd>(event);
            expect(end.track == track && lastEnd <= end.length);
            ++track;
            lastEnd = Fraction{};
        }
    }
    expect(!events.empty() && std::holds_alternative<TrackEnd>(events.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Cut cut = cutInput(data, size);
    for (Dialect dialect : {Dialect::kAccepted, Dialect::kWritten}) {
        Recorder whole;
        Reader wholeReader(whole, dialect);
        wholeReader.feed(cut.text);
        wholeReader.finish();
        checkReport(whole.events, cut.text.size());

        Recorder chunked;
        Reader reader(chunked, dialect);
        for (std::string_view chunk : cut.chunks) reader.feed(chunk);
        reader.finish();
        expect(chunked.events == whole.events);

        Song song = read(cut.text, dialect);
        for (const Note& note : song.notes) expect(!formatNote(note).empty());
    }
    return 0;
}
