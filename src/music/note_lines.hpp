// Note lines by the million: the notes of a song written one a line, each
// line byte for byte what formatNote writes (track, start, length, pitch,
// volume, tab-separated), optionally led by its MML@ song's number and a
// tab, and ended by a line feed.
//
// A song's notes repeat most of what a line says: the song and the track
// change at a comma, the length with a length command, and pitches and
// volumes are small numbers. So the writer keeps the text of the last song
// and track and of the last length and copies it while they stay, takes a
// pitch or volume below 1,000 from a table, and formats only the start,
// two digits at a time, straight into the line. Every piece is copied in
// a store of fixed size, which may write past the line's end into room the
// caller gives (kLineRoom), the next line writing over it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "music/music.hpp"

namespace mmlconv::music {

// A number, and a fraction as Fraction::toString writes it, at `at`: each
// returns the end of what it wrote, and writes nothing past it. The digits
// are counted first, then written two at a time from the last.
namespace digits {

inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

inline constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t power = 1;
    for (std::uint64_t& each : powers) {
        each = power;
        power *= 10;
    }
    return powers;
}();

// How many decimal digits `value` has (0 has one): from its bits, within
// one, then against the power of ten there.
inline std::size_t digitCount(std::uint64_t value) {
    const auto guess = static_cast<std::size_t>((std::bit_width(value | 1) * 1233) >> 12);
    return guess + ((value | 1) >= kPowersOfTen[guess] ? 1 : 0);
}

inline char* writeNumber(char* at, std::uint64_t value) {
    char* const end = at + digitCount(value);
    char* digit = end;
    while (value >= 100) {
        digit -= 2;
        std::memcpy(digit, &kDigitPairs[static_cast<std::size_t>(value % 100) * 2], 2);
        value /= 100;
    }
    if (value >= 10) {
        std::memcpy(digit - 2, &kDigitPairs[static_cast<std::size_t>(value) * 2], 2);
    } else {
        digit[-1] = static_cast<char>('0' + value);
    }
    return end;
}

inline char* writeNumber(char* at, int value) {
    if (value < 0) {
        *at++ = '-';
        return writeNumber(at, static_cast<std::uint64_t>(-static_cast<std::int64_t>(value)));
    }
    return writeNumber(at, static_cast<std::uint64_t>(value));
}

inline char* writeFraction(char* at, Fraction fraction) {
    at = writeNumber(at, fraction.numerator);
    if (fraction.denominator == 1) return at;
    *at++ = '/';
    return writeNumber(at, fraction.denominator);
}

// The numbers below 1,000, the pitches and volumes of nearly every note,
// as text: up to three digits in a word, stored whole.
struct SmallNumber {
    std::array<char, 4> text;
    std::uint8_t size;
};
inline constexpr std::size_t kSmallNumbers = 1000;
inline constexpr std::array<SmallNumber, kSmallNumbers> kSmall = [] {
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

// A pitch or volume, then `after`; it may write up to 4 bytes past its end.
inline char* writeSmall(char* at, int value, char after) {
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

}  // namespace digits

using digits::writeFraction;
using digits::writeNumber;

class NoteLines {
public:
    // The longest line: a song's number and a tab, the note, a line feed.
    static constexpr std::size_t kLineMost = 21 + kNoteTextMost + 1;
    // What a line may write over, from its first byte.
    static constexpr std::size_t kLineRoom = kLineMost + 64;

    // Writes the line of `note` at `text`, which has room for kLineRoom
    // bytes, led by `song` and a tab where `song` is not 0; returns the
    // line's end, after its line feed.
    char* write(const Note& note, std::uint64_t song, char* text) {
        if (note.track != track_ || song != song_) keepLeader(song, note.track);
        std::memcpy(text, leader_.text.data(), Kept::kRoom);
        char* at = writeStart(note.start, text + leader_.size);
        if (note.length != lengthKept_) keepLength(note.length);
        std::memcpy(at, length_.text.data(), Kept::kRoom);
        at += length_.size;
        at = digits::writeSmall(at, note.pitch, '\t');
        return digits::writeSmall(at, note.volume, '\n');
    }

private:
    // A piece of a line kept as text, with what it says.
    struct Kept {
        static constexpr std::size_t kRoom = 48;
        std::array<char, kRoom> text{};
        std::size_t size = 0;
    };
    // The last start of a denominator, "numerator/denominator" (or the
    // numerator alone over 1): the next start over it is mostly a few more,
    // added to its last digit.
    struct Start {
        Kept kept;
        Fraction value{0, 0};    // none yet
        std::size_t digits = 0;  // of the numerator
    };
    static constexpr std::size_t kStarts = 8;

    char* writeStart(Fraction start, char* at) {
        Start& kept = starts_[static_cast<std::size_t>(std::countr_zero(start.denominator)) % kStarts];
        if (kept.value.denominator != start.denominator || start.numerator < kept.value.numerator ||
            start.numerator - kept.value.numerator >= 10 || !addToLastDigit(kept, start.numerator))
            keepStart(kept, start);
        std::memcpy(at, kept.kept.text.data(), Kept::kRoom);
        return at + kept.kept.size;
    }
    // Adds the numerator's step, under 10, to the kept numerator's digits,
    // carrying; false where a digit more is needed.
    static bool addToLastDigit(Start& kept, std::uint64_t numerator) {
        char* digit = kept.kept.text.data() + kept.digits - 1;
        int sum = *digit - '0' + static_cast<int>(numerator - kept.value.numerator);
        kept.value.numerator = numerator;
        for (; sum >= 10; sum = *digit - '0' + 1) {
            *digit = static_cast<char>('0' + sum - 10);
            if (digit == kept.kept.text.data()) return false;
            --digit;
        }
        *digit = static_cast<char>('0' + sum);
        return true;
    }
    void keepLeader(std::uint64_t song, std::uint64_t track);
    void keepLength(Fraction length);
    static void keepStart(Start& kept, Fraction start);

    // "song\ttrack\t" (or "track\t"), for these (no track is 0).
    Kept leader_;
    std::uint64_t song_ = 0, track_ = 0;
    // "\tlength\t", for this length (none yet).
    Kept length_;
    Fraction lengthKept_{0, 0};
    std::array<Start, kStarts> starts_{};
};

}  // namespace mmlconv::music
