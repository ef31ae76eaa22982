// Findings: every kind, at its line and column, and none for a clean song.
#include "findings/findings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cases.hpp"
#include "pipeline/converter.hpp"
#include "text/places.hpp"

namespace {

using mmlconv::findings::Finding;
using mmlconv::findings::Kind;

// What a test states about one finding: its kind and where an editor would show it, both numbers
// from 1. The message is not part of it, so tests that pin wording call check directly.
struct Expected {
    Kind kind;
    std::uint64_t line, column;
};

// Takes only the byte position from each finding and works out line and column itself, from a
// Lines fed the whole text. The place the checker stored in the finding plays no part, so tests
// built on this stay independent of it. The order that check returns is kept.
std::vector<Expected> placed(const std::string& text, const mmlconv::findings::CheckerOptions& options = {}) {
    mmlconv::Lines lines;
    lines.feed(text);
    std::vector<Expected> found;
    for (const Finding& finding : mmlconv::findings::check(text, options)) {
        const mmlconv::TextPlace place = lines.at(finding.position);
        found.push_back({finding.kind, place.line, place.column});
    }
    return found;
}

// Renders a list as one line, so a failed comparison prints both lists in words, as in "<name> at
// 1:4; ". An empty list gives an empty string, which is how a test expects no findings.
std::string shown(const std::vector<Expected>& findings) {
    std::string text;
    for (const Expected& f : findings) {
        text += std::string(mmlconv::findings::nameOf(f.kind)) + " at " + std::to_string(f.line) + ":" +
                std::to_string(f.column) + "; ";
    }
    return text;
}

// Compares the rendered lists whole, so a missing, extra, repeated or reordered finding fails just
// as a wrong column does. Expected lists must therefore follow the checker's order, also where two
// findings share a place. EXPECT rather than ASSERT lets the later rows of a test run after one
// fails.
void expectFindings(const std::string& text, const std::vector<Expected>& expected, const char* trap,
                    const mmlconv::findings::CheckerOptions& options = {}) {
    EXPECT_EQ(shown(placed(text, options)), shown(expected)) << trap << ": " << mmlconv::testing::printable(text);
}

TEST(Findings, SayWhatTheConversionLeavesThatTheGameCannotPlay) {
    // Columns count the spaces: "n5 " fills 1 to 3, so n89 starts at 4, and "n89 " fills 4 to 7,
    // so n100 starts at 8.
    expectFindings("n5 n89 n100",
                   {{Kind::kNoteNumberLeft, 1, 1}, {Kind::kNoteNumberLeft, 1, 4}, {Kind::kNoteNumberLeft, 1, 8}},
                   "note numbers below, above, and with more than two digits");
    expectFindings("n09 n60", {{Kind::kNoteNumberLeft, 1, 1}}, "a leading zero; a converted one says nothing");
    expectFindings("r3.", {{Kind::kUnplayableLength, 1, 1}, {Kind::kDottedRestLeft, 1, 3}},
                   "a dotted rest of a length the rules do not know");
    // The length 3 is reported at the rest that takes it, column 3, not at the L3 that set it. The
    // dot doubles it to 6, which is reported at the dot, column 4.
    expectFindings("L3r.", {{Kind::kUnplayableLength, 1, 3}, {Kind::kUnplayableLength, 1, 4}},
                   "L3r. becomes L3rr6: both rests have lengths the game does not play");
    // A dot adds a note of twice the length number, here 64 * 2 = 128. The c64 itself is playable,
    // so nothing stands at column 1.
    expectFindings("c64.&d", {{Kind::kUnplayableLength, 1, 4}}, "c64&c128&d: the added note, at the dot");
    expectFindings("c0", {{Kind::kUnplayableLength, 1, 1}}, "a length of 0");
    // A volume over the range and one that stays small are different kinds, so the row checks the
    // classification as well as the places. Each command and its space take four bytes, hence
    // columns 1, 5 and 9.
    expectFindings("V16 V99 V05",
                   {{Kind::kVolumeOutOfRange, 1, 1}, {Kind::kVolumeOutOfRange, 1, 5}, {Kind::kSmallScaleVolume, 1, 9}},
                   "V306 and V909 are above 127; V05 stays small");
    expectFindings("n60.", {{Kind::kDotsAfterNoteNumber, 1, 4}}, "the dot after a note number");
    expectFindings("O4.&c", {{Kind::kDottedTieLeft, 1, 3}}, "dots before a tie after an octave command");
    expectFindings("o9>c", {{Kind::kOctaveOutOfRange, 1, 3}}, "an octave step past 9");
    expectFindings("Vc", {{Kind::kMalformedCommand, 1, 1}}, "a volume letter without its number");
}

// Where the conversion changes what a song plays through a command the
// rules read otherwise than the song's player: each at the command that
// makes the difference.
TEST(Findings, SayWhereTheRulesReadACommandOtherwiseThanTheSong) {
    // The rules take the byte after the octave letter as its digit: 'n' is 110 and '0' is 48, so
    // the octave becomes 62. The game reads just the 6 of O62. The song never set an octave here
    // and stays in 4. The bare letter and the note number that restores the wrong octave are
    // reported separately.
    expectFindings("on60c", {{Kind::kMalformedCommand, 1, 1}, {Kind::kOctaveMisread, 1, 2}},
                   "oO5CO62c: the note number restores octave 62, and the c plays in octave 6, not 4");
    // The same arithmetic with '>': 62 - 48 = 14, and the step itself adds one, giving 15, of
    // which the game reads the 1. The note number's finding stands at column 3, where the wrong
    // octave is written back, although the cause is at column 1.
    expectFindings("O>n10c", {{Kind::kMalformedCommand, 1, 1}, {Kind::kOctaveMisread, 1, 3}},
                   "O> is octave 15 to the rules: O0A+O15 leaves the game in octave 1, the song in 5");
    // The step at column 3 takes the octave from 9 to 10, and the note number at column 4 has to
    // write that 10 back. Without a note number after it, the step alone gives one finding, as
    // "o9>c" shows.
    expectFindings("o9>n60c", {{Kind::kOctaveOutOfRange, 1, 3}, {Kind::kOctaveMisread, 1, 4}},
                   "O10 is octave 1 to the game, where the song stays in 9");
    // Two findings share column 4, and the misread octave comes before the malformed command; the
    // comparison depends on that order. The 5 the game stays in is the note's own octave, 60 / 12.
    expectFindings("o0<n60c",
                   {{Kind::kOctaveOutOfRange, 1, 3}, {Kind::kOctaveMisread, 1, 4}, {Kind::kMalformedCommand, 1, 4}},
                   "O-1 is no octave to the game, which stays in the note's 5; the song in 0");
    expectFindings("o9>n60 d n60 e",
                   {{Kind::kOctaveOutOfRange, 1, 3}, {Kind::kOctaveMisread, 1, 4}, {Kind::kOctaveMisread, 1, 10}},
                   "the second note number restores octave 1 too, where the song is in 9");
    // O62 is still written, but its first digit is the octave the song is in already, so only the
    // bare letter is reported. A misread is a finding when what is heard differs, not whenever the
    // written octave looks odd.
    expectFindings("o6 on60c", {{Kind::kMalformedCommand, 1, 4}}, "O62 is octave 6 to the game, as to the song");
    expectFindings("on48&c", {{Kind::kMalformedCommand, 1, 1}, {Kind::kOctaveMisread, 1, 2}},
                   "the octave after the tie: O4C&O62c");
    expectFindings("o5n60c<n50", {}, "octaves in 0-9 are restored as they are");
    // V5 is rewritten to V50, while v20 passes with its digits unchanged. The finding stands at
    // the second volume, column 4, since that is the command the song and the game take
    // differently.
    expectFindings("V5cv20d", {{Kind::kVolumeAboveSmallScale, 1, 4}},
                   "V50cV20d: the song keeps 50 for the d, the game plays 20");
    expectFindings("v068d V016e v50f",
                   {{Kind::kVolumeAboveSmallScale, 1, 1},
                    {Kind::kVolumeAboveSmallScale, 1, 7},
                    {Kind::kVolumeAboveSmallScale, 1, 13}},
                   "a volume after a leading zero stays as it is, v20-v90 lose only their case: their digits stay");
    // The bounds of the wide scale in one row: 100 passes, 128 is one above the top of 127. V0 is
    // the same on both scales, and V8 is an ordinary small volume, so neither is reported.
    expectFindings("V8v30 v100 V0 V128c", {{Kind::kVolumeAboveSmallScale, 1, 3}, {Kind::kVolumeOutOfRange, 1, 15}},
                   "v30 becomes V30; rewritten small volumes, 0, and 100-129 as they stand, are no such finding");
    expectFindings("v16 V20", {{Kind::kVolumeOutOfRange, 1, 1}, {Kind::kVolumeOutOfRange, 1, 5}},
                   "V306 and V300: above the wide scale, said as such");
    // The o5 in the middle has a single digit and is skipped. O09 counts too: its one digit is the
    // 0, and the 9 is what gets ignored.
    expectFindings(
        "o12c o10 o5c O09",
        {{Kind::kOctaveDigitsIgnored, 1, 1}, {Kind::kOctaveDigitsIgnored, 1, 6}, {Kind::kOctaveDigitsIgnored, 1, 14}},
        "an octave command reads one digit, though no note changes");
    // The rules read two digits of the length, so L016 is 01 = 1, and the dot on the rest becomes
    // 1 * 2 = 2. The game's default of 16 would make the dot worth 32. The finding stands at the
    // dot, column 6, where the wrong length is written.
    expectFindings("L016r.", {{Kind::kDefaultLengthMisread, 1, 6}},
                   "L016rr2: the rest is doubled from 1, where the game's default length is 16");
    // The c4. brings its own length and needs no default, so it gives no finding. The two that do
    // lean on the default are reported at columns 14 and 19; the second dot of "r.." adds no
    // finding of its own.
    expectFindings("L016 c4.&d b+.&c r..", {{Kind::kDefaultLengthMisread, 1, 14}, {Kind::kDefaultLengthMisread, 1, 19}},
                   "b+&b+2&c; c4. has its own length; rr2r4, said at its first dot");
    // Both columns are of the unplayable kind: 128 at the rest itself, and 12 * 2 = 24 at its dot.
    // The misread default is not reported on top, so one dot does not yield two findings.
    expectFindings("l128r.", {{Kind::kUnplayableLength, 1, 5}, {Kind::kUnplayableLength, 1, 6}},
                   "l128rr24: 12 to the rules, and 24 a length the game does not play, said as such");
    expectFindings("L04r. L8rr16", {}, "L04 reads alike; a rest written as two is no dot");
    expectFindings("L016,r.", {}, "a comma starts again");
    expectFindings("L016Lr.", {{Kind::kMalformedCommand, 1, 5}, {Kind::kDefaultLengthMisread, 1, 7}},
                   "for a dotted rest the rules pass over a length letter without digits");
    expectFindings("L016Lc.&d", {{Kind::kMalformedCommand, 1, 5}, {Kind::kDefaultLengthMisread, 1, 7}},
                   "and for a dotted note before a tie: c&c2&d");
    // Pins the full wording, joined in the order of the findings. V0 is in the text but has no
    // line below, which shows that it stays silent among commands that do not.
    const std::vector<Finding> found = mmlconv::findings::check("on60c V0 v20 o12 L016r.");
    std::string messages;
    for (const Finding& finding : found) messages += finding.message + "\n";
    EXPECT_EQ(messages,
              "\"o\" has no number after it\n"
              "the octave command this note number's conversion ends with is read wrong: after it the game plays in "
              "octave 6 where the song plays in octave 4 (an octave letter without its digit before it is read with "
              "the byte after it, \"on60\" as octave 62, and an octave past 0–9 is written as O10 or O-1, which the "
              "game reads as octave 1 or not at all)\n"
              "a volume of 20 is above the small scale (0–15), so the song keeps the volume before it; the "
              "conversion passes its digits as they stand, and the game plays it at 20 of 127\n"
              "o12: an octave command takes one digit, so this is octave 1, and the digits after it are ignored\n"
              "this dot becomes a note or rest of length 2, twice the default length as the conversion reads it from "
              "the length command before it (two digits: L016 is 1), where the game's default length here is 16 and "
              "the dot is worth a length of 32\n");
}

// A split is reported where the interrupted command begins, not at the gap or at the byte after
// it, so the expected places are all 1:1 even where a line end lies between the parts.
TEST(Findings, SayWhereLayoutSplitsAConstruct) {
    expectFindings("c4. &d", {{Kind::kSplitByLayout, 1, 1}}, "a dotted note and its tie");
    expectFindings("n6 0", {{Kind::kNoteNumberLeft, 1, 1}, {Kind::kSplitByLayout, 1, 1}}, "a note number");
    expectFindings("r8\n.", {{Kind::kSplitByLayout, 1, 1}}, "a rest and its dot, across a line end");
    expectFindings("V1\t2", {{Kind::kSplitByLayout, 1, 1}}, "a volume across a tab");
    // The split comes first and the malformed command second, both at the letter. Layout cut the
    // digit away, and what remains is a letter without its number.
    expectFindings("o 5c", {{Kind::kSplitByLayout, 1, 1}, {Kind::kMalformedCommand, 1, 1}},
                   "an octave letter and its digit: the letter alone sets nothing");
    expectFindings("c4 d8 e.", {}, "layout between whole commands splits nothing");
}

// Command by command, what layout splits: the byte after it would have gone
// on with the command before it, as far as the conversion reads the two as
// one.
TEST(Findings, SayWhatLayoutSplitsOfEachCommand) {
    // Each row holds one gap, and the command before it decides the answer: whether the byte after
    // the gap could still have belonged to it. The pairs "n6 0" and "n60 0", or "c4 &d" and "c4.
    // &d", differ in just that.
    const struct {
        const char* text;
        bool splits;
        const char* why;
    } rows[] = {
        {"c +", true, "a note's accidental"},
        {"c- 4", true, "a length after the accidental"},
        {"c4 5", false, "a length that has its digits"},
        {"c4 .", true, "a dot after the length"},
        {"c+ .", true, "a dot after the accidental"},
        {"c4. .", true, "more dots"},
        {"c4.. &d", true, "the tie after dots"},
        {"c4 &d", false, "a tie after no dot"},
        {"c4.& .", false, "a note its tie completed"},
        {"r 8", true, "a rest's length"},
        {"r8. &c", true, "a rest's dots and a tie"},
        {"o 3", true, "an octave's digit"},
        {"o1 2", true, "the digits after an octave's, which the game passes over"},
        {"o12 3", true, "and more of them"},
        {"l8 4", true, "a length's digits"},
        {"T12 0", true, "a tempo's"},
        {"n 6", true, "a note number's first digit"},
        {"n6 0", true, "its second"},
        {"n60 0", false, "a note number that has its two digits"},
        {"n6. 0", false, "a note number after its dot"},
        {"> 4", false, "an octave up is one byte"},
        {", 4", false, "so is a comma"},
        {"x 4", false, "a byte that starts nothing"},
    };
    for (const auto& row : rows) {
        // Only splits are counted, because some rows raise other kinds as well, such as a note
        // number left as it is. The comparison with 1u also fails if one gap were reported twice.
        std::size_t splits = 0;
        for (const Finding& finding : mmlconv::findings::check(row.text))
            splits += finding.kind == Kind::kSplitByLayout ? 1 : 0;
        EXPECT_EQ(splits, row.splits ? 1u : 0u) << row.text << ": " << row.why;
    }
}

// Lines and columns count as editors do: columns in bytes from 1, a tab one
// byte, a new line after each line feed.
TEST(Findings, StandAtTheirLineAndColumn) {
    expectFindings("c\r\nn5", {{Kind::kNoteNumberLeft, 2, 1}}, "after a CR LF");
    expectFindings("\tn5", {{Kind::kNoteNumberLeft, 1, 2}}, "after a tab");
    expectFindings("cde\nfg n5", {{Kind::kNoteNumberLeft, 2, 4}}, "at the last bytes of a text without a line end");
    expectFindings("c,\n  d n89", {{Kind::kNoteNumberLeft, 2, 5}}, "in a track after a comma on another line");
}

// Ends are compared over the tracks that play something. The finding is made once per song and
// stands at the song's first command byte, past leading line ends and spaces.
TEST(Findings, SayOncePerSongWhenItsTracksEndApart) {
    expectFindings("cdefgab,cde", {{Kind::kTracksEndApart, 1, 1}}, "7/4 and 3/4");
    expectFindings("c4 d4,\ne2", {}, "both tracks end at 1/2");
    expectFindings("\n c1,c2,c4", {{Kind::kTracksEndApart, 2, 2}}, "at the song's first byte, once for three tracks");
    expectFindings("cde,", {}, "an empty track takes no part");
    // Eight tracks are named, and the rest counted.
    const std::vector<Finding> nine = mmlconv::findings::check("c,c,c,c,c,c,c,c,c1");
    // ASSERT stops the test here, as indexing an empty vector on the next lines would be undefined
    // behaviour.
    ASSERT_EQ(nine.size(), 1u);
    // The ninth track is the one that differs, four beats against one, and it is exactly the one
    // left to the count. The finding is thus made over all nine tracks, though only eight are
    // spelled out. One beat lasts 0.50 s when the song sets no tempo.
    EXPECT_NE(nine[0].message.find("track 8 at 0.50 s (1 beat), and 1 more tracks"), std::string::npos)
        << nine[0].message;
    // A track with nothing but a volume ends at zero, and so does an empty one. Were they
    // compared, the two equal whole notes would be reported as ending apart.
    expectFindings("c1,v5,\n,c1", {}, "nor do tracks that play nothing");
}

// A songwriter reads where each track ends in seconds and beats, never as a
// fraction of a whole note.
TEST(Findings, SayWhereTracksEndInSecondsAndBeats) {
    // The figures follow from a quarter note per beat and 120 beats a minute until a t command. So
    // c1.. is 4 + 2 + 1 = 7 beats or 3.50 s, and c64 is 0.0625 beats or 0.03125 s, rounded to two
    // places. At t90 a beat is 60 / 90 = 0.67 s. One beat is singular, and a fraction of one takes
    // the plural.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"cdefgab,cde", "the tracks end at different times: track 1 at 3.50 s (7 beats), track 2 at 1.50 s (3 beats)"},
        {"t60 c8.,t60 c16",
         "the tracks end at different times: track 1 at 0.75 s (0.75 beats), track 2 at 0.25 s (0.25 beats)"},
        {"t90 c,t90 c2", "the tracks end at different times: track 1 at 0.67 s (1 beat), track 2 at 1.33 s (2 beats)"},
        {"c1..,c64", "the tracks end at different times: track 1 at 3.50 s (7 beats), track 2 at 0.03 s (0.06 beats)"},
    };
    for (const auto& c : cases) {
        const std::vector<Finding> found = mmlconv::findings::check(c.text);
        ASSERT_EQ(found.size(), 1u) << c.text;
        EXPECT_EQ(found[0].message, c.message) << c.text;
    }
}

