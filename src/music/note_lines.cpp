// Note lines by the million; see note_lines.hpp.
#include "music/note_lines.hpp"

#include <bit>
#include <cstring>

namespace mmlconv::music {

namespace {

// The numbers below 1,000, the pitches and volumes of nearly every note,
// as text: up to three digits in a word, stored whole.
struct SmallNumber {
    std::array<char, 4> text;
    std::uint8_t size;
};
constexpr std::size_t kSmallNumbers = 1000;
constexpr std::array<SmallNumber, kSmallNumbers> kSmall = [] {
    std::array<SmallNumber, kSmallNumbers> small{};
    for (std::size_t i = 0; i < kSmallNumbers; ++i) {
        std::array<char, 4> text{};
        std::size_t size = 0;
        if (i >= 100) text[size++] = static_cast<char>('0' + i / 100);
        if (i >= 10) text[size++] = static_cast<char>('0' + i / 10 % 10);
        text[size++] = static_cast<char>('0' + i % 10);
        small[i] = {text, static_cast<std::uint8_t>(size)};
    }
    return small;
}();

// A pitch or volume, then `after`.
inline char* putSmall(char* at, int value, char after) {
    if (value >= 0 && static_cast<std::size_t>(value) < kSmallNumbers) {
        const SmallNumber& small = kSmall[static_cast<std::size_t>(value)];
        std::memcpy(at, small.text.data(), small.text.size());
        at += small.size;
    } else {
        at = writeNumber(at, value);
    }
    *at++ = after;
    return at;
}

}  // namespace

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
    hasLeader_ = true;
}

void NoteLines::keepLength(Fraction length) {
    char* at = length_.text.data();
    *at++ = '\t';
    at = writeFraction(at, length);
    *at++ = '\t';
    length_.size = static_cast<std::size_t>(at - length_.text.data());
    lengthKept_ = length;
    hasLength_ = true;
}

char* NoteLines::write(const Note& note, std::uint64_t song, char* text) {
    if (!hasLeader_ || note.track != track_ || song != song_) keepLeader(song, note.track);
    std::memcpy(text, leader_.text.data(), Kept::kRoom);
    char* at = writeFraction(text + leader_.size, note.start);
    if (!hasLength_ || note.length != lengthKept_) keepLength(note.length);
    std::memcpy(at, length_.text.data(), Kept::kRoom);
    at += length_.size;
    at = putSmall(at, note.pitch, '\t');
    return putSmall(at, note.volume, '\n');
}

}  // namespace mmlconv::music
