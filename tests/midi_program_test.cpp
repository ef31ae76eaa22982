// mmlconv-file and MIDI files, end to end: the files --midi and
// --midi-input write (read back by the library's reader), their findings
// on standard error, and that a failure leaves the output as it was.
#include "file_program.hpp"
#include "midi/smf.hpp"

namespace {

using namespace file_program;
using mmlconv::midi::Message;

// The notes of the first track of a file, or a failure.
std::vector<Message> notesOf(const std::string& bytes, std::size_t track = 0) {
    mmlconv::midi::ReadResult file = mmlconv::midi::read(bytes);
    if (!file.file) {
        ADD_FAILURE() << file.error->toString();
        return {};
    }
    return file.file->tracks.at(track).messages;
}

TEST_F(FileProgram, WritesTheNotesOfTheResultAsAMidiFile) {
    quiet_ = false;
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
    EXPECT_EQ(notesOf(file, 1), (std::vector<Message>{{480, 0x91, 64, 80}, {1440, 0x81, 64, 0}}));
    EXPECT_EQ(run({"--midi-input=input.mid", "song.mml"}).status, 0);
    EXPECT_EQ(read("input.mid"), file) << "conversion keeps the notes";
    EXPECT_EQ(run({"--strict", "-q", "--midi", "strict.mid", "song.mml"}).status, 1) << "a MIDI finding is a finding";

    // A title before the song is no music, on either side.
    write("titled.mml", "Title: a tune\n" + read("song.mml") + "\n");
    EXPECT_EQ(run({"-q", "--midi-input", "titled.mid", "titled.mml"}).status, 0);
    EXPECT_EQ(read("titled.mid"), file);
    EXPECT_EQ(run({"-q", "--midi", "titled.mid", "titled.mml"}).status, 0);
    EXPECT_EQ(read("titled.mid"), file);
}

TEST_F(FileProgram, LeavesTheMidiFileAsItWasWhenItCannotBeWritten) {
    write("song.mid", "kept");
    Outcome missing = run({"--midi", "song.mid", "missing.mml"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(read("song.mid"), "kept");
    write("two.mml", "MML@c;\nMML@d,e;\n");
    for (const char* option : {"--midi", "--midi-input"}) {
        Outcome two = run({option, "song.mid", "two.mml"});
        EXPECT_EQ(two.status, 2);
        EXPECT_EQ(two.err,
                  "mmlconv-file: two.mml: cannot be written as MIDI: holds 2 MML@ songs, and a MIDI file is of "
                  "one song (give each song a file of its own)\n");
    }
    EXPECT_EQ(read("song.mid"), "kept");
    std::remove(path("two.mml").c_str());
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mid"}));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--midi", "a.mid", "-o", "b", "song.mml"},
                                               {"--midi", "a.mid", "--notes", "song.mml"},
                                               {"--midi", "a.mid", "--each-line", "song.mml"},
                                               {"--midi", "a.mid", "one.mml", "two.mml"},
                                               {"--midi", "a.mid", "--midi-input", "b.mid", "song.mml"}}) {
        Outcome refused = run(args);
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
    EXPECT_EQ(result.out, "MML@t150cg,\nt150o4V80l4er;\n");
    EXPECT_EQ(result.err,
              "song.mid: warning: 1 note on channel 10, the drums, left out: MML plays pitches\n"
              "song.mid: warning: 1 note moved to the 1/64 grid, the most by 2 ticks (1/64 is 6 ticks of the "
              "file's 96 a quarter note)\n");
    Outcome coarse = run({"--from-midi=song.mid", "--grid", "16", "--tracks=1", "-o", "song.mml"});
    EXPECT_EQ(coarse.status, 0);
    EXPECT_EQ(read("song.mml"), "MML@t150cg;\n");
    EXPECT_NE(coarse.err.find("the song needs 2 voices; --tracks 1 keeps the first 1, and 1 note of the others are "
                              "left out"),
              std::string::npos)
        << coarse.err;
    Outcome limited = run({"--from-midi", "song.mid", "--limit", "10", "-q"});
    EXPECT_EQ(limited.status, 1) << "a track over its limit";
}

TEST_F(FileProgram, RefusesWhatIsNoMidiFileAndWritesNothing) {
    write("song.mml", "kept");
    std::string cut = chordFile();
    write("cut.mid", cut.substr(0, cut.size() - 2));
    Outcome result = run({"--from-midi", "cut.mid", "-o", "song.mml"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "mmlconv-file: cut.mid: is no MIDI file that can be read: byte 18: the file is cut short: "
              "a chunk of 41 bytes, 39 remain\n");
    EXPECT_EQ(read("song.mml"), "kept");
    EXPECT_EQ(run({"--from-midi", "missing.mid"}).status, 2);
    const std::pair<std::vector<std::string>, std::string> usage[] = {
        {{"--from-midi", "a.mid", "song.mml"}, "--from-midi reads its own file; it takes no FILE"},
        {{"--from-midi", "a.mid", "--grid", "8"}, "--grid is 64, 32 or 16 (the finest length the game plays), not 8"},
        {{"--from-midi", "a.mid", "--tracks", "0"}, "--tracks needs a number of 1 or more, not '0'"},
        {{"--grid", "32", "song.mml"}, "--grid and --tracks are for --from-midi"},
        {{"--from-midi", "a.mid", "--notes"},
         "--from-midi goes with -o, --limit, --grid, --tracks, -q and --strict alone"},
    };
    for (const auto& [args, message] : usage) {
        Outcome refused = run(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err, "mmlconv-file: " + message + "\nTry 'mmlconv-file --help' for more information.\n");
    }
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "cut.mid"}));
}

}  // namespace
