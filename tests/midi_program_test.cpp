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
              "song.mml:1:1: warning: the tracks end at different times: track 1 at 1.00 s (2.5 beats), track 2 at "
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
}

TEST_F(FileProgram, LeavesTheMidiFileAsItWasWhenItCannotBeWritten) {
    write("song.mid", "kept");
    Outcome missing = run({"--midi", "song.mid", "missing.mml"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(read("song.mid"), "kept");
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

}  // namespace
