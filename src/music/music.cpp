// The music model's conveniences: a whole text read at once, problems in
// words, frequencies and the one-line form of a note. The rules are in
// music.hpp, the reading in reader.cpp.
#include "music/music.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace mmlconv::music {

Song read(std::string_view text, Dialect dialect, AtComma atComma) {
    SongCollector collector;
    Reader reader(collector, dialect, atComma);
    reader.feed(text);
    reader.finish();
    return std::move(collector.song);
}

std::string describe(const Problem& problem) {
    std::string value = std::to_string(problem.value);
    switch (problem.kind) {
        case ProblemKind::kOctaveOutOfRange:
            return "octave " + value + " is outside 0-9";
        case ProblemKind::kNumberMissing:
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
    return "unknown problem";
}

double frequency(int pitch) { return 440.0 * std::exp2((pitch - 57) / 12.0); }

namespace {

// A number, then a fraction as Fraction::toString writes it, at `at`;
// each returns the end of what it wrote.
// Two digits at a time, from the right, into a buffer of the longest
// number's size, then moved in one copy of that size (the line has room for
// it; what lies past the number is written over next): note lines are
// written by the million.
constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

char* putNumber(char* at, std::uint64_t value) {
    // The digits end at kLongest, and any 20 bytes from their first can be
    // read.
    constexpr std::size_t kLongest = 20;
    char digits[2 * kLongest] = {};
    char* from = digits + kLongest;
    while (value >= 100) {
        from -= 2;
        std::memcpy(from, &kDigitPairs[static_cast<std::size_t>(value % 100) * 2], 2);
        value /= 100;
    }
    if (value >= 10) {
        from -= 2;
        std::memcpy(from, &kDigitPairs[static_cast<std::size_t>(value) * 2], 2);
    } else {
        *--from = static_cast<char>('0' + value);
    }
    std::memcpy(at, from, kLongest);
    return at + (digits + kLongest - from);
}

char* putNumber(char* at, int value) {
    if (value < 0) {
        *at++ = '-';
        return putNumber(at, static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)));
    }
    return putNumber(at, static_cast<std::uint64_t>(value));
}

char* putFraction(char* at, const Fraction& fraction) {
    at = putNumber(at, fraction.numerator);
    if (fraction.denominator == 1) return at;
    *at++ = '/';
    return putNumber(at, fraction.denominator);
}

}  // namespace

char* formatNote(const Note& note, char* text) {
    char* at = putNumber(text, note.track);
    *at++ = '\t';
    at = putFraction(at, note.start);
    *at++ = '\t';
    at = putFraction(at, note.length);
    *at++ = '\t';
    at = putNumber(at, note.pitch);
    *at++ = '\t';
    return putNumber(at, note.volume);
}

std::string formatNote(const Note& note) {
    char text[kNoteTextMost];
    return std::string(text, formatNote(note, text));
}

}  // namespace mmlconv::music