TEST(Findings, SayWhichTracksAreOverTheirLimits) {
    // The first track may have 12 characters, every later one 9. Track 1 has 8 and passes; tracks
    // 2 and 3 have 10 each and are over. The empty track after the last comma is its 8 characters
    // of defaults alone, just within 9, so it is not listed.
    const mmlconv::findings::CheckerOptions options{.limits = mmlconv::TrackLimits::parse("12,9")};
    // c8d8e8f8 is 8; after a comma, L4O4V100c4 is 10; L4O4V100 alone is 8.
    expectFindings("c8d8e8f8,\nc4,e4,",
                   {{Kind::kTracksEndApart, 1, 1}, {Kind::kTrackOverLimit, 2, 1}, {Kind::kTrackOverLimit, 2, 4}},
                   "the second limit counts for every later track; a track stands where its first command does",
                   options);
    // One number limits every track. Track 1 is the two notes on both sides of the line end and
    // passes. Track 2 is empty, yet its eight characters of defaults exceed 5; its place, 2:3, is
    // the line feed after its comma, not the next line.
    expectFindings("c\nc,\n,d",
                   {{Kind::kTracksEndApart, 1, 1}, {Kind::kTrackOverLimit, 2, 3}, {Kind::kTrackOverLimit, 3, 2}},
                   "an empty track stands right after its own comma", {.limits = mmlconv::TrackLimits::parse("5")});
    // The place each finding carries, as mmlconv-file prints it, is its own.
    std::string places;
    // Reads the place stored in the finding, which placed() leaves aside, on the same text as
    // above.
    for (const Finding& finding : mmlconv::findings::check("c\nc,\n,d", {.limits = mmlconv::TrackLimits::parse("5")}))
        places += std::to_string(finding.place.line) + ":" + std::to_string(finding.place.column) + " ";
    EXPECT_EQ(places, "1:1 2:3 3:2 ");
}

