// MIDI in and out, proven with the music model and an independent reader
// (python3-mido, through midi_notes.py):
// - the file exported from a song holds the model's notes exactly, tick for
//   tick, on 10,000 generated songs with tempo changes and lengths of
//   thirds, fifths and sevenths;
// - a generated file whose notes lie on the grid imports to MML whose notes
//   are the file's, in as few voices as its chords need;
// - a song on the 1/64 grid exported and imported again keeps every note,
//   on 10,000 generated songs, read as a game reads them (nothing kept
//   over a comma);
// - a sequencer's file (tracks of chords, tempo changes, velocities, drums,
//   notes off the grid) imports to the notes the independent reader finds
//   in it, moved to the grid, with findings for the drums and the moves.
// A failure gives how many differ and the shortest with its difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "midi/export.hpp"
#include "midi/import.hpp"
#include "midi/smf.hpp"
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

// What a listener hears of a note, wherever its track: start, length,
// pitch, volume.
using Heard = std::tuple<mmlconv::music::Fraction, mmlconv::music::Fraction, int, int>;

std::vector<Heard> heard(const std::vector<mmlconv::music::Note>& notes) {
    std::vector<Heard> out;
    for (const auto& note : notes) out.emplace_back(note.start, note.length, note.pitch, note.volume);
    std::sort(out.begin(), out.end());
    return out;
}

// The game's reading of imported MML: the written dialect, nothing kept
// over a comma.
mmlconv::music::Song asTheGameReads(const std::string& text) {
    return mmlconv::music::read(text, Dialect::kWritten, mmlconv::music::AtComma::kUnknown);
}

std::string shown(const std::vector<Heard>& notes) {
    std::string out;
    for (const auto& [start, length, pitch, volume] : notes)
        out += start.toString() + " " + length.toString() + " " + std::to_string(pitch) + " " + std::to_string(volume) +
               "; ";
    return out;
}

bool onTheGrid(mmlconv::music::Fraction time) { return 64 % time.denominator == 0; }

TEST(MidiProperty, ASongOnTheGridComesBackNoteForNote) {
    int kept = 0, differing = 0, tried = 0;
    std::string shortest, why;
    for (std::uint64_t seed = 1; kept < kSongs; ++seed) {
        ++tried;
        std::string text = mmlconv::testing::SongGenerator(seed).song();
        mmlconv::music::Song song = mmlconv::music::read(text, Dialect::kAccepted);
        bool grid = std::all_of(song.notes.begin(), song.notes.end(),
                                [](const auto& n) { return onTheGrid(n.start) && onTheGrid(n.length); });
        if (!grid) continue;
        ++kept;
        std::vector<mmlconv::music::Note> audible;
        std::uint64_t sounding = 0, lastTrack = 0;
        for (const auto& note : song.notes) {
            if (note.volume == 0) continue;
            audible.push_back(note);
            if (note.track != lastTrack) ++sounding;
            lastTrack = note.track;
        }
        mmlconv::midi::ReadResult file = mmlconv::midi::read(mmlconv::midi::exportSong(song).bytes);
        ASSERT_TRUE(file.file);
        mmlconv::midi::Imported back = mmlconv::midi::importFile(*file.file);
        mmlconv::music::Song again = asTheGameReads(back.text);
        std::string problem;
        if (heard(again.notes) != heard(audible)) {
            problem = "notes: " + shown(heard(audible)) + "\ncame back as: " + shown(heard(again.notes));
        } else if (back.voices != std::max<std::uint64_t>(sounding, 1)) {
            problem = std::to_string(back.voices) + " voices for " + std::to_string(sounding) + " tracks";
        } else if (!again.problems.empty() || !back.findings.empty()) {
            problem = "problems or findings";
        }
        if (problem.empty()) continue;
        ++differing;
        if (shortest.empty() || text.size() < shortest.size()) {
            shortest = text;
            why = problem + "\nimported: " + back.text;
        }
    }
    EXPECT_EQ(differing, 0) << differing << " of " << kSongs << " songs on the grid (of " << tried
                            << " generated) come back different. The shortest:\n"
                            << shortest << "\n"
                            << why;
}

