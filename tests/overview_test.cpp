// The song as the page shows it: one conversion, its tracks on both sides
// against their limits, the findings placed in the result, the notes each
// side plays and the steps of one line.
#include "song/overview.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "music/music.hpp"
#include "pipeline/converter.hpp"
#include "reference/random_picks.hpp"
#include "reference/word_generator.hpp"

namespace {

using mmlconv::song::overview;
using mmlconv::song::OverviewOptions;

// A three-track song over three lines; the second track runs on across a
// line end, and the third starts on a line of its own.
const std::string kSong = "o5 l8 c4.&d V8 g2,\r\nn60 e\n g2,\nc1";

TEST(Overview, ConvertsTheTextAsOneSong) {
    const auto seen = overview(kSong);
    EXPECT_EQ(seen.result, mmlconv::convertText(kSong, mmlconv::TextUnit::kSong)) << "what the file tool writes";
    EXPECT_EQ(seen.result, "o5 l8 c4&c8&d V80 g2,L4O4V100\r\nO5CO4 e\n g2,L4O4V100\nc1");
}

TEST(Overview, MeasuresEveryTrackOnBothSidesAgainstItsLimit) {
    OverviewOptions options;
    options.limits = mmlconv::TrackLimits::parse("20, 12");
    const auto seen = overview(kSong, options);
    ASSERT_EQ(seen.trackCount, 3u);
    ASSERT_EQ(seen.tracks.size(), 3u);
    const std::string& out = seen.result;
    struct Row {
        std::string inputSpan, outputSpan;
        std::uint64_t inputLength, outputLength, limit;
        double inputSeconds, outputSeconds;
    };
    const std::vector<Row> expected = {
        {"o5 l8 c4.&d V8 g2", "o5 l8 c4&c8&d V80 g2", 13, 16, 20, 2.0, 2.0},
        {"\r\nn60 e\n g2", "L4O4V100\r\nO5CO4 e\n g2", 6, 16, 12, 2.0, 2.0},
        {"\nc1", "L4O4V100\nc1", 2, 10, 12, 2.0, 2.0},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& row = seen.tracks[i];
        SCOPED_TRACE("track " + std::to_string(i + 1));
        EXPECT_EQ(row.number, i + 1);
        EXPECT_EQ(kSong.substr(row.inputStart, row.inputEnd - row.inputStart), expected[i].inputSpan);
        EXPECT_EQ(out.substr(row.outputStart, row.outputEnd - row.outputStart), expected[i].outputSpan);
        EXPECT_EQ(row.inputLength, expected[i].inputLength) << "layout is not counted";
        EXPECT_EQ(row.outputLength, expected[i].outputLength);
        EXPECT_EQ(row.limit, expected[i].limit) << "the last limit stands for the tracks after it";
        EXPECT_DOUBLE_EQ(row.inputSeconds, expected[i].inputSeconds);
        EXPECT_DOUBLE_EQ(row.outputSeconds, expected[i].outputSeconds);
        EXPECT_DOUBLE_EQ(row.outputBeats, 4.0) << "a whole note of quarter notes, at any tempo";
    }
    EXPECT_DOUBLE_EQ(overview("t60 c4.&c16").tracks[0].outputBeats, 1.75);
    ASSERT_EQ(seen.findingCount, 1u) << "track 2 is 16 characters against 12; the tracks end together";
    EXPECT_EQ(seen.tracksOverLimit, 1u) << "track 3 is 10 against 12, under it";
    EXPECT_EQ(seen.findings[0].finding.kind, mmlconv::findings::Kind::kTrackOverLimit);

    EXPECT_FALSE(overview(kSong).tracks[0].limit) << "no limits, none in the table";
}

// Shortened, the result is the shortest text that plays the same, and each
// track is weighed by its shortened length.
// In a text of MML@ songs, each song's tracks count from 1 and say their
// song; what stands outside every song (a title with a comma, MML@ and ;)
// is no track's and counts in no length.
TEST(Overview, CountsOnlyTheBytesOfSongsInTheirTracks) {
    OverviewOptions options;
    options.limits = mmlconv::TrackLimits::parse("12, 5");
    options.shorten = true;
    const std::string text = "Title c,c\nMML@c,d4;\nmml@e;";
    const auto seen = overview(text, options);
    ASSERT_EQ(seen.trackCount, 3u);
    ASSERT_EQ(seen.tracks.size(), 3u);
    std::string rows;
    for (const auto& row : seen.tracks) {
        rows += std::to_string(row.song) + "/" + std::to_string(row.number) + " " +
                text.substr(row.inputStart, row.inputEnd - row.inputStart) + " " + std::to_string(row.inputLength) +
                ">" + seen.result.substr(row.outputStart, row.outputEnd - row.outputStart) + " " +
                std::to_string(row.outputLength) + ">" +
                seen.shortened.substr(row.shortenedStart, row.shortenedEnd - row.shortenedStart) + " " +
                std::to_string(*row.shortenedLength) + (row.over ? " over; " : "; ");
    }
    EXPECT_EQ(rows, "1/1 c 1>c 1>c 1; 1/2 d4 2>L4O4V100d4 10>O4V100d4 8 over; 2/1 e 1>e 1>e 1; ");
    EXPECT_EQ(seen.tracksOverLimit, 1u) << "track 2 of song 1, weighed against the second limit";
    EXPECT_EQ(overview("c,d").tracks[1].song, 0u) << "a text of one song: no number";
    EXPECT_EQ(overview("MML@c,d;").tracks[1].song, 0u) << "one MML@ song: no number";
}

TEST(Overview, WeighsTheShortenedTracks) {
    OverviewOptions options;
    options.limits = mmlconv::TrackLimits::parse("12");
    options.shorten = true;
    const auto seen = overview("o5 l8 c4.&d V8 g2,\r\nn60 e1", options);
    EXPECT_EQ(seen.result, "o5 l8 c4&c8&d V80 g2,L4O4V100\r\nO5CO4 e1");
    EXPECT_EQ(seen.shortened, ">c.d8 V80g2,\r\no4V100B+4 e1");
    ASSERT_EQ(seen.tracks.size(), 2u);
    EXPECT_EQ(seen.tracks[0].outputLength, 16u);
    EXPECT_EQ(seen.tracks[0].shortenedLength, 10u);
    EXPECT_FALSE(seen.tracks[0].over) << "16 converted, 10 shortened, within 12";
    EXPECT_EQ(seen.tracks[1].shortenedLength, 11u);
    EXPECT_EQ(seen.tracksOverLimit, 0u);
    EXPECT_EQ(seen.findingCount, 1u) << "only the tracks ending apart";
    EXPECT_FALSE(overview("c").tracks[0].shortenedLength) << "not shortened unless asked";

    // A text of MML@ songs weighs each song's shortened tracks alone: the
    // titles and line ends between the songs, commas and all, are no
    // track's, as the file tool weighs them.
    options.limits = mmlconv::TrackLimits::parse("3");
    const auto songs = overview("MML@c;\nTitle, with, commas, abcdefgh\nMML@c,d;", options);
    EXPECT_EQ(songs.shortened, "MML@c;\nTitle, with, commas, abcdefgh\nMML@c,O4V100d4;");
    std::vector<std::string> messages;
    for (const auto& placed : songs.findings) messages.push_back(placed.finding.message);
    ASSERT_EQ(songs.findingCount, 2u) << ::testing::PrintToString(messages);
    EXPECT_EQ(songs.findings[0].finding.kind, mmlconv::findings::Kind::kOutsideSongs);
    EXPECT_EQ(songs.findings[1].finding.message,
              "song 2: track 2 is 9 characters after conversion and 8 shortened, longer than its limit of 3");
}

TEST(Overview, KeepsOnlySoManyRowsAndCountsThemAll) {
    OverviewOptions options;
    options.trackLimit = 2;
    // Tracks 2 to 4 gain the track defaults: 9, 9 and 10 characters against
    // 9. Only the last is over, one character more, though no row is kept
    // for it; a track as long as its limit fits.
    options.limits = mmlconv::TrackLimits::parse("9");
    const auto seen = overview("c,d,e,ff", options);
    EXPECT_EQ(seen.trackCount, 4u);
    ASSERT_EQ(seen.tracks.size(), 2u);
    EXPECT_EQ(seen.tracks[1].inputStart, 2u);
    EXPECT_EQ(seen.tracks[1].inputEnd, 3u);
    EXPECT_EQ(seen.tracksOverLimit, 1u);
    EXPECT_EQ(overview("c,d,e,ff").tracksOverLimit, 0u) << "no limits, none over";
}

// Past the marks kept, the result is shown unmarked, and the page says up to
// which line of the result the marks go: the line of the first byte left
// unmarked (the mark after the last kept starts there), lines counted at
// each line feed (CR LF ends one line).
TEST(Overview, SaysTheLineOfTheResultTheMarksReach) {
    // "V80\nV90\r\nV80\n\nV90": each volume is a mark of the volumes' pass.
    // The empty line 4 counts; with every mark kept, the marks reach the end
    // of the result, on its last line.
    const std::string text = "V8\nV9\r\nV8\n\nV9";
    const struct {
        std::size_t markLimit;
        std::uint64_t markedUntil, line;
    } rows[] = {{0, 0, 1}, {1, 4, 2}, {2, 9, 3}, {3, 14, 5}, {4, 17, 5}, {SIZE_MAX, 17, 5}};
    for (const auto& row : rows) {
        OverviewOptions options;
        options.markLimit = row.markLimit;
        const auto seen = overview(text, options);
        ASSERT_EQ(seen.result, "V80\nV90\r\nV80\n\nV90");
        EXPECT_EQ(seen.markedUntil, row.markedUntil) << row.markLimit << " marks";
        EXPECT_EQ(seen.markedLine, row.line) << row.markLimit << " marks";
    }
    EXPECT_EQ(overview("").markedLine, 1u);
}

TEST(Overview, PlacesEachFindingInTheResult) {
    // Output: "V80 n89 c4&c8&d,L4O4V100O4CO4.": n89 stays, after the volume
    // grew a byte; the dot after a note number now follows the octave.
    const std::string text = "V8 n89 c4.&d,n48.";
    const auto seen = overview(text);
    auto placed = [&](mmlconv::findings::Kind kind) -> std::string {
        for (const auto& one : seen.findings) {
            if (one.finding.kind == kind)
                return std::to_string(one.finding.position) + " " + seen.result.substr(one.outputOffset);
        }
        return "none";
    };
    EXPECT_EQ(placed(mmlconv::findings::Kind::kNoteNumberLeft), "3 n89 c4&c8&d,L4O4V100O4CO4.");
    EXPECT_EQ(placed(mmlconv::findings::Kind::kDotsAfterNoteNumber), "16 .");
}

// Every finding stands at the first byte of the result whose source is at
// its position or after it, and every track plays as long as the result read
// on its own says, on texts of every construct the passes rewrite and the
// findings find, over lines and in MML@ songs; the limits give findings of
// tracks over them too.
TEST(Overview, PlacesFindingsAndTimesTracksAsTheResultItselfSays) {
    // The conversion with the source of every byte, inside songs or not.
    struct Sources final : mmlconv::Sink {
        std::vector<std::uint64_t> positions;
        void feed(mmlconv::Chunk chunk) override {
            for (std::size_t i = 0; i < chunk.bytes.size(); ++i) positions.push_back(chunk.sources[i].position);
        }
    };
    std::uint64_t placed = 0, timed = 0;
    for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
        mmlconv::testing::WordGenerator words(seed);
        mmlconv::testing::RandomPicks picks(seed);
        std::string text;
        for (int n = picks.pick(1, 6); n > 0; --n) text += words.word() + (picks.pick(0, 2) == 0 ? "\n" : " ");
        SCOPED_TRACE(::testing::PrintToString(text));
        OverviewOptions options;
        options.limits = mmlconv::TrackLimits::parse("9, 4");
        const auto seen = overview(text, options);

        Sources sources;
        mmlconv::TextConverter converter(sources, mmlconv::TextUnit::kSong, true);
        converter.feed(text);
        converter.finish();
        ASSERT_EQ(sources.positions.size(), seen.result.size());
        for (const auto& finding : seen.findings) {
            const auto first = std::find_if(sources.positions.begin(), sources.positions.end(),
                                            [&](std::uint64_t source) { return source >= finding.finding.position; });
            EXPECT_EQ(finding.outputOffset, static_cast<std::uint64_t>(first - sources.positions.begin()))
                << finding.finding.message;
            ++placed;
        }

        // A text of one song: its tracks as the result alone reads.
        std::string lower = text;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; });
        if (lower.find("mml@") != std::string::npos) continue;
        const auto song = mmlconv::music::read(seen.result, mmlconv::music::Dialect::kWritten);
        ASSERT_EQ(song.tracks.size(), seen.tracks.size());
        for (std::size_t i = 0; i < song.tracks.size(); ++i) {
            EXPECT_EQ(seen.tracks[i].outputSeconds, song.tracks[i].seconds) << "track " << i + 1;
            EXPECT_EQ(seen.tracks[i].outputExact, song.tracks[i].exact) << "track " << i + 1;
            EXPECT_EQ(seen.tracks[i].outputBeats, song.tracks[i].length.toDouble() * 4) << "track " << i + 1;
            ++timed;
        }
    }
    EXPECT_GT(placed, 3000u) << "findings were placed";
    EXPECT_GT(timed, 3000u) << "tracks were timed";
}