// A text of many lines and many findings, of pieces that rules rewrite, the
// game cannot play, layout splits, and MML@ songs start and end.
std::string messyText(std::mt19937_64& random, std::size_t pieces) {
    static const char* const kPieces[] = {
        "c",  "d4", "r8", ".", "&", " ",  "\n",  "\r\n", "\n\n\n", "n", "n6", "0",  "n89", "V",  "V8",
        "v1", "5",  "o",  ">", ",", "l3", "c64", "t0",   "MML@",   ";", "x",  "\t", "c4.", "Vc", "ABC",
    };
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) text += kPieces[random() % std::size(kPieces)];
    return text;
}

// Every finding's place is the line and column of its position, the text
// fed in pieces of any size as a file streams, the conversion after each
// piece: the checker forgets the lines of the input that nothing will place
// again, and none too soon, whatever the unit of the conversion.
TEST(Findings, StandAtTheirPlacesHoweverTheTextStreams) {
    std::mt19937_64 random(31);
    for (int round = 0; round < 400; ++round) {
        const std::string text = messyText(random, 50 + random() % 1500);
        // The three units take turns, each a third of the rounds. The checker's songs option below
        // must agree with the unit given to the converter, or the two would disagree on where a
        // song begins and ends.
        const auto unit = static_cast<mmlconv::TextUnit>(round % 3);
        mmlconv::findings::Checker checker(
            {.limits = mmlconv::TrackLimits::parse("6"), .songs = unit == mmlconv::TextUnit::kSong});
        // Joins the converter to the checker: converted bytes go to feedOutput, and the end of a
        // song to finishSong. Text outside songs is dropped here because the checker sees it
        // already through feedInput. The sink holds a reference, so the checker is declared first
        // and outlives it.
        struct Output final : mmlconv::Sink {
            mmlconv::findings::Checker& checker;
            explicit Output(mmlconv::findings::Checker& c) : checker(c) {}
            void feed(mmlconv::Chunk chunk) override { checker.feedOutput(chunk); }
            void outside(mmlconv::Chunk) override {}
            void finish() override { checker.finishSong(); }
        } output(checker);
        mmlconv::TextConverter converter(output, unit, true);
        // The largest piece is drawn once per text, from 1 to 64 bytes, so some texts stream in
        // tiny pieces and others in mixed ones. Each size is at least 1, which keeps the loop
        // advancing, and is cut to what is left.
        const std::size_t most = 1 + random() % 64;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t size = std::min<std::size_t>(1 + random() % most, text.size() - at);
            // The input goes to the checker before the converter turns the same bytes into output.
            // A finding made from that output is placed by the lines of the input, which must have
            // been counted by then.
            checker.feedInput(std::string_view(text).substr(at, size));
            converter.feed(std::string_view(text).substr(at, size));
            at += size;
        }
        // The converter finishes first, since it may still hold bytes that it passes on through
        // the sink. Only then is the checker told that nothing more comes.
        converter.finish();
        checker.finish();
        // Without this, a text with no findings would pass the loop below without checking
        // anything.
        ASSERT_FALSE(checker.findings().empty()) << mmlconv::testing::printable(text);
        for (const Finding& finding : checker.findings()) {
            // A fresh Lines over the complete text is the reference for each finding. It has seen
            // every line, unlike the checker's own, and asks nothing about the order of positions.
            mmlconv::Lines lines;
            lines.feed(text);
            const mmlconv::TextPlace place = lines.at(finding.position);
            ASSERT_EQ(std::to_string(finding.place.line) + ":" + std::to_string(finding.place.column),
                      std::to_string(place.line) + ":" + std::to_string(place.column))
                << nameOf(finding.kind) << " at " << finding.position << " of " << mmlconv::testing::printable(text);
        }
    }
}

