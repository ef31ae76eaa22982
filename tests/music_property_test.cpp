// Converting a song keeps what it sounds like: the notes of the converted
// song, read in the written dialect, are the notes of the song read in the
// accepted dialect, in track, start, length, pitch and volume. Checked on a
// fixed sample of generated songs (reference/song_generator.hpp), with and
// without layout; a failure gives how many songs sound different, the
// shortest of them, its conversion and the first note that differs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "music/music.hpp"
#include "pipeline/converter.hpp"
#include "reference/song_generator.hpp"

namespace {

using mmlconv::music::AtComma;
using mmlconv::music::Dialect;
using mmlconv::music::Note;

constexpr std::uint64_t kSongs = 100000;

// What a listener hears of a note: not where its command stands.
bool soundsAlike(const Note& a, const Note& b) {
    return a.track == b.track && a.start == b.start && a.length == b.length && a.pitch == b.pitch &&
           a.volume == b.volume;
}

std::string heard(const std::vector<Note>& notes, std::size_t i) {
    return i < notes.size() ? mmlconv::music::formatNote(notes[i]) : "(no note)";
}

// Empty where conversion keeps the notes of `song`, else the first note
// that differs, before and after. The converted song sets its own octave,
// length and volume after every comma, so it plays the same however a
// player treats a comma: read with the state unknown there too.
std::string difference(const std::string& song, AtComma atComma) {
    std::vector<Note> before = mmlconv::music::read(song, Dialect::kAccepted).notes;
    std::vector<Note> after =
        mmlconv::music::read(mmlconv::convertText(song, mmlconv::TextUnit::kSong), Dialect::kWritten, atComma).notes;
    std::size_t i = 0;
    while (i < before.size() && i < after.size() && soundsAlike(before[i], after[i])) ++i;
    if (i == before.size() && i == after.size()) return "";
    return "note " + std::to_string(i + 1) + ": " + heard(before, i) + " becomes " + heard(after, i);
}

void expectConversionKeepsTheNotes(bool layout, AtComma atComma = AtComma::kReset) {
    std::uint64_t failures = 0;
    std::string shortest;
    for (std::uint64_t seed = 1; seed <= kSongs; ++seed) {
        std::string song = mmlconv::testing::SongGenerator(seed, {.layout = layout}).song();
        if (difference(song, atComma).empty()) continue;
        ++failures;
        if (shortest.empty() || song.size() < shortest.size()) shortest = song;
    }
    EXPECT_EQ(failures, 0u) << failures << " of " << kSongs << " songs sound different converted. The shortest:\n"
                            << shortest << "\nconverted:\n"
                            << mmlconv::convertText(shortest, mmlconv::TextUnit::kSong) << "\n"
                            << difference(shortest, atComma);
}

TEST(MusicProperty, ConversionKeepsTheNotes) { expectConversionKeepsTheNotes(false); }

TEST(MusicProperty, ConversionKeepsTheNotesOfSongsWithLayout) { expectConversionKeepsTheNotes(true); }

TEST(MusicProperty, ConversionKeepsTheNotesWithTheStateUnknownAtEachComma) {
    expectConversionKeepsTheNotes(true, AtComma::kUnknown);
}

}  // namespace
