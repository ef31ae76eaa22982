// A song's notes as a MIDI file (midi/export.hpp), read back by the
// library's own reader: what each note becomes, which are left out, and
// the findings for what the file cannot hold as the song plays. The
// property test against an independent reader is midi_property_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "midi/export.hpp"
#include "midi/smf.hpp"

namespace {

using namespace mmlconv::midi;
using mmlconv::music::Dialect;

struct Written {
    File file;
    std::vector<Finding> findings;
};

// Takes the text through the music model, the exporter and the reader, so the tests see what
// survives in the bytes and not what the exporter meant to write. A refused export or unreadable
// bytes fail here.
Written exported(std::string_view text, Dialect dialect = Dialect::kWritten) {
    Exported out = exportSong(mmlconv::music::read(text, dialect));
    EXPECT_FALSE(out.refusal);
    ReadResult back = read(out.bytes);
    EXPECT_FALSE(back.error) << back.error->toString();
    EXPECT_EQ(back.file->ticksPerQuarter, out.ticksPerQuarter);
    return {back.file.value_or(File{}), out.findings};
}

TEST(MidiExport, WritesEachNoteAsANoteOnAndOff) {
    // At 960 ticks a quarter, a8 lasts 480 and the b- without a length 960, so it ends at 1440. In
    // the second track r2 puts the c at 1920. Where two notes meet, the note-off comes before the
    // note-on.
    Written w = exported("o4a8V64b-,r2c");
    ASSERT_EQ(w.file.tracks.size(), 2u);
    EXPECT_EQ(w.file.format, 1);
    EXPECT_EQ(w.file.ticksPerQuarter, 960);
    EXPECT_EQ(w.file.tracks[0].messages,
              (std::vector<Message>{{0, 0x90, 69, 100}, {480, 0x80, 69, 0}, {480, 0x90, 70, 64}, {1440, 0x80, 70, 0}}))
        << "O4A is MIDI 69; velocity from volume";
    // No tempo is written in the song, so the file gets t120: 60000000 / 120 = 500000 microseconds
    // a quarter.
    EXPECT_EQ(w.file.tracks[0].tempos, (std::vector<Tempo>{{0, 500000}}));
    EXPECT_EQ(w.file.tracks[1].messages, (std::vector<Message>{{1920, 0x91, 60, 100}, {2880, 0x81, 60, 0}}));
    EXPECT_EQ(w.file.tracks[1].end, 2880u);
    EXPECT_TRUE(w.findings.empty());
}

TEST(MidiExport, LeavesOutWhatAFileCannotPlay) {
    // Notes left out still take their time: the silent c fills ticks 0 to 960 and the a, which
    // would be 129, fills 1920 to 2880. The finding's 12 is the byte offset of that a. Volume 0
    // gives no finding.
    Written w = exported("V0c V100o9g a V1 c");
    ASSERT_EQ(w.file.tracks.size(), 1u);
    EXPECT_EQ(
        w.file.tracks[0].messages,
        (std::vector<Message>{{960, 0x90, 127, 100}, {1920, 0x80, 127, 0}, {2880, 0x90, 120, 1}, {3840, 0x80, 120, 0}}))
        << "volume 0 is silent; O9G is 127, the highest";
    EXPECT_EQ(w.findings, (std::vector<Finding>{{12, "a note above O9G, the highest a MIDI file holds, is left out"}}));
}

TEST(MidiExport, GivesEachTrackAChannelSkippingTheDrums) {
    // Channel 9, counted from 0, belongs to the drums, which leaves 15 channels. The sixteenth
    // track therefore goes back to channel 0 and the seventeenth to 1.
    std::string song = "c";
    for (int i = 2; i <= 17; ++i) song += ",c";
    Written w = exported(song);
    ASSERT_EQ(w.file.tracks.size(), 17u);
    std::vector<int> channels;
    for (const Track& track : w.file.tracks) channels.push_back(channelOf(track.messages.at(0).status));
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 0, 1}));
    ASSERT_EQ(w.findings.size(), 1u);
    EXPECT_NE(w.findings[0].message.find("tracks 16 and on share MIDI channels"), std::string::npos);
}