// A file of MML@…; songs: each song's findings its own, numbered where the
// file holds more than one; what stands outside every song, and a song
// without its ";", said where they are.
// A finding stands at the byte that made it: the dot of a run that made a
// length, the dot a rule could not rewrite.
TEST(Findings, StandAtTheDotThatMadeThem) {
    // The dots double in turn, 32, 64 and then 128, and the third is the first to leave the
    // playable lengths. It is the sixth byte.
    expectFindings("c16...&d", {{Kind::kUnplayableLength, 1, 6}}, "c128 comes of the third dot");
    expectFindings("r64..", {{Kind::kUnplayableLength, 1, 4}, {Kind::kDottedRestLeft, 1, 5}},
                   "r128 of the first dot, and the second dot left after it");
    expectFindings("O4..&c", {{Kind::kDottedTieLeft, 1, 3}}, "dots that follow no note, at the first");
    // Layout cuts this command twice, before the 4 and before the dot, but the first gap already
    // ended it.
    expectFindings("c 4 .", {{Kind::kSplitByLayout, 1, 1}}, "a construct layout ends is said once");
}

// The findings of a text whose conversion reaches the checker a byte at a
// time: a run of dots, a command, may be cut anywhere.
std::string foundInBytes(const std::string& text) {
    mmlconv::findings::Checker checker;
    struct Output final : mmlconv::Sink {
        mmlconv::findings::Checker& checker;
        explicit Output(mmlconv::findings::Checker& c) : checker(c) {}
        void feed(mmlconv::Chunk chunk) override {
            for (std::size_t i = 0; i < chunk.bytes.size(); ++i) checker.feedOutput(chunk.slice(i, 1));
        }
        void outside(mmlconv::Chunk) override {}
        void finish() override { checker.finishSong(); }
    } output(checker);
    checker.feedInput(text);
    mmlconv::TextConverter converter(output, mmlconv::TextUnit::kSong, true);
    converter.feed(text);
    converter.finish();
    checker.finish();
    std::string found;
    for (const Finding& f : checker.findings()) found += std::to_string(f.position) + " " + f.message + "\n";
    return found;
}

