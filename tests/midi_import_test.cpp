// A MIDI file as MML (midi/import.hpp): the text written for chords,
// tempo changes, velocities and octaves, what is left out or moved and the
// findings that say so. The property tests with the music model and an
// independent reader are in midi_property_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/import.hpp"
#include "music/music.hpp"

namespace {

using namespace mmlconv::midi;

// A file of 96 ticks a quarter (6 a 1/64) of one track.
File fileOf(std::vector<Message> messages, std::uint64_t end, std::vector<Tempo> tempos = {}) {
    // `end` is given apart from the messages because a track may go on after its last note, and
    // that silence is written as rests.
    File file;
    file.ticksPerQuarter = 96;
    file.tracks.push_back({std::move(messages), std::move(tempos), end});
    return file;
}

// The plain form, every length and state written out, before shortening.
const ImportOptions kPlain{
    .grid = 64, .tracks = std::nullopt, .dialect = mmlconv::music::Dialect::kWritten, .shorten = false};

std::vector<std::string> messagesOf(const Imported& imported) {
    std::vector<std::string> out;
    for (const Finding& finding : imported.findings) out.push_back(finding.message);
    return out;
}

// The keys are struck in the order 60, 67, 64, yet the voices come out as c, e, g.
TEST(MidiImport, SplitsChordsIntoVoicesLowestFirstAndTiesAcrossTempoChanges) {
    // The E ends by a note-on of velocity 0, which counts as a note-off. The D sounds from 96 to
    // 480 and is cut at the tempo change at 192: 96 ticks before it are d4, 288 after it are d2.,
    // joined by "&". The same 288 ticks of rest become r2r4, since rests take no dot. The tempo at
    // 0 is t120, where every track starts, so it is not written.
    File file = fileOf({{0, 0x90, 60, 100},
                        {0, 0x90, 67, 100},
                        {0, 0x90, 64, 100},
                        {96, 0x80, 60, 0},
                        {96, 0x90, 64, 0},
                        {96, 0x80, 67, 0},
                        {96, 0x90, 62, 90},
                        {480, 0x80, 62, 0}},
                       480, {{0, 500000}, {192, 400000}});
    Imported imported = importFile(file, kPlain);
    EXPECT_EQ(imported.text,
              "MML@o4V100c4V90d4&t150d2.,\n"
              "o4V100e4r4t150r2r4,\n"
              "o4V100g4r4t150r2r4;\n");
    EXPECT_EQ(imported.voices, 3u);
    EXPECT_TRUE(imported.findings.empty());
}

TEST(MidiImport, WritesOctavesLengthsAndVelocitiesAsTheGamePlaysThem) {
    struct Case {
        std::vector<Message> messages;
        std::uint64_t end;
        const char* text;
        const char* trap;
    };
    // With 6 ticks a 1/64, 42 ticks are 7 steps: 4 for a16 and 3 for a32 with its dot. In the
    // octave case, 72 to 84 is one octave and takes ">", while 84 to 60 is two and takes "o4". In
    // the case of the key struck again, the second note-on at 96 also ends the first note.
    const Case cases[] = {
        {{{0, 0x90, 69, 64}, {42, 0x80, 69, 0}}, 42, "MML@o4V64a16&a32.;\n", "7/64: the last part dotted"},
        {{{0, 0x90, 69, 64}, {36, 0x80, 69, 0}}, 36, "MML@o4V64a16.;\n", "a dotted sixteenth"},
        {{{0, 0x90, 72, 1},
          {6, 0x80, 72, 0},
          {6, 0x90, 84, 1},
          {12, 0x80, 84, 0},
          {12, 0x90, 60, 127},
          {18, 0x80, 60, 0}},
         18,
         "MML@o5V1c64>c64o4V127c64;\n",
         "> a step up; o for a leap"},
        {{{0, 0x90, 11, 5}, {768, 0x80, 11, 0}, {864, 0x90, 11, 5}, {870, 0x80, 11, 0}},
         870,
         "MML@o0V5c-1&c-1r4c-64;\n",
         "MIDI 11 is O0C-; two whole notes tied; a rest of no dot"},
        {{{0, 0x90, 60, 100}, {96, 0x90, 60, 100}, {192, 0x80, 60, 0}},
         192,
         "MML@o4V100c4c4;\n",
         "a key struck again while it sounds: two notes"},
        {{}, 96, "MML@r4;\n", "no notes: one track of the song's length"},
    };
    for (const Case& c : cases) {
        Imported imported = importFile(fileOf(c.messages, c.end), kPlain);
        EXPECT_EQ(imported.text, c.text) << c.trap;
        EXPECT_TRUE(imported.findings.empty()) << c.trap;
    }
}

TEST(MidiImport, SaysWhatItLeavesOutAndWhatItMoves) {
    // The last three note-ons but one have an end or a drum channel; the keys 10, 64 and 67 get no
    // note-off and are ended at 200.
    File file = fileOf({{0, 0x99, 36, 100},  // drums
                        {0, 0x90, 10, 100},  // below O0C-
                        {0, 0x90, 60, 100},
                        {10, 0x89, 36, 0},
                        {50, 0x80, 60, 0},
                        {50, 0x90, 64, 100},
                        {51, 0x90, 67, 100}},
                       200);
    Imported imported = importFile(file, kPlain);
    EXPECT_EQ(
        messagesOf(imported),
        (std::vector<std::string>{
            "1 note on channel 10, the drums, left out: MML plays pitches",
            "1 note below MIDI 11 (O0C-), the lowest MML plays, left out",
            "3 notes still sounding at the end of their track, ended there",
            "3 notes moved to the 1/64 grid, the most by 3 ticks (1/64 is 6 ticks of the file's 96 a quarter note)",
        }));
    // The end at 200 ticks is 33.33 steps, so 33. The E runs from step 8 to 33, 25 steps: 16 + 8 +
    // 1, written e4&e8&e64. The G starts at step 9 and has 24 left, a dotted quarter, after a rest
    // of 8 + 1 steps.
    EXPECT_EQ(imported.text, "MML@o4V100c8e4&e8&e64,\nr8r64o4V100g4.;\n")
        << "50 ticks are 8.33 steps, 51 are 8.5: a half goes up";
}

TEST(MidiImport, WritesASongToConvertWithVolumesOnTheSmallScale) {
    File file = fileOf({{0, 0x90, 60, 64},
                        {96, 0x80, 60, 0},
                        {96, 0x90, 62, 100},
                        {192, 0x80, 62, 0},
                        {192, 0x90, 64, 127},
                        {288, 0x80, 64, 0},
                        {288, 0x90, 65, 1},
                        {384, 0x80, 65, 0}},
                       384);
    Imported imported = importFile(
        file, {.grid = 64, .tracks = std::nullopt, .dialect = mmlconv::music::Dialect::kAccepted, .shorten = false});
    // V6 plays as 60, V10 as 100, V13 as 120 and V1 as 30. Velocity 64 is thus off by 4, 127 by 7
    // and 1 by 29, while 100 is met exactly, hence three notes in the finding and 29 as the most.
    EXPECT_EQ(imported.text, "MML@o4V6c4V10d4V13e4V1f4;\n");
    EXPECT_EQ(messagesOf(imported),
              (std::vector<std::string>{
                  "3 notes' velocities rounded to the nearest volume of the small scale, the most by 29"}));
    // Reads the text back in the same dialect to check the volumes that are heard, not just the
    // digits written.
    std::vector<int> heard;
    for (const auto& note : mmlconv::music::read(imported.text, mmlconv::music::Dialect::kAccepted).notes)
        heard.push_back(note.volume);
    EXPECT_EQ(heard, (std::vector<int>{60, 100, 120, 30})) << "never 0, which would silence a note";
}

TEST(MidiImport, RefusesASongTooLongToWriteOut) {
    // 96 ticks a quarter: a whole note is 384 ticks, and a track that ends
    // after N whole notes is counted as N + 1.
    const std::uint64_t longest = (kMostWholeNotes - 1) * 384;
    // At the limit exactly the song is still taken; one whole note more is refused below.
    EXPECT_FALSE(importFile(fileOf({{0, 0x90, 60, 1}, {1, 0x80, 60, 0}}, longest)).refusal);
    Imported refused = importFile(fileOf({{0, 0x90, 60, 1}, {1, 0x80, 60, 0}}, longest + 384));
    EXPECT_EQ(refused.refusal,
              "its 1 track of 4194305 whole notes would make MML longer than 4194304 whole notes of "
              "tracks");
    EXPECT_TRUE(refused.text.empty());
    // The limit is on the sum over the tracks. Each of the two voices counts as half the limit
    // plus one, so together they pass it by two.
    File chords =
        fileOf({{0, 0x90, 60, 1}, {0, 0x90, 64, 1}, {1, 0x80, 60, 0}, {1, 0x80, 64, 0}}, kMostWholeNotes / 2 * 384);
    EXPECT_TRUE(importFile(chords).refusal) << "two tracks, each half as long";
    // With one voice kept, the count is half the limit plus one, so voices must be dropped before
    // the length is judged.
    EXPECT_FALSE(
        importFile(chords, {.grid = 64, .tracks = 1, .dialect = mmlconv::music::Dialect::kWritten, .shorten = true})
            .refusal)
        << "the tracks kept count";
}

TEST(MidiImport, ShortensTheGameReadyText) {
    File file = fileOf({{0, 0x90, 60, 100},
                        {96, 0x80, 60, 0},
                        {96, 0x90, 60, 100},
                        {192, 0x80, 60, 0},
                        {192, 0x90, 64, 100},
                        {192, 0x90, 67, 90},
                        {576, 0x80, 64, 0},
                        {576, 0x80, 67, 0}},
                       576);
    Imported plain = importFile(file, kPlain);
    // Without options the text is shortened, which the plain form above switches off.
    Imported shortened = importFile(file);
    EXPECT_EQ(plain.text, "MML@o4V100c4c4e1,\nr2o4V90g1;\n");
    // The second voice still states o4V90, since nothing it could rely on is known after a comma.
    EXPECT_EQ(shortened.text, "MML@cce1,\nr2o4V90g1;\n") << "the first track starts from O4 V100";
    // Reading with the state unknown at each comma makes a voice that leans on the one before it
    // show up as a difference in the notes.
    auto notes = [](const std::string& text) {
        std::vector<std::string> heard;
        for (const auto& note :
             mmlconv::music::read(text, mmlconv::music::Dialect::kWritten, mmlconv::music::AtComma::kUnknown).notes)
            heard.push_back(mmlconv::music::formatNote(note));
        return heard;
    };
    EXPECT_EQ(notes(shortened.text), notes(plain.text));
    // Keeps the comparison above from passing on two empty lists.
    EXPECT_EQ(notes(plain.text).size(), 4u);
}

}  // namespace