TEST(MidiExport, TakesTheFirstTracksTemposAndSaysWhereOthersDiffer) {
    struct Case {
        const char* song;
        std::vector<Tempo> tempos;
        std::vector<Finding> findings;
        const char* trap;
    };
    const std::string differs =
        " plays at other tempos than track 1; a MIDI file has one tempo map, track 1's, "
        "and plays every track at it";
    // Tempos are microseconds a quarter: t150 is 400000, t90 is 666667 after rounding. The field
    // has three bytes, so t1, which needs 60000000, is held at 0xFFFFFF, and t90000000, which
    // needs less than 1, is raised to 1. A finding has no place when the other track differs from
    // its start without a tempo of its own.
    const Case cases[] = {
        {"t150c t150 t90d,t150c t90d", {{0, 400000}, {960, 666667}}, {}, "the same tempos; a repeat is no change"},
        {"c,t120c", {{0, 500000}}, {}, "t120 is the tempo every track starts at"},
        {"t150c,c", {{0, 400000}}, {{std::nullopt, "track 2" + differs}}, "track 2 has its own tempo, 120"},
        {"c,c t60", {{0, 500000}}, {}, "a tempo after the track's last note changes nothing heard"},
        {"c,ct60c", {{0, 500000}}, {{3, "track 2" + differs}}, "placed at the track's first tempo"},
        {"t1c",
         {{0, 0xFFFFFF}},
         {{0, "t1 is slower than a MIDI file can play; written as its slowest, about t3.58"}},
         ""},
        {"t90000000c",
         {{0, 1}},
         {{0, "t90000000 is faster than a MIDI file can play; written as its fastest, t60000000"}},
         ""},
    };
    for (const Case& c : cases) {
        Written w = exported(c.song);
        EXPECT_EQ(w.file.tracks.at(0).tempos, c.tempos) << c.song << ": " << c.trap;
        EXPECT_EQ(w.findings, c.findings) << c.song << ": " << c.trap;
        // A tempo stands in the first track alone, even when another track wrote its own.
        for (std::size_t i = 1; i < w.file.tracks.size(); ++i) EXPECT_TRUE(w.file.tracks[i].tempos.empty());
    }
}

TEST(MidiExport, FindsTicksFineEnoughOrSaysWhereNotesMove) {
    // c7 needs a factor of 7. The triple-dotted 1/64 is 15/512 of a whole note, 112.5 ticks at 960
    // a quarter, so it needs a factor of 2 as well.
    Written sevenths = exported("c7c64...");
    EXPECT_EQ(sevenths.file.ticksPerQuarter, 13440) << "960 x 7 x 2: a seventh and 15/1024 land on ticks";
    EXPECT_TRUE(sevenths.findings.empty());
    // 13ths, 11ths, 9ths and 7ths together would need 960 x 9009 ticks:
    // the 13ths, the most often needed, are taken, and the rest rounded.
    Written primes = exported("c13c13c13,c11c11,c9,c7");
    // 960 x 13 = 12480. A further factor of 7, 9 or 11 would pass 32767, the most the file's
    // 15-bit field holds.
    EXPECT_EQ(primes.file.ticksPerQuarter, 12480);
    const std::string moved =
        "a note that does not start and end on the file's ticks (12480 a quarter note) is "
        "moved to the nearest";
    // One finding for each moved note, at its byte offset in the song. The three 13ths fall on
    // ticks and have none.
    EXPECT_EQ(primes.findings, (std::vector<Finding>{{10, moved}, {13, moved}, {17, moved}, {20, moved}}));
    // messages[1] is the note-off of the track's first note, which starts exactly at 0, so the
    // tick shows the rounding of its end alone.
    EXPECT_EQ(primes.file.tracks[1].messages[1].tick, 4538u) << "4 x 12480 / 11 = 4538.18, rounded down";
    EXPECT_EQ(primes.file.tracks[2].messages[1].tick, 5547u) << "4 x 12480 / 9 = 5546.67, rounded up";
}

}  // namespace