TEST(Findings, AreTheSameWhereverTheConversionIsCut) {
    // The texts centre on runs of dots, whose meaning depends on what follows: a tie, another note
    // or nothing. In "O4..." the run meets the end of the text, so only the finishing calls can
    // close it.
    for (const std::string text : {"O4..&c", "O4.&c r3. c64.&d", "c16...&d V16 V05 r64.. o9>c", "O4...", "O4..c&d"}) {
        std::string whole;
        for (const Finding& f : mmlconv::findings::check(text))
            whole += std::to_string(f.position) + " " + f.message + "\n";
        EXPECT_EQ(foundInBytes(text), whole) << mmlconv::testing::printable(text);
    }
}

TEST(Findings, SayWhichMmlSongTheyAreIn) {
    expectFindings("Title n60\nMML@c;\n", {{Kind::kOutsideSongs, 1, 7}}, "a note number outside every song");
    // Both the comma and the V8 stand between the songs, but the stretch is reported once, at the
    // first of them.
    expectFindings("MML@c;, V8\nMML@d;", {{Kind::kOutsideSongs, 1, 7}}, "a comma between songs");
    expectFindings("Title: morning\nMML@c;\n\nnotes\n", {}, "titles and notes that no rule rewrites");
    expectFindings("MML@c\nMML@d;", {{Kind::kSongEndMissing, 1, 1}}, "a new MML@ ends a song without its ;");
    expectFindings("MML@c;\nMML@d", {{Kind::kSongEndMissing, 2, 1}}, "so does the end of the file");
    // The first song is ten bytes long and its tracks agree. The second opens at byte 11, and the
    // finding stands after its MML@, at column 15.
    expectFindings("MML@c1,c1;MML@c1,c4;", {{Kind::kTracksEndApart, 1, 15}}, "each song's tracks on their own");
    expectFindings("MML@c,;", {}, "an empty track takes no part");
    expectFindings("n60 MML@c;", {{Kind::kOutsideSongs, 1, 1}}, "before the first song: outside it");
    // The n89 before the song is above the converted note numbers, so no rule would touch it and
    // it goes unreported. Compare the n60 in the row above. V8 would be rewritten, and it stands
    // at column 14.
    expectFindings("n89 MML@c; x V8", {{Kind::kOutsideSongs, 1, 14}}, "at the command a rule would rewrite");
    expectFindings("MML@c; r8.", {{Kind::kOutsideSongs, 1, 8}}, "a dotted rest");

    // Leaves out places and keeps wording, which is where the song number appears.
    auto messages = [](const std::string& text) {
        std::string all;
        for (const Finding& finding : mmlconv::findings::check(text)) all += finding.message + "\n";
        return all;
    };
    // A song without findings still counts: the first one is clean, and the message says "song 2".
    // With a single song in the file the prefix is dropped.
    EXPECT_EQ(messages("MML@n60;\nMML@n89;\n"),
              "song 2: n89 is above the note numbers that are converted (10–88); it stays a note-number command\n");
    EXPECT_EQ(messages("MML@n89;"),
              "n89 is above the note numbers that are converted (10–88); it stays a "
              "note-number command\n")
        << "one song: no number";
    EXPECT_EQ(messages("MML@c1;\nMML@c,d\nMML@;"),
              "song 2: this MML@ song has no \";\" at its end: it ends at the next MML@\n");
}

