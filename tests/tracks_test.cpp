// The tracks of a song as a player receives them, and the limits games set.
#include "text/tracks.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pipeline/converter.hpp"

namespace {

using mmlconv::Track;
using mmlconv::TrackLimits;

// Tracks are asked for by number from 1, not by index from 0. A number past the end of the list
// falls back to its last entry, so with "1200, 800,500" track 4 gets 500.
TEST(TrackLimits, AreOneNumberOrAListWhoseLastCountsForTheRest) {
    const std::optional<TrackLimits> one = TrackLimits::parse("1000");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->of(1), 1000u);
    EXPECT_EQ(one->of(9), 1000u);
    const std::optional<TrackLimits> list = TrackLimits::parse("1200, 800,500");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->of(1), 1200u);
    EXPECT_EQ(list->of(2), 800u);
    EXPECT_EQ(list->of(3), 500u);
    EXPECT_EQ(list->of(4), 500u) << "the last limit counts for every later track";
    // Blanks on either side of a comma, as a list is typed.
    const std::optional<TrackLimits> spaced = TrackLimits::parse(" 30 ,\t20 ");
    ASSERT_TRUE(spaced) << "a blank before a comma";
    EXPECT_EQ(spaced->of(1), 30u);
    EXPECT_EQ(spaced->of(2), 20u);
    // A blank may stand around a comma but not split a number ("1 2"), an entry may not be empty,
    // and the last text is a number too large for 64 bits.
    for (const char* bad : {"", "10x", "x", "-1", "1,,2", "1,", ",1", "1 2", "99999999999999999999"})
        EXPECT_FALSE(TrackLimits::parse(bad)) << "'" << bad << "' is no list of limits";
}

// Feeds the text in pieces of `piece` bytes, which must not be 0 or the loop would never advance;
// substr shortens the last piece. An empty text feeds nothing, so its one track comes from
// finishSong alone.
std::vector<Track> measure(std::string_view text, std::size_t piece) {
    std::vector<Track> tracks;
    mmlconv::TrackMeter meter([&](const Track& track) { tracks.push_back(track); });
    for (std::size_t at = 0; at < text.size(); at += piece) meter.feed({text.substr(at, piece)});
    meter.finishSong();
    return tracks;
}

TEST(TrackMeter, CountsWhatAPlayerReceivesTrackByTrack) {
    // The first comma is byte 3, a line end and two blanks follow, so the second track starts at
    // f, byte 7. The second comma is byte 13 and the tab byte 14, which puts b at 15.
    const std::string song = "cde,\n  fg a\r\n,\tb";
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, song.size()}) {
        const std::vector<Track> tracks = measure(song, piece);
        ASSERT_EQ(tracks.size(), 3u);
        EXPECT_EQ(tracks[0].length, 3u);
        EXPECT_EQ(tracks[1].length, 3u) << "layout is left out, and a track runs on across lines";
        EXPECT_EQ(tracks[1].start, 7u) << "a track starts at its first command, not at the layout after its comma";
        EXPECT_EQ(tracks[2].length, 1u);
        EXPECT_EQ(tracks[2].number, 3u);
        EXPECT_EQ(tracks[2].start, 15u);
    }
    EXPECT_EQ(measure("", 1).size(), 1u) << "an empty song is one empty track";
    const std::vector<Track> empty = measure("c,\n,d", 2);
    EXPECT_EQ(empty[1].start, 2u) << "a track with nothing in it starts right after its comma";
}

// Long tracks, whose stretches are counted many bytes at a time: the same
// lengths and starts as byte by byte, however the text is cut.
TEST(TrackMeter, CountsLongTracksAsByteByByte) {
    // The fixed seed gives the same song on every run.
    std::mt19937_64 random(37);
    const std::string_view bytes = "cde8.&, \t\r\n\v\fn";
    std::string song;
    // Of each 3000 bytes the first 2000 mix commands, commas and layout; the rest draw from c, d
    // and e alone, which gives long stretches without a comma or layout.
    for (int i = 0; i < 20000; ++i) song += bytes[random() % (i % 3000 < 2000 ? bytes.size() - 1 : 3)];
    // The expected values, worked out one byte at a time. A comma opens a track whose start is
    // provisionally the byte after it; the first command moves that start, and `placed` keeps
    // later commands from moving it again. A track without commands keeps the provisional start.
    std::vector<std::uint64_t> lengths{0}, starts{0};
    bool placed = false;
    for (std::size_t i = 0; i < song.size(); ++i) {
        if (song[i] == ',') {
            lengths.push_back(0);
            starts.push_back(i + 1);
            placed = false;
        } else if (!mmlconv::isLayout(static_cast<unsigned char>(song[i]))) {
            ++lengths.back();
            if (!placed) starts.back() = i;
            placed = true;
        }
    }
    ASSERT_GT(lengths.size(), 20u);
    for (std::size_t piece : {std::size_t{1}, std::size_t{15}, std::size_t{64}, std::size_t{1000}, song.size()}) {
        const std::vector<Track> tracks = measure(song, piece);
        ASSERT_EQ(tracks.size(), lengths.size()) << "in pieces of " << piece;
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            EXPECT_EQ(tracks[k].length, lengths[k]) << "track " << k + 1 << ", in pieces of " << piece;
            EXPECT_EQ(tracks[k].start, starts[k]) << "track " << k + 1 << ", in pieces of " << piece;
        }
    }
}

// Measured on a conversion, with sources, a track starts where its first
// command stands in the song: not at the track defaults written after its
// comma, which stand at the comma.
TEST(TrackMeter, PlacesTheTracksOfAConversionInTheSong) {
    std::vector<Track> tracks;
    mmlconv::TrackMeter meter([&](const Track& track) { tracks.push_back(track); });
    // Hands the converted chunks to the meter and turns the end of the conversion into the end of
    // the song, without which the last track would not be reported. It holds the meter by
    // reference, so the meter is declared first and outlives it.
    struct Meter final : mmlconv::Sink {
        mmlconv::TrackMeter& meter;
        explicit Meter(mmlconv::TrackMeter& m) : meter(m) {}
        void feed(mmlconv::Chunk chunk) override { meter.feed(chunk); }
        void finish() override { meter.finishSong(); }
    } sink(meter);
    mmlconv::TextConverter converter(sink, mmlconv::TextUnit::kSong, true);
    // In this input d is byte 7 and e is byte 9, and those are the starts expected below, although
    // the lengths count the converted text.
    converter.feed("n60 c,\nd,e");
    converter.finish();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].length, 6u) << "O5CO4c";
    EXPECT_EQ(tracks[1].length, 9u) << "L4O4V100d";
    EXPECT_EQ(tracks[1].start, 7u);
    EXPECT_EQ(tracks[2].start, 9u);
}

}  // namespace
