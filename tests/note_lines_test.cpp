// The note lines of --notes, written from what the last line kept, against
// formatNote's line for each note on its own.
#include "music/note_lines.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using mmlconv::music::Fraction;
using mmlconv::music::Note;
using mmlconv::music::NoteLines;

constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();

Note noteOf(std::uint64_t track, Fraction start, Fraction length, int pitch, int volume) {
    return Note{track, start, length, pitch, volume, 0, 1, 0, 0};
}

// The line as formatNote writes it alone, led by its song.
std::string expectedLine(const Note& note, std::uint64_t song) {
    std::string line = song != 0 ? std::to_string(song) + "\t" : "";
    return line.append(mmlconv::music::formatNote(note)).append("\n");
}

// Writes each line into room of exactly kLineRoom bytes followed by a guard,
// which no line may touch.
std::vector<std::string> writeAll(const std::vector<std::pair<Note, std::uint64_t>>& notes) {
    NoteLines lines;
    constexpr std::size_t kGuard = 16;
    std::vector<std::string> written;
    for (const auto& [note, song] : notes) {
        std::vector<char> room(NoteLines::kLineRoom + kGuard, '#');
        char* end = lines.write(note, song, room.data());
        EXPECT_EQ(std::string(room.end() - kGuard, room.end()), std::string(kGuard, '#'));
        written.emplace_back(room.data(), end);
    }
    return written;
}

TEST(NoteLines, WritesEachLineAsFormatNoteDoes) {
    // Each row follows the one before, so that what a line keeps (the song
    // and track, the length) is kept, changed or dropped in turn.
    const std::vector<std::pair<Note, std::uint64_t>> notes = {
        {noteOf(1, {0, 1}, {1, 4}, 60, 100), 0},
        {noteOf(1, {1, 4}, {1, 4}, 62, 100), 0},                 // the same track and length
        {noteOf(1, {1, 2}, {3, 8}, 62, 100), 0},                 // another length
        {noteOf(1, {7, 8}, {3, 4}, 62, 100), 0},                 // the same denominator, another numerator
        {noteOf(1, {13, 8}, {3, 4}, 62, 100), 1},                // now led by a song
        {noteOf(1, {19, 8}, {3, 4}, 62, 100), 2},                // another song, the same track
        {noteOf(2, {0, 1}, {3, 4}, 62, 100), 2},                 // another track, the same length
        {noteOf(10, {0, 1}, {3, 1}, 0, 0), 2},                   // a length of whole notes
        {noteOf(10, {3, 1}, {3, 1}, 9, 9), 0},                   // the song dropped
        {noteOf(10, {6, 1}, {3, 1}, 10, 10), 0},                 // two digits
        {noteOf(10, {9, 1}, {3, 1}, 99, 99), 0},                 // two digits, the most
        {noteOf(10, {12, 1}, {3, 1}, 100, 127), 0},              // three
        {noteOf(10, {15, 1}, {3, 1}, 999, 127), 0},              // the last in the table
        {noteOf(10, {18, 1}, {3, 1}, 1000, -1), 0},              // past it, and an unknown volume
        {noteOf(10, {21, 1}, {3, 1}, -1, 100), 0},               // a pitch below O0C
        {noteOf(10, {24, 1}, {3, 1}, 12011, 100), 0},            // a pitch from the unknown octave
        {noteOf(99, {9, 10}, {99, 100}, 59, 100), 99},           // the digit counts' edges
        {noteOf(100, {99, 100}, {1, 100}, 59, 100), 100},        //
        {noteOf(12345, {1234567, 64}, {3, 8}, -1, 127), 12345},  // a long start
        {noteOf(kMost, {kMost, kMost - 1}, {kMost - 2, 10000000000000000000u}, 12011, -1), kMost},
        {noteOf(kMost, {9999999999999999999u, 1}, {kMost - 2, 10000000000000000000u}, -2147483647 - 1, 2147483647),
         kMost},
        {noteOf(3, {7, 8}, {1, 4}, 60, 100), 0},    // starts a step or two over the last of theirs:
        {noteOf(3, {9, 8}, {1, 4}, 60, 100), 0},    // on the last digit,
        {noteOf(3, {11, 8}, {1, 4}, 60, 100), 0},   // carried,
        {noteOf(3, {97, 8}, {1, 4}, 60, 100), 0},   //
        {noteOf(3, {99, 8}, {1, 4}, 60, 100), 0},   //
        {noteOf(3, {101, 8}, {1, 4}, 60, 100), 0},  // a digit more,
        {noteOf(3, {1, 1}, {1, 4}, 60, 100), 0},    // and over 1, among others
        {noteOf(3, {19, 16}, {1, 4}, 60, 100), 0},  // kept beside
        {noteOf(3, {9, 1}, {1, 4}, 60, 100), 0},    //
        {noteOf(3, {10, 1}, {1, 4}, 60, 100), 0},   //
        {noteOf(3, {10, 1}, {1, 4}, 60, 100), 0},   // the same start again
        {noteOf(3, {9999999999999999999u, 1}, {1, 4}, 60, 100), 0},
        {noteOf(3, {kMost, 1}, {1, 4}, 60, 100), 0},
        {noteOf(3, {10, 1}, {1, 4}, 60, 100), 0},  // an earlier start
        {noteOf(1, {0, 1}, {1, 4}, 60, 100), 0},   // back to the first line
    };
    const std::vector<std::string> written = writeAll(notes);
    for (std::size_t i = 0; i < notes.size(); ++i)
        EXPECT_EQ(written[i], expectedLine(notes[i].first, notes[i].second)) << "line " << i;
    // Two lines as they read, so that the comparison above compares lines.
    EXPECT_EQ(written[4], "1\t1\t13/8\t3/4\t62\t100\n");
    EXPECT_EQ(written[13], "10\t18\t3\t1000\t-1\n");
}

