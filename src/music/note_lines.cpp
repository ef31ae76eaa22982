// Note lines by the million; see note_lines.hpp.
#include "music/note_lines.hpp"

#include <bit>
#include <cstring>

namespace mmlconv::music {

// Two 20-digit numbers and two tabs take 42 bytes, within the 48 of Kept::kRoom. Bytes left past
// the size are copied too, then overwritten by the start.
void NoteLines::keepLeader(std::uint64_t song, std::uint64_t track) {
    char* at = leader_.text.data();
    if (song != 0) {
        at = writeNumber(at, song);
        *at++ = '\t';
    }
    at = writeNumber(at, track);
    *at++ = '\t';
    leader_.size = static_cast<std::size_t>(at - leader_.text.data());
    song_ = song;
    track_ = track;
}

void NoteLines::keepLength(Fraction length) {
    char* at = length_.text.data();
    *at++ = '\t';
    at = writeFraction(at, length);
    *at++ = '\t';
    length_.size = static_cast<std::size_t>(at - length_.text.data());
    lengthKept_ = length;
}

void NoteLines::keepStart(Start& kept, Fraction start) {
    char* const text = kept.kept.text.data();
    char* at = writeNumber(text, start.numerator);
    // Marks where the numerator ends, so that addToLastDigit can turn 3/8 into 5/8 in place.
    kept.digits = static_cast<std::size_t>(at - text);
    if (start.denominator != 1) {
        *at++ = '/';
        at = writeNumber(at, start.denominator);
    }
    kept.kept.size = static_cast<std::size_t>(at - text);
    // Also makes good a failed step: 9/16 to 11/16 needs another digit, after addToLastDigit has
    // already changed the text and numerator.
    kept.value = start;
}

}  // namespace mmlconv::music
