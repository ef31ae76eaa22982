// The music model's conveniences: a whole text read at once, problems in
// words, frequencies and the one-line form of a note. The rules are in
// music.hpp, the reading in reader.cpp.
#include "music/music.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "music/note_lines.hpp"

namespace mmlconv::music {

// Reads the whole text as a single chunk, gathering notes, problems, track ends and tempo changes;
// commands are not kept.
Song read(std::string_view text, Dialect dialect, AtComma atComma) {
    SongCollector collector;
    Reader reader(collector, dialect, atComma);
    reader.feed(text);
    // Needed even after the whole text is fed: in "c4" the digits could still go on, so the note
    // and the track's end are told only here.
    reader.finish();
    // The song is a member of a local, not a local itself, so without the move it would be copied.
    return std::move(collector.song);
}

std::string describe(const Problem& problem) {
    std::string value = std::to_string(problem.value);
    switch (problem.kind) {
        case ProblemKind::kOctaveOutOfRange:
            return "octave " + value + " is outside 0-9";
        case ProblemKind::kNumberMissing:
            // Here the value is a character code: 118 is shown as "v", not as a number.
            return std::string("\"") + static_cast<char>(problem.value) + "\" has no number after it";
        case ProblemKind::kLengthZero:
            return "a length of 0 is no length";
        case ProblemKind::kSmallVolumeTooLoud:
            return "volume " + value + " is above 15, the loudest of the small scale";
        case ProblemKind::kWideVolumeTooLoud:
            return "volume " + value + " is above 127, the loudest";
        case ProblemKind::kTempoZero:
            return "a tempo of 0 would stop time";
        case ProblemKind::kNoteNumberOutOfRange:
            return "note number " + value + " is outside 0-96";
        case ProblemKind::kDotsAfterNoteNumber:
            return "a note number takes no dots, and " + value + " follow it";
        case ProblemKind::kNumberTooLarge:
            return "a number of " + value + " digits is too large to play exactly";
        case ProblemKind::kTimeOverflow:
            return "the times here are too fine to compute exactly; the track's later notes are left out";
    }
    // Reached only by a kind with no case above.
    return "unknown problem";
}

// Each semitone multiplies by 2^(1/12): pitch 69 is 12 above 57, so 440 x 2 = 880.
double frequency(int pitch) { return 440.0 * std::exp2((pitch - 57) / 12.0); }

// Writes no terminating NUL, so the returned end is the only mark of the length. At worst 20 + 41
// + 41 + 11 + 11 characters and four tabs make 128, within kNoteTextMost.
char* formatNote(const Note& note, char* text) {
    char* at = writeNumber(text, note.track);
    *at++ = '\t';
    at = writeFraction(at, note.start);
    *at++ = '\t';
    at = writeFraction(at, note.length);
    *at++ = '\t';
    at = writeNumber(at, note.pitch);
    *at++ = '\t';
    return writeNumber(at, note.volume);
}

std::string formatNote(const Note& note) {
    char text[kNoteTextMost];
    return std::string(text, formatNote(note, text));
}

}  // namespace mmlconv::music