// Notes as songs have them, a run of the same track, length and song at a
// time, and each number of every size: every line as formatNote's.
TEST(NoteLines, WritesRandomNotesAsFormatNoteDoes) {
    std::mt19937_64 random(37);
    // A number of a random count of digits, from 1 to 20.
    auto number = [&](std::uint64_t least) {
        const int bits = static_cast<int>(random() % 64) + 1;
        const std::uint64_t value = bits == 64 ? random() : random() & ((std::uint64_t{1} << bits) - 1);
        return value < least ? least : value;
    };
    auto small = [&] {
        switch (random() % 4) {
            case 0:
                return static_cast<int>(random() % 128);
            case 1:
                return static_cast<int>(random() % 2000) - 1000;
            case 2:
                return static_cast<int>(random() % 20000);
            default:
                return static_cast<int>(static_cast<std::uint32_t>(random()));
        }
    };
    std::vector<std::pair<Note, std::uint64_t>> notes;
    Note note = noteOf(1, {0, 1}, {1, 4}, 60, 100);
    std::uint64_t song = 0;
    for (int i = 0; i < 200000; ++i) {
        const auto change = random() % 16;
        if (change == 0) note.track = number(1);
        if (change == 1) song = random() % 3 == 0 ? 0 : number(1);
        if (change <= 3) note.length = {number(0), number(1)};
        // Mostly a few over the last start (carried, a digit more), as the
        // notes of a track start, or near a power of ten.
        switch (random() % 8) {
            case 0:
                note.start = {number(0), random() % 4 == 0 ? 1 : number(1)};
                break;
            case 1: {
                std::uint64_t power = 1;
                for (auto tens = random() % 20; tens > 0; --tens) power *= 10;
                note.start = {power - std::min<std::uint64_t>(power, random() % 12), note.start.denominator};
                break;
            }
            default:
                if (note.start.numerator < kMost - 20) note.start.numerator += random() % 12;
                break;
        }
        note.pitch = small();
        note.volume = small();
        notes.emplace_back(note, song);
    }
    const std::vector<std::string> written = writeAll(notes);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (written[i] == expectedLine(notes[i].first, notes[i].second)) continue;
        if (wrong++ == 0) ADD_FAILURE() << "line " << i << ": " << written[i];
    }
    EXPECT_EQ(wrong, 0u);
}

}  // namespace
