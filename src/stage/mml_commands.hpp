// The commands of MML as far as their bytes go: which byte starts which
// command, and how far a command reaches from its letter. What a command
// means (a pitch, a time, a finding) is for its reader; where it ends is
// read here, for the music model and the findings alike:
//
//     note          a-g A-G   accidental, digits, dots, tie (each optional)
//     rest          r         digits, dots
//     octave        o O       one digit
//     length        l L       digits
//     volume        v V       digits
//     tempo         t T       digits
//     note number   n N       digits; after digits, dots and a tie (where
//                             note numbers are read)
//     octave up, octave down, comma: > < , each a byte of its own
//
// An accidental (+ # -) comes only straight after a note's letter, dots
// only after its digits, and a tie (&) last. Every other byte starts
// nothing.
#pragma once

#include <array>
#include <cstdint>

#include "stage/mml_bytes.hpp"

namespace mmlconv {

// What a byte starts where no command is under way.
enum class CommandStart : std::uint8_t {
    kNothing,
    kNote,
    kRest,
    kOctave,
    kLength,
    kVolume,
    kTempo,
    kNoteNumber,
    kOctaveUp,
    kOctaveDown,
    kComma,
};

using CommandStarts = std::array<CommandStart, 256>;

// The starts of every byte, with or without note numbers (a song as
// written for the game has none: there "n" starts nothing).
constexpr CommandStarts commandStarts(bool noteNumbers) {
    CommandStarts table{};
    for (int c = 0; c < 256; ++c) {
        const int lower = c | 0x20;
        CommandStart starts = CommandStart::kNothing;
        if (isNoteLetter(c)) {
            starts = CommandStart::kNote;
        } else if (c == 'r') {
            starts = CommandStart::kRest;
        } else if (lower == 'o') {
            starts = CommandStart::kOctave;
        } else if (lower == 'l') {
            starts = CommandStart::kLength;
        } else if (lower == 'v') {
            starts = CommandStart::kVolume;
        } else if (lower == 't') {
            starts = CommandStart::kTempo;
        } else if (lower == 'n' && noteNumbers) {
            starts = CommandStart::kNoteNumber;
        } else if (c == '>') {
            starts = CommandStart::kOctaveUp;
        } else if (c == '<') {
            starts = CommandStart::kOctaveDown;
        } else if (c == ',') {
            starts = CommandStart::kComma;
        }
        table[static_cast<std::size_t>(c)] = starts;
    }
    return table;
}

inline constexpr CommandStarts kStartsWithNoteNumbers = commandStarts(true);
inline constexpr CommandStarts kStartsWithoutNoteNumbers = commandStarts(false);

// The bytes that go on with a command after its letter, but for the tie
// that ends it: digits, accidentals and dots. Every other byte starts a
// command, ends one or is none, so a command under way before a byte began
// at the last other byte before it. On single bytes and on ByteBlocks (for
// findLast and findFirst).
inline constexpr auto continuesCommand = [](auto c) {
    using Byte = decltype(c);
    // "-" and "." stand together.
    return (static_cast<Byte>(c - '0') <= 9) | (static_cast<Byte>(c - '-') <= 1) | (c == '+') | (c == '#');
};
inline constexpr auto startsOrEndsCommand = [](auto c) { return continuesCommand(c) == 0; };

// What a byte is to a command after its letter.
enum class CommandByte : std::uint8_t { kOther, kAccidental, kDigit, kDot, kTie };

constexpr CommandByte commandByte(int c) {
    if (isDigit(c)) return CommandByte::kDigit;
    if (isAccidental(c)) return CommandByte::kAccidental;
    if (c == '.') return CommandByte::kDot;
    if (c == '&') return CommandByte::kTie;
    return CommandByte::kOther;
}

// How far a command under way has come: what may follow the bytes read of
// it.
enum class CommandPart : std::uint8_t {
    kOutside,           // (of a step) the byte is none of it: the command ended before it
    kEnded,             // no command under way, or one complete
    kNoteLetter,        // a note's letter: an accidental, digits, dots or a tie
    kNoteAccidental,    // its accidental: digits, dots or a tie
    kNoteDigits,        // its digits: digits, dots or a tie
    kNoteDots,          // its dots: dots or a tie
    kRestLetter,        // a rest's letter: digits or dots
    kRestDigits,        // its digits: digits or dots
    kRestDots,          // its dots: dots
    kNumberLetter,      // the letter of a length, volume or tempo: digits
    kNumberDigits,      // its digits: digits
    kNoteNumberLetter,  // a note number's letter: digits
    kNoteNumberDigits,  // its digits: digits, dots or a tie
    kNoteNumberDots,    // its dots: dots or a tie
    kOctaveLetter,      // an octave's letter: its digit
    kOctaveDigits,      // its digit and any after it, which the game passes over
};
inline constexpr std::size_t kCommandParts = 16;

// The part a command is in just after its letter (kEnded for a command of
// one byte, or none).
constexpr CommandPart firstPart(CommandStart start) {
    switch (start) {
        case CommandStart::kNote:
            return CommandPart::kNoteLetter;
        case CommandStart::kRest:
            return CommandPart::kRestLetter;
        case CommandStart::kOctave:
            return CommandPart::kOctaveLetter;
        case CommandStart::kLength:
        case CommandStart::kVolume:
        case CommandStart::kTempo:
            return CommandPart::kNumberLetter;
        case CommandStart::kNoteNumber:
            return CommandPart::kNoteNumberLetter;
        default:
            return CommandPart::kEnded;
    }
}

// The commands' bytes after their letters: each part, and the part after
// an accidental, a digit, a dot and a tie. kOutside: the byte is none of the
// command (it is read afresh); kEnded: it completes it. After an octave's
// digit come the digits the game passes over; a reader that plays the octave
// completes it at its digit.
struct PartRow {
    CommandPart part, afterAccidental, afterDigit, afterDot, afterTie;
};
namespace parts {
using enum CommandPart;
// clang-format off
inline constexpr PartRow kRows[] = {
    // part            accidental       digit              dot              tie
    {kNoteLetter,       kNoteAccidental, kNoteDigits,       kNoteDots,       kEnded},
    {kNoteAccidental,   kOutside,        kNoteDigits,       kNoteDots,       kEnded},
    {kNoteDigits,       kOutside,        kNoteDigits,       kNoteDots,       kEnded},
    {kNoteDots,         kOutside,        kOutside,          kNoteDots,       kEnded},
    {kRestLetter,       kOutside,        kRestDigits,       kRestDots,       kOutside},
    {kRestDigits,       kOutside,        kRestDigits,       kRestDots,       kOutside},
    {kRestDots,         kOutside,        kOutside,          kRestDots,       kOutside},
    {kNumberLetter,     kOutside,        kNumberDigits,     kOutside,        kOutside},
    {kNumberDigits,     kOutside,        kNumberDigits,     kOutside,        kOutside},
    {kNoteNumberLetter, kOutside,        kNoteNumberDigits, kOutside,        kOutside},
    {kNoteNumberDigits, kOutside,        kNoteNumberDigits, kNoteNumberDots, kEnded},
    {kNoteNumberDots,   kOutside,        kOutside,          kNoteNumberDots, kEnded},
    {kOctaveLetter,     kOutside,        kOctaveDigits,     kOutside,        kOutside},
    {kOctaveDigits,     kOutside,        kOctaveDigits,     kOutside,        kOutside},
};
// clang-format on
}  // namespace parts

// The same, for a step of one lookup each: the class of every byte, and the
// part after each class from each part.
inline constexpr std::array<CommandByte, 256> kCommandBytes = [] {
    std::array<CommandByte, 256> table{};
    for (int c = 0; c < 256; ++c) table[static_cast<std::size_t>(c)] = commandByte(c);
    return table;
}();
inline constexpr std::array<std::array<CommandPart, 5>, kCommandParts> kNextParts = [] {
    std::array<std::array<CommandPart, 5>, kCommandParts> table{};
    for (auto& row : table) row.fill(CommandPart::kOutside);
    for (const PartRow& row : parts::kRows) {
        auto& next = table[static_cast<std::size_t>(row.part)];
        next[static_cast<std::size_t>(CommandByte::kAccidental)] = row.afterAccidental;
        next[static_cast<std::size_t>(CommandByte::kDigit)] = row.afterDigit;
        next[static_cast<std::size_t>(CommandByte::kDot)] = row.afterDot;
        next[static_cast<std::size_t>(CommandByte::kTie)] = row.afterTie;
    }
    return table;
}();
// The bytes that go on with a command but its tie, as the search above
// reads them 64 at a time, are those of the table.
static_assert([] {
    for (int c = 0; c < 256; ++c) {
        const CommandByte byte = kCommandBytes[static_cast<std::size_t>(c)];
        const bool goesOn = byte != CommandByte::kOther && byte != CommandByte::kTie;
        if ((continuesCommand(static_cast<unsigned char>(c)) != 0) != goesOn) return false;
    }
    return true;
}());

// The part after byte `c` from `part`.
constexpr CommandPart nextPart(CommandPart part, unsigned char c) {
    return kNextParts[static_cast<std::size_t>(part)][static_cast<std::size_t>(kCommandBytes[c])];
}

}  // namespace mmlconv