// Two signs must agree: each track after the first opens with L4O4V100, and no volume lies on the
// small scale. With one track there are no such openings to see, so a wide volume has to tell.
TEST(Findings, SayASongLooksConvertedAlready) {
    expectFindings("V80c,L4O4V100d,L4O4V100e", {{Kind::kVolumeOutOfRange, 1, 1}, {Kind::kConvertedAlready, 1, 1}},
                   "the written defaults and wide volumes, which a second conversion takes for small: V800");
    expectFindings("V8c,L4O4V100d", {}, "a small-scale volume: not converted");
    expectFindings("c,L4O4V100d,e", {}, "a track without the defaults");
    expectFindings("c,L4O4V100d", {{Kind::kConvertedAlready, 1, 1}}, "no volume at all");
    expectFindings("cde", {}, "one track: nothing to tell by");
    expectFindings("V80 c", {{Kind::kVolumeOutOfRange, 1, 1}, {Kind::kConvertedAlready, 1, 1}},
                   "one track, told by its volume, which converted again is 800");
    expectFindings("c,", {}, "a comma at the end: no defaults after it");
}

// A song of bars, each a whole note in one of many well-formed shapes, with
// the same number of bars in every track: its tracks end together, and no
// length, once converted, is beyond 64.
std::string cleanSong(std::mt19937_64& random) {
    static const char* const kBars[] = {
        "l4c d e f",          "c2g2",        "c1",        "c4.d8e2", "c8d8e4f2",   "r4c4r2",        "c2.d4",
        "c4..d16e2",          "l8cdefgab>c", "n60n62l2c", "c2&c2",   "c4.&d8e2",   "r2.c4",         "c+4d-4e#4f4",
        "c16.&d32e8.f16f8g2", "v5c2v12d2",   "V9c1",      "o5c2<c2", "o3c4>c4<c2", "r8.c16c4r4.c8", "c4..&d16r2",
    };
    static const char* const kLayout[] = {"", "", " ", "\n", "\r\n", "\t"};
    // How a distribution maps the engine's output is left to each library, so the seed alone may
    // give other songs elsewhere. The failure message therefore prints the song itself.
    const int tracks = std::uniform_int_distribution<int>(1, 4)(random);
    const int bars = std::uniform_int_distribution<int>(1, 6)(random);
    std::string song;
    for (int t = 0; t < tracks; ++t) {
        if (t > 0) song += std::string(",") + kLayout[random() % std::size(kLayout)];
        for (int b = 0; b < bars; ++b) {
            song += std::string("o4l4") + kBars[random() % std::size(kBars)] + kLayout[random() % std::size(kLayout)];
        }
    }
    return song;
}

