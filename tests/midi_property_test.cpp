// MIDI files against an independent reader (python3-mido, through
// midi_notes.py): the file exported from a song holds the model's notes
// exactly, tick for tick, on 10,000 generated songs with tempo changes and
// lengths of thirds and fifths. A failure gives how many songs differ and
// the shortest of them with its first difference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "midi/export.hpp"
#include "music/exact.hpp"
#include "music/music.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"

namespace {

namespace fs = std::filesystem;
using mmlconv::music::Dialect;

constexpr int kSongs = 10000;

__extension__ typedef unsigned __int128 Wide;

// A generated song with tempo commands and lengths of thirds, fifths and
// sixths put in before some of its notes and rests, where nothing can join
// them to what is before.
std::string songWithTempos(std::uint64_t seed) {
    std::string plain = mmlconv::testing::SongGenerator(seed).song();
    mmlconv::testing::RandomPicks random(seed * 7919);
    static const char* const kOdd[] = {"l3", "l5", "l6", "l7", "l12", "l24", "l48", "l10"};
    std::string song;
    for (char c : plain) {
        unsigned char lower = static_cast<unsigned char>(c) | 0x20;
        if ((lower >= 'a' && lower <= 'g') || c == 'r') {
            if (random.pick(0, 9) == 0) song += "t" + std::to_string(random.pick(30, 300));
            if (random.pick(0, 19) == 0) song += random.oneOf(kOdd);
        }
        song += c;
    }
    return song;
}

// What the model says the file must hold, in the independent reader's lines.
std::vector<std::string> expectedLines(const mmlconv::music::Song& song, std::uint16_t division, bool& exact) {
    std::vector<std::string> lines;
    auto ticks = [&](mmlconv::music::Fraction time) {
        Wide scaled = Wide{time.numerator} * (4u * division);
        if (scaled % time.denominator != 0) exact = false;
        return std::to_string(static_cast<std::uint64_t>(scaled / time.denominator));
    };
    // The first track's tempos, from 120 at the start, a change at the same
    // time as another overtaking it.
    std::map<std::string, std::string> tempos{{"0", "500000"}};
    std::vector<std::string> order{"0"};
    for (const auto& change : song.tempos) {
        if (change.track != 1) continue;
        std::string at = ticks(change.time);
        if (!tempos.contains(at)) order.push_back(at);
        tempos[at] = std::to_string((60000000 + change.tempo / 2) / change.tempo);
    }
    std::string last;
    for (const std::string& at : order) {
        if (tempos[at] == last) continue;
        last = tempos[at];
        lines.push_back("tempo 0 " + at + " " + last);
    }
    for (const auto& note : song.notes) {
        if (note.volume == 0 || note.pitch + 12 > 127) continue;
        mmlconv::music::Fraction end = mmlconv::music::add(note.start, note.length).value();
        lines.push_back("note " + std::to_string(note.track - 1) + " " +
                        std::to_string(mmlconv::midi::channelOfTrack(note.track)) + " " +
                        std::to_string(note.pitch + 12) + " " + std::to_string(note.volume) + " " + ticks(note.start) +
                        " " + ticks(end));
    }
    return lines;
}

// The reader's lines for each file, tempos before notes as expected.
std::map<std::string, std::vector<std::string>> readerLines(const fs::path& list, const fs::path& out) {
    std::string command =
        "'" MMLCONV_MIDO_PYTHON "' '" MMLCONV_MIDI_NOTES "' --stdin < '" + list.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::map<std::string, std::vector<std::string>> files;
    std::ifstream in(out);
    std::string line, name;
    std::vector<std::string> tempos, notes;
    auto flush = [&] {
        if (name.empty()) return;
        tempos.insert(tempos.end(), notes.begin(), notes.end());
        files[name] = tempos;
        tempos.clear();
        notes.clear();
    };
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "file" || kind == "error") {
            flush();
            words >> name;
            if (kind == "error") files[name] = {line};
            if (kind == "error") name.clear();
        } else {
            (kind == "tempo" ? tempos : notes).push_back(line);
        }
    }
    flush();
    return files;
}

TEST(MidiProperty, ExportHoldsTheModelsNotesAsAnIndependentReaderReadsThem) {
    if (std::string(MMLCONV_MIDO_PYTHON).empty()) GTEST_SKIP() << "python3-mido is not installed";
    fs::path folder = fs::temp_directory_path() / ("mmlconv-midi-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream list(folder / "list");
    std::vector<std::string> songs(kSongs);
    std::vector<std::vector<std::string>> expected(kSongs);
    int inexact = 0;
    for (int i = 0; i < kSongs; ++i) {
        songs[i] = songWithTempos(static_cast<std::uint64_t>(i + 1));
        mmlconv::music::Song song = mmlconv::music::read(songs[i], Dialect::kAccepted);
        mmlconv::midi::Exported file = mmlconv::midi::exportSong(song);
        ASSERT_FALSE(file.refusal) << songs[i];
        bool exact = true;
        expected[i] = expectedLines(song, file.ticksPerQuarter, exact);
        if (!exact) ++inexact;
        fs::path name = folder / (std::to_string(i) + ".mid");
        std::ofstream(name, std::ios::binary) << file.bytes;
        list << name.string() << "\n";
    }
    list.close();
    EXPECT_EQ(inexact, 0) << "songs whose times do not land on the file's ticks";
    std::map<std::string, std::vector<std::string>> read = readerLines(folder / "list", folder / "notes");
    int differing = 0;
    std::string shortest, why;
    for (int i = 0; i < kSongs; ++i) {
        std::vector<std::string> got = read[(folder / (std::to_string(i) + ".mid")).string()];
        if (got == expected[i]) continue;
        ++differing;
        if (!shortest.empty() && songs[i].size() >= shortest.size()) continue;
        shortest = songs[i];
        std::size_t at = 0;
        while (at < got.size() && at < expected[i].size() && got[at] == expected[i][at]) ++at;
        why = "line " + std::to_string(at + 1) + ": the reader gives '" + (at < got.size() ? got[at] : "nothing") +
              "', the model '" + (at < expected[i].size() ? expected[i][at] : "nothing") + "'";
    }
    EXPECT_EQ(differing, 0) << differing << " of " << kSongs << " files differ from the model. The shortest song:\n"
                            << shortest << "\n"
                            << why;
    fs::remove_all(folder);
}

}  // namespace
