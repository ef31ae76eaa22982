// mmlconv-file and MIDI files, end to end: the files --midi and
// --midi-input write (read back by the library's reader), their findings
// on standard error, and that a failure leaves the output as it was.
#include <algorithm>
#include <filesystem>
#include <numeric>
#include <sstream>

#include "file_program.hpp"
#include "midi/smf.hpp"
#include "music/exact.hpp"
#include "music/music.hpp"

namespace {

using namespace file_program;
using mmlconv::midi::Message;

// The notes of the first track of a file, or a failure.
std::vector<Message> notesOf(const std::string& bytes, std::size_t track = 0) {
    // ADD_FAILURE and an empty result are used because the ASSERT macros cannot stand in a
    // function that returns a value.
    mmlconv::midi::ReadResult file = mmlconv::midi::read(bytes);
    if (!file.file) {
        ADD_FAILURE() << file.error->toString();
        return {};
    }
    return file.file->tracks.at(track).messages;
}

TEST_F(FileProgram, WritesTheNotesOfTheResultAsAMidiFile) {
    quiet_ = false;
    // c4.& and c make one note of 1440 + 480 = 1920 ticks, and n60 is O5C, MIDI 72. The l8 ends at
    // the comma, so the e in the second track is a quarter. That track's t150 comes after its last
    // note, so it plays at t120 throughout.
    write("song.mml", "MML@t150 l8 c4.&c n60,\nr8 V8 et150;");
    Outcome result = run({"--midi", "song.mid", "song.mml"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "song.mml:1:5: warning: the tracks end at different times: track 1 at 1.00 s (2.5 beats), track 2 at "
              "0.75 s (1.5 beats)\n"
              "song.mml: 1 warning\n"
              "song.mml:2:8: warning: MIDI file: track 2 plays at other tempos than track 1; a MIDI file has one "
              "tempo map, track 1's, and plays every track at it\n");
    std::string file = read("song.mid");
    EXPECT_EQ(notesOf(file), (std::vector<Message>{
                                 {0, 0x90, 60, 100}, {1920, 0x80, 60, 0}, {1920, 0x90, 72, 100}, {2400, 0x80, 72, 0}}));
    // V8 of the small scale is heard as 80, and the rest of an eighth puts the note-on at 480.
    EXPECT_EQ(notesOf(file, 1), (std::vector<Message>{{480, 0x91, 64, 80}, {1440, 0x81, 64, 0}}));
    // --midi-input writes the song as it was read, --midi the result of the conversion. Both must
    // give the same bytes.
    EXPECT_EQ(run({"--midi-input=input.mid", "song.mml"}).status, 0);
    EXPECT_EQ(read("input.mid"), file) << "conversion keeps the notes";
    // The same warnings that left the status at 0 above make it 1 under --strict.
    EXPECT_EQ(run({"--strict", "-q", "--midi", "strict.mid", "song.mml"}).status, 1) << "a MIDI finding is a finding";

    // A title before the song is no music, on either side.
    write("titled.mml", "Title: a tune\n" + read("song.mml") + "\n");
    EXPECT_EQ(run({"-q", "--midi-input", "titled.mid", "titled.mml"}).status, 0);
    EXPECT_EQ(read("titled.mid"), file);
    EXPECT_EQ(run({"-q", "--midi", "titled.mid", "titled.mml"}).status, 0);
    EXPECT_EQ(read("titled.mid"), file);
}

TEST_F(FileProgram, LeavesTheMidiFileAsItWasWhenItCannotBeWritten) {
    // Content that is no MIDI file, so that any write to it would show.
    write("song.mid", "kept");
    Outcome missing = run({"--midi", "song.mid", "missing.mml"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(read("song.mid"), "kept");
    // Two songs in one input can be read but not put in one MIDI file, so this failure comes later
    // than that of a missing input.
    write("two.mml", "MML@c;\nMML@d,e;\n");
    for (const char* option : {"--midi", "--midi-input"}) {
        Outcome two = run({option, "song.mid", "two.mml"});
        EXPECT_EQ(two.status, 2);
        EXPECT_EQ(two.err,
                  "mmlconv-file: two.mml: cannot be written as MIDI: holds 2 MML@ songs, and a MIDI file is of "
                  "one song (give each song a file of its own)\n");
    }
    EXPECT_EQ(read("song.mid"), "kept");
    // With its input gone, the listing shows whether the failed runs left a temporary file beside
    // the output.
    std::remove(path("two.mml").c_str());
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mid"}));
    // The inputs named here do not exist in the directory. The message must be about the options,
    // so the combination has to be refused before an input is opened.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--midi", "a.mid", "-o", "b", "song.mml"},
                                               {"--midi", "a.mid", "--notes", "song.mml"},
                                               {"--midi", "a.mid", "--each-line", "song.mml"},
                                               {"--midi", "a.mid", "one.mml", "two.mml"},
                                               {"--midi", "a.mid", "--midi-input", "b.mid", "song.mml"}}) {
        Outcome refused = run(args);
        // args[2] is the argument that sets each combination apart, except in the last two, where
        // it is the file name or option after "a.mid".
        EXPECT_EQ(refused.status, 2) << args[2];
        EXPECT_NE(refused.err.find("--midi"), std::string::npos) << refused.err;
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mid"}));
}

// A chord of two notes and a note 2 ticks late (a third of a 1/64), on 96 ticks a quarter, with a
// drum note.
std::string chordFile() {
    mmlconv::midi::File file;
    file.ticksPerQuarter = 96;
    // Tick 98 is 16.33 steps of 6 ticks and goes to step 16, tick 96, so the G starts where the
    // chord ends and fits in the first voice.
    file.tracks.push_back({{{0, 0x90, 60, 100},
                            {0, 0x90, 64, 80},
                            {0, 0x99, 36, 100},
                            {96, 0x80, 60, 0},
                            {96, 0x80, 64, 0},
                            {98, 0x90, 67, 100},
                            {192, 0x80, 67, 0},
                            {192, 0x89, 36, 0}},
                           {{0, 400000}},
                           192});
    return mmlconv::midi::write(file);
}

TEST_F(FileProgram, WritesAMidiFileAsMml) {
    quiet_ = false;
    write("song.mid", chordFile());
    Outcome result = run({"--from-midi", "song.mid"});
    EXPECT_EQ(result.status, 0);
    // Without -o the text goes to standard output and the findings to standard error. The second
    // voice states its tempo, octave, volume and length again after the comma.
    EXPECT_EQ(result.out, "MML@t150cg,\nt150o4V80l4er;\n");
    EXPECT_EQ(result.err,
              "song.mid: warning: 1 note on channel 10, the drums, left out: MML plays pitches\n"
              "song.mid: warning: 1 note moved to the 1/64 grid, the most by 2 ticks (1/64 is 6 ticks of the "
              "file's 96 a quarter note)\n");
    // A 1/16 is 24 ticks, so the late note still goes to tick 96 and the first voice stays the
    // same. The one note left out is the upper note of the chord.
    Outcome coarse = run({"--from-midi=song.mid", "--grid", "16", "--tracks=1", "-o", "song.mml"});
    EXPECT_EQ(coarse.status, 0);
    EXPECT_EQ(read("song.mml"), "MML@t150cg;\n");
    EXPECT_NE(coarse.err.find("the song needs 2 voices; --tracks 1 keeps the first 1, and 1 note of the others are "
                              "left out"),
              std::string::npos)
        << coarse.err;
    // The first voice has 6 characters, but the second, "t150o4V80l4er", has 13 and passes the
    // limit of 10. That gives status 1, not the 2 of a run that fails.
    Outcome limited = run({"--from-midi", "song.mid", "--limit", "10", "-q"});
    EXPECT_EQ(limited.status, 1) << "a track over its limit";
}

TEST_F(FileProgram, RefusesWhatIsNoMidiFileAndWritesNothing) {
    write("song.mml", "kept");
    std::string cut = chordFile();
    // Two bytes are taken off the end, so the track chunk announces 41 bytes with 39 left. Byte 18
    // is where its length stands: 14 bytes of header chunk, then 4 of the chunk's type.
    write("cut.mid", cut.substr(0, cut.size() - 2));
    Outcome result = run({"--from-midi", "cut.mid", "-o", "song.mml"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "mmlconv-file: cut.mid: is no MIDI file that can be read: byte 18: the file is cut short: "
              "a chunk of 41 bytes, 39 remain\n");
    EXPECT_EQ(read("song.mml"), "kept");
    EXPECT_EQ(run({"--from-midi", "missing.mid"}).status, 2);
    // No "a.mid" exists, so these runs must fail on their arguments before a file is opened. Each
    // message is compared whole, with the hint that follows it.
    const std::pair<std::vector<std::string>, std::string> usage[] = {
        {{"--from-midi", "a.mid", "song.mml"}, "--from-midi reads its own file; it takes no FILE"},
        {{"--from-midi", "a.mid", "--grid", "8"}, "--grid is 64, 32 or 16 (the finest length the game plays), not 8"},
        {{"--from-midi", "a.mid", "--tracks", "0"}, "--tracks needs a number of 1 or more, not '0'"},
        {{"--grid", "32", "song.mml"}, "--grid and --tracks are for --from-midi"},
        {{"--from-midi", "a.mid", "--notes"},
         "--from-midi goes with -o, --limit, --split, --grid, --tracks, -q and --strict alone"},
    };
    for (const auto& [args, message] : usage) {
        Outcome refused = run(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "mmlconv-file: " + message + "\nTry 'mmlconv-file --help' for more information.\n");
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "cut.mid"}));
}

}  // namespace

namespace {

// A quarter note for each of `pitches` on one channel, on 96 ticks a
// quarter, the velocity rising.
mmlconv::midi::Track melody(const std::vector<std::uint8_t>& pitches, std::uint8_t channel) {
    // Each note starts on its own quarter, 96 ticks after the one before, whatever its length.
    mmlconv::midi::Track track;
    std::uint64_t tick = 0;
    for (std::size_t i = 0; i < pitches.size(); ++i, tick += 96) {
        // The remainder keeps the velocity from 40 to 119: it climbs by 7 a note and falls back
        // when it passes the top, as from 117 to 44 at i = 12.
        const auto velocity = static_cast<std::uint8_t>(40 + i * 7 % 80);
        track.messages.push_back({tick, static_cast<std::uint8_t>(0x90 | channel), pitches[i], velocity});
        // Every third note lasts 48 ticks instead of 96, which leaves a rest of an eighth behind
        // it.
        track.messages.push_back(
            {tick + (i % 3 == 2 ? 48 : 96), static_cast<std::uint8_t>(0x80 | channel), pitches[i], 0});
    }
    // `tick` has moved past the last quarter, so the track ends on a full beat even if its last
    // note is a short one.
    track.end = tick;
    return track;
}

// The notes of written-dialect MML (game-ready, the state unknown at every
// comma) in track order, each moved on by `start` sixty-fourths of a whole
// note.
std::vector<std::string> writtenNotes(const std::string& text, std::uint64_t start64) {
    // One string for each note: track, start, length, pitch, volume. Strings compare whole and
    // print readably when a test fails.
    std::vector<std::string> notes;
    using mmlconv::music::Fraction;
    for (const auto& note :
         mmlconv::music::read(text, mmlconv::music::Dialect::kWritten, mmlconv::music::AtComma::kUnknown).notes) {
        // The fraction is brought to lowest terms before it is added. A start of 136 gives a
        // divisor of 8 and so 17/8; a start of 0 gives 64 and so 0/1, with no division by zero.
        const std::uint64_t common = std::gcd(start64, std::uint64_t{64});
        const Fraction start = *mmlconv::music::add(note.start, Fraction{start64 / common, 64 / common});
        notes.push_back(std::to_string(note.track) + " " + start.toString() + " " + note.length.toString() + " " +
                        std::to_string(note.pitch) + " " + std::to_string(note.volume));
    }
    // Sorts by the track number alone, as a number, so that 10 comes after 9. A stable sort keeps
    // the notes of one track in the order they were read.
    std::stable_sort(notes.begin(), notes.end(), [](const std::string& a, const std::string& b) {
        return std::stoull(a.substr(0, a.find(' '))) < std::stoull(b.substr(0, b.find(' ')));
    });
    return notes;
}

}  // namespace

TEST_F(FileProgram, SplitsAnImportedMidiFileIntoGameReadyParts) {
    mmlconv::midi::File file;
    file.ticksPerQuarter = 96;
    std::vector<std::uint8_t> high, low;
    for (std::uint8_t i = 0; i < 48; ++i) {
        // The high notes lie from 60 to 83 and the low ones from 36 to 54, so the two melodies
        // never cross or share a pitch.
        high.push_back(static_cast<std::uint8_t>(60 + i * 5 % 24));
        low.push_back(static_cast<std::uint8_t>(36 + i * 7 % 19));
    }
    file.tracks.push_back(melody(high, 0));
    // The tempo changes after 20 beats, within the song, so the parts have to carry the tempo that
    // holds where they start.
    file.tracks.back().tempos = {{0, 400000}, {96 * 20, 500000}};
    file.tracks.push_back(melody(low, 1));
    write("song.mid", mmlconv::midi::write(file));
    ASSERT_EQ(run({"--from-midi", "song.mid", "-o", "whole.mml"}).status, 0);
    const std::string whole = read("whole.mml");

    std::filesystem::create_directory(path("parts"));
    // The limit gives 60 characters to the first track and 45 to the second.
    Outcome result = run({"--from-midi", "song.mid", "--split", "--limit", "60,45", "-o", "parts"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> played;
    // The table on standard output has one line for each part, and the loop follows it to find the
    // files.
    std::istringstream table(result.out);
    std::size_t parts = 0;
    for (std::string line; std::getline(table, line); ++parts) {
        // "parts/song.part2.mml, 8.5 beats in: track 1 58/60, track 2 40/45"
        const std::string name = line.substr(0, line.find(','));
        EXPECT_EQ(name, "parts/song.part" + std::to_string(parts + 1) + ".mml");
        // The start of the part in sixty-fourths of a whole note: 8.5 beats would be 136.
        const std::uint64_t sixtyFourths = partStart(line);
        const std::string text = read(name);
        EXPECT_TRUE(text.starts_with("MML@") && text.ends_with(";\n")) << text;
        // Each part is read on its own, with its times counted from 0; adding its start puts the
        // notes back at their place in the whole song.
        const std::vector<std::string> notes = writtenNotes(text, sixtyFourths);
        played.insert(played.end(), notes.begin(), notes.end());
        EXPECT_EQ(line.find("over"), std::string::npos) << line;
        // Each track within its limit, as a player receives it.
        std::vector<std::uint64_t> lengths{0};
        // Leaves off "MML@" in front and ";\n" at the end, 6 characters in all. Blanks and line
        // ends between the tracks do not count toward a limit.
        for (char c : text.substr(4, text.size() - 6)) {
            if (c == ',')
                lengths.push_back(0);
            else if (c != '\n' && c != ' ')
                ++lengths.back();
        }
        // Stops here when there are not two tracks, since both lengths are indexed next.
        ASSERT_EQ(lengths.size(), 2u) << text;
        EXPECT_LE(lengths[0], 60u) << text;
        EXPECT_LE(lengths[1], 45u) << text;
    }
    // With three parts or more there is at least one that neither begins nor ends the song.
    EXPECT_GE(parts, 3u);
    // The notes were gathered part by part, both tracks of each. Sorting stably by track joins a
    // track's pieces in time order, the order of the whole text.
    std::stable_sort(played.begin(), played.end(), [](const std::string& a, const std::string& b) {
        return std::stoull(a.substr(0, a.find(' '))) < std::stoull(b.substr(0, b.find(' ')));
    });
    // A note lost, repeated, moved or cut in two between parts would make the lists differ.
    EXPECT_EQ(played, writtenNotes(whole, 0));
    // 2 melodies of 48 notes, so the lists compared above are not empty.
    EXPECT_EQ(played.size(), 96u);

    // Beside the MIDI file, named after it; a name that is taken is left
    // alone unless --force; standard input's parts on standard output.
    write("song.part2.mml", "mine");
    Outcome taken = run({"--from-midi", "song.mid", "--split", "--limit", "60,45"});
    EXPECT_EQ(taken.status, 2);
    EXPECT_EQ(taken.err,
              "mmlconv-file: song.mid: part 2, song.part2.mml: is there already, so no part is written (--force "
              "replaces it)\n");
    EXPECT_EQ(read("song.part2.mml"), "mine");
    // Part 1 had a free name and is still not there: all the names are checked before the first
    // part is written.
    EXPECT_FALSE(std::filesystem::exists(path("song.part1.mml")));
    EXPECT_EQ(run({"--from-midi", "song.mid", "--split", "--limit", "60,45", "--force"}).status, 0);
    // Where the parts are written must not change what is in them.
    EXPECT_EQ(read("song.part1.mml"), read("parts/song.part1.mml"));
    EXPECT_EQ(read("song.part2.mml"), read("parts/song.part2.mml"));
    Outcome piped = run({"--from-midi", "-", "--split", "--limit", "60,45"}, read("song.mid"));
    EXPECT_EQ(piped.status, 0) << piped.err;
    // One MML@...; line a part, its line ends blanks.
    std::string line = read("song.part1.mml");
    // The last character is left out of the replacement, as it is the newline that ends the part's
    // line.
    std::replace(line.begin(), line.end() - 1, '\n', ' ');
    EXPECT_EQ(piped.out.substr(0, piped.out.find('\n') + 1), line);
}

// The fewest parts on a song small enough to count by hand: four quarter
// notes, c d e f, are "MML@t150cdef;". Every part after the first states
// its tempo, so a part holds one note at 5 characters, two at 6: "t150cd"
// and "T150ef", cut in the middle, and no one part fits.
TEST_F(FileProgram, SplitsAnImportedMidiFileIntoTheFewestParts) {
    mmlconv::midi::File file;
    file.ticksPerQuarter = 96;
    // A single track with no overlapping notes, so each part holds one voice and its limit is easy
    // to count.
    file.tracks.push_back({});
    for (std::uint8_t i = 0; i < 4; ++i) {
        const auto pitch = static_cast<std::uint8_t>(std::vector<int>{60, 62, 64, 65}[i]);
        file.tracks.back().messages.push_back({i * 96u, 0x90, pitch, 100});
        file.tracks.back().messages.push_back({i * 96u + 96, 0x80, pitch, 0});
    }
    file.tracks.back().tempos = {{0, 400000}};
    file.tracks.back().end = 4 * 96;
    write("four.mid", mmlconv::midi::write(file));
    EXPECT_EQ(run({"--from-midi", "four.mid"}).out, "MML@t150cdef;\n");
    // "t150cdef" has 8 characters and just fits a limit of 8. At 6 two notes fit after the tempo,
    // at 5 one does. The limit of 5 comes last because it makes the most parts, and the files it
    // leaves are read after the loop.
    for (const auto& [limit, table] : std::vector<std::pair<std::string, std::string>>{
             {"6", "four.part1.mml, 0 beats in: track 1 6/6\nfour.part2.mml, 2 beats in: track 1 6/6\n"},
             {"8", "four.part1.mml, 0 beats in: track 1 8/8\n"},
             {"5",
              "four.part1.mml, 0 beats in: track 1 5/5\nfour.part2.mml, 1 beats in: track 1 5/5\n"
              "four.part3.mml, 2 beats in: track 1 5/5\nfour.part4.mml, 3 beats in: track 1 5/5\n"}}) {
        // The runs share their file names, so --force is needed from the second one on.
        Outcome result = run({"--from-midi", "four.mid", "--split", "--force", "--limit", limit});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, table) << limit;
    }
    EXPECT_EQ(read("four.part1.mml"), "MML@t150c;\n");
    EXPECT_EQ(read("four.part4.mml"), "MML@T150f;\n");
}