TEST(Findings, SayNothingOfACleanSong) {
    expectFindings("t120 l8 o4 cdefgab>c<r4.n60V12", {}, "a song of one track");
    // Clean but for its ends: 1/4 + 1/4 + 3/16 = 11/16 against 3/16 + 1/8 = 5/16. Any other
    // finding in the list would fail the row.
    expectFindings("V8cn49r8.,l8d.&eV3", {{Kind::kTracksEndApart, 1, 1}},
                   "the console's worked example: 11/16 and 5/16");
    std::mt19937_64 random(71);
    for (int round = 0; round < 3000; ++round) {
        const std::string song = cleanSong(random);
        const std::vector<Expected> found = placed(song);
        ASSERT_TRUE(found.empty()) << mmlconv::testing::printable(song) << ": " << shown(found);
    }
}

// Past the findings kept, the rest are counted, of every kind and from the
// song as it came as well as from its conversion: the count is the same
// however many are kept, and those kept are the first of all of them.
TEST(Findings, PastThoseKeptAreCounted) {
    using mmlconv::findings::Checker;
    // Each track: a note number left, a dotted rest the rules do not know,
    // a length the game cannot play, and the track over its limit.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "n89r3.,";
    // Runs the same text with a given number of findings to keep. The count comes back through the
    // reference, and the findings are returned as a copy, since the checker they live in ends with
    // the call.
    auto run = [&](std::size_t kept, std::uint64_t& count) {
        Checker checker({.limits = mmlconv::TrackLimits::parse("1"), .kept = kept});
        struct Output final : mmlconv::Sink {
            Checker& checker;
            explicit Output(Checker& c) : checker(c) {}
            void feed(mmlconv::Chunk chunk) override { checker.feedOutput(chunk); }
            void outside(mmlconv::Chunk) override {}
            void finish() override { checker.finishSong(); }
        } output(checker);
        checker.feedInput(text);
        mmlconv::TextConverter converter(output, mmlconv::TextUnit::kSong, true);
        converter.feed(text);
        converter.finish();
        checker.finish();
        count = checker.count();
        return checker.findings();
    };
    std::uint64_t all = 0;
    const std::vector<Finding> every = run(SIZE_MAX, all);
    // With nothing cut off, the count and the list must agree; only then can the list serve as the
    // full set for the runs below.
    ASSERT_EQ(all, every.size());
    // And the track after the last comma: its track defaults alone are over.
    EXPECT_EQ(all, 4u * 40 + 1);
    // Keeping 0 stores nothing and still has to count all 161. Each value must stay below that
    // total, or the size could not equal the number kept.
    for (std::size_t kept : {0, 1, 7, 100}) {
        std::uint64_t count = 0;
        const std::vector<Finding> some = run(kept, count);
        EXPECT_EQ(count, all) << kept << " kept";
        EXPECT_EQ(some.size(), kept) << kept << " kept";
        // Each kept is one of all, at its place and with its message.
        for (const Finding& finding : some) {
            // Kind and message are matched along with position because a track over its limit and
            // the n89 that opens it stand at the same byte.
            EXPECT_TRUE(std::any_of(every.begin(), every.end(),
                                    [&](const Finding& f) {
                                        return f.kind == finding.kind && f.position == finding.position &&
                                               f.message == finding.message;
                                    }))
                << nameOf(finding.kind) << " at " << finding.position;
        }
    }
}

}  // namespace