// A file such as a sequencer writes: 1 to 3 tracks of 1 or 2 channels, each
// a run of chords of 1 to 4 notes and single notes, with rests, velocities
// and tempo changes; with `drums`, a drum track; with `offGrid`, some
// starts and ends between the steps of the 1/64 grid. `voices` is how many
// voices the chords need, channel by channel, on the grid.
mmlconv::midi::File sequencerFile(std::uint64_t seed, bool drums, bool offGrid, std::uint64_t& voices) {
    mmlconv::testing::RandomPicks random(seed);
    mmlconv::midi::File file;
    const int stepTicks = random.pick(1, 8);  // ticks a 1/64 note
    file.ticksPerQuarter = static_cast<std::uint16_t>(stepTicks * 16);
    int tracks = random.pick(1, 3);
    voices = 0;
    std::uint64_t end = 0;
    for (int t = 0; t < tracks; ++t) {
        mmlconv::midi::Track& track = file.tracks.emplace_back();
        int channels = random.pick(1, 2);
        for (int c = 0; c < channels; ++c) {
            std::uint8_t channel = static_cast<std::uint8_t>(t * 2 + c);
            if (channel == 9) channel = 15;
            std::uint64_t step = static_cast<std::uint64_t>(random.pick(0, 4));
            std::uint64_t thickest = 0;
            for (int chords = random.pick(1, 12); chords-- > 0;) {
                int size = random.pick(1, 4);
                std::uint64_t length = static_cast<std::uint64_t>(random.pick(1, 48));
                std::vector<int> keys;
                while (static_cast<int>(keys.size()) < size) {
                    int key = random.pick(11, 127);
                    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
                }
                for (int key : keys) {
                    std::uint64_t from = step * static_cast<std::uint64_t>(stepTicks);
                    std::uint64_t to = (step + length) * static_cast<std::uint64_t>(stepTicks);
                    // Anywhere between two steps, halfway too; a note of one
                    // step may end up shorter than a step.
                    if (offGrid && stepTicks > 1 && random.pick(0, 2) == 0)
                        from += static_cast<std::uint64_t>(random.pick(1, stepTicks - 1));
                    if (offGrid && stepTicks > 1 && length > 1 && random.pick(0, 2) == 0)
                        to -= static_cast<std::uint64_t>(random.pick(1, stepTicks - 1));
                    auto k = static_cast<std::uint8_t>(key);
                    auto velocity = static_cast<std::uint8_t>(random.pick(1, 127));
                    track.messages.push_back({from, static_cast<std::uint8_t>(0x90 | channel), k, velocity});
                    track.messages.push_back({to, static_cast<std::uint8_t>(0x80 | channel), k, 0});
                    end = std::max(end, to);
                }
                thickest = std::max<std::uint64_t>(thickest, keys.size());
                step += length + static_cast<std::uint64_t>(random.pick(0, 8));
            }
            voices += thickest;
        }
        // Notes off before notes on at the same tick, as sequencers write.
        std::stable_sort(track.messages.begin(), track.messages.end(), [](const auto& a, const auto& b) {
            return std::pair(a.tick, a.status >= 0x90) < std::pair(b.tick, b.status >= 0x90);
        });
        if (t == 0)
            for (int changes = random.pick(0, 3); changes-- > 0;) {
                auto at = static_cast<std::uint64_t>(random.pick(0, 200) * stepTicks);
                track.tempos.push_back({at, static_cast<std::uint32_t>(random.pick(200000, 1500000))});
            }
        std::stable_sort(track.tempos.begin(), track.tempos.end(),
                         [](const auto& a, const auto& b) { return a.tick < b.tick; });
    }
    if (drums) {
        mmlconv::midi::Track& track = file.tracks.emplace_back();
        for (std::uint64_t beat = 0; beat < 16; ++beat) {
            auto at = beat * static_cast<std::uint64_t>(file.ticksPerQuarter);
            track.messages.push_back({at, 0x99, 36, 100});
            track.messages.push_back({at + 1, 0x89, 36, 0});
        }
    }
    for (auto& track : file.tracks) {
        track.end = end;
        for (const auto& m : track.messages) track.end = std::max(track.end, m.tick);
    }
    return file;
}