// A song of very many lines, as the page converts it: the findings of its
// first line and of its last stand at their own lines, however many lines
// lie between (twice 65,536 and more).
TEST(Overview, PlacesFindingsAtTheirLinesInASongOfVeryManyLines) {
    constexpr std::uint64_t kLines = 140000;
    std::string text = "c n89\n";
    for (std::uint64_t line = 2; line < kLines; ++line) text += "c8 d\n";
    text += "e r8\n. n5";
    for (const bool songs : {false, true}) {
        const std::string song = songs ? "MML@" + text : text;
        const auto seen = overview(song);
        std::string places;
        for (const auto& one : seen.findings) {
            places += std::string(mmlconv::findings::nameOf(one.finding.kind)) + " " +
                      std::to_string(one.finding.place.line) + ":" + std::to_string(one.finding.place.column) + "; ";
        }
        const std::string first = songs ? "1:7" : "1:3";
        const std::string missing = songs ? "song-end-missing 1:1; " : "";
        EXPECT_EQ(places,
                  missing + "note-number-left " + first + "; split-by-layout 140000:3; note-number-left 140001:3; ")
            << (songs ? "in an MML@ song" : "a text of one song");
    }
}

TEST(Overview, ReadsTheNotesOfEitherSide) {
    const auto seen = overview(kSong);
    const auto played = mmlconv::song::notes(seen.result, mmlconv::music::Dialect::kWritten);
    const auto written = mmlconv::song::notes(kSong, mmlconv::music::Dialect::kAccepted);
    ASSERT_EQ(played.count, 7u);
    ASSERT_EQ(written.count, played.count);
    for (std::size_t i = 0; i < played.notes.size(); ++i) {
        const auto& a = played.notes[i];
        const auto& b = written.notes[i];
        EXPECT_EQ(std::tie(a.track, a.start, a.length, a.pitch, a.volume),
                  std::tie(b.track, b.start, b.length, b.pitch, b.volume))
            << "note " << i;
    }
    EXPECT_EQ(seen.result.substr(played.notes[3].at, played.notes[3].size), "C") << "at its letter in the result";

    const auto first = mmlconv::song::notes(kSong, mmlconv::music::Dialect::kAccepted, 2);
    EXPECT_EQ(first.notes.size(), 2u);
    EXPECT_EQ(first.count, 7u);
}

TEST(Overview, ShowsTheStepsOfOneLineWithWhatTheLinesBeforeItSet) {
    const std::string text = "o5\r\nn60c\nl8 d.&e";
    const auto second = mmlconv::song::lineSteps(text, 1);
    EXPECT_EQ(second[0], "n60c");
    EXPECT_EQ(second[1], "O5CO5c") << "the octave set on the line before";
    const auto third = mmlconv::song::lineSteps(text, 2);
    EXPECT_EQ(third[3], "l8 d&d16&e");
    EXPECT_EQ(mmlconv::song::lineSteps("c,d", 0)[0], "c,L4O4V100d");
    EXPECT_EQ(mmlconv::song::lineSteps(text, 3)[4], "") << "no such line";
}

// In a text of MML@ songs, each song's lines with what its own lines before
// set, from the start state; what stands outside every song as it stands,
// though the song that shows it is so comes lines later.
TEST(Overview, ShowsTheStepsOfALineOfItsOwnSong) {
    const std::string text = "Title n60\nMML@o5c\nn60;\nMML@n60;\n";
    EXPECT_EQ(mmlconv::song::lineSteps(text, 0)[1], "Title n60") << "outside every song";
    EXPECT_EQ(mmlconv::song::lineSteps(text, 2)[1], "O5CO5;") << "the octave of its own song's line before";
    EXPECT_EQ(mmlconv::song::lineSteps(text, 3)[1], "MML@O5CO4;") << "a song of its own";
}

}  // namespace