TEST(MidiProperty, AFileOnTheGridImportsToItsNotesInTheFewestVoices) {
    int differing = 0;
    std::string why;
    for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
        std::uint64_t voices = 0;
        mmlconv::midi::File file = sequencerFile(seed, false, false, voices);
        mmlconv::midi::Imported imported = mmlconv::midi::importFile(file);
        std::vector<Heard> expected;
        for (const auto& track : file.tracks)
            for (const auto& on : track.messages) {
                if (on.status < 0x90) continue;
                auto off = std::find_if(track.messages.begin(), track.messages.end(), [&](const auto& m) {
                    return m.status == (on.status & 0x8F) && m.data1 == on.data1 && m.tick > on.tick;
                });
                std::uint64_t whole = 4u * file.ticksPerQuarter;
                auto fraction = [&](std::uint64_t ticks) {
                    std::uint64_t g = std::gcd(ticks, whole);
                    return mmlconv::music::Fraction{ticks / g, whole / g};
                };
                expected.emplace_back(fraction(on.tick), fraction(off->tick - on.tick), on.data1 - 12, on.data2);
            }
        std::sort(expected.begin(), expected.end());
        mmlconv::music::Song song = asTheGameReads(imported.text);
        if (heard(song.notes) == expected && imported.voices == voices && imported.findings.empty() &&
            song.problems.empty())
            continue;
        if (differing++ == 0)
            why = "seed " + std::to_string(seed) + ": " + std::to_string(imported.voices) + " voices for " +
                  std::to_string(voices) + "\nexpected " + shown(expected) + "\nimported " + shown(heard(song.notes)) +
                  "\n" + imported.text;
    }
    EXPECT_EQ(differing, 0) << why;
}

TEST(MidiProperty, ASequencersFileImportsAsTheIndependentReaderHearsIt) {
    if (std::string(MMLCONV_MIDO_PYTHON).empty()) GTEST_SKIP() << "python3-mido is not installed";
    fs::path folder = fs::temp_directory_path() / ("mmlconv-sequencer-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream list(folder / "list");
    constexpr int kFiles = 200;
    std::vector<mmlconv::midi::File> files;
    for (int i = 0; i < kFiles; ++i) {
        std::uint64_t voices = 0;
        files.push_back(sequencerFile(static_cast<std::uint64_t>(i + 1), true, true, voices));
        fs::path name = folder / (std::to_string(i) + ".mid");
        std::ofstream(name, std::ios::binary) << mmlconv::midi::write(files.back());
        list << name.string() << "\n";
    }
    list.close();
    std::map<std::string, std::vector<std::string>> read = readerLines(folder / "list", folder / "notes");
    int differing = 0, moved = 0;
    std::string why;
    for (int i = 0; i < kFiles; ++i) {
        const mmlconv::midi::File& file = files[static_cast<std::size_t>(i)];
        mmlconv::midi::Imported imported = mmlconv::midi::importFile(file);
        // The independent reader's notes (not the drums'), moved to the
        // nearest 1/64, halves up, a note of no length keeping one step.
        std::uint64_t whole = 4u * file.ticksPerQuarter;
        auto step = [&](std::uint64_t tick) { return (tick * 64 + whole / 2) / whole; };
        std::vector<Heard> expected;
        for (const std::string& line : read[(folder / (std::to_string(i) + ".mid")).string()]) {
            std::istringstream words(line);
            std::string kind;
            std::uint64_t track = 0, channel = 0, start = 0, end = 0;
            int key = 0, velocity = 0;
            words >> kind >> track >> channel >> key >> velocity >> start >> end;
            if (kind != "note" || channel == 9) continue;
            std::uint64_t from = step(start), to = std::max(step(end), step(start) + 1);
            auto fraction = [](std::uint64_t steps) {
                std::uint64_t g = std::gcd<std::uint64_t>(steps, 64);
                return mmlconv::music::Fraction{steps / g, 64 / g};
            };
            expected.emplace_back(fraction(from), fraction(to - from), key - 12, velocity);
        }
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> said;
        for (const auto& finding : imported.findings) said.push_back(finding.message);
        bool drumsSaid = !said.empty() && said[0] == "16 notes on channel 10, the drums, left out: MML plays pitches";
        if (said.size() == 2 && said[1].find("moved to the 1/64 grid") != std::string::npos) ++moved;
        std::vector<Heard> got = heard(asTheGameReads(imported.text).notes);
        if (got == expected && drumsSaid) continue;
        if (differing++ == 0)
            why = "file " + std::to_string(i) + ": findings " + (said.empty() ? "none" : said[0]) + "\nexpected " +
                  shown(expected) + "\nimported " + shown(got) + "\n" + imported.text;
    }
    EXPECT_EQ(differing, 0) << why;
    EXPECT_GT(moved, kFiles / 2) << "most files have notes off the grid, and a finding says so";
    fs::remove_all(folder);
}

}  // namespace
