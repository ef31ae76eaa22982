/*
 * Tests the music model on texts worked out by hand, then on generated songs and numbers. The case
 * tables pass a text through read(), which gives notes, track ends, tempos and problems at once,
 * and compare the notes as text so that a case stays short. Other tests drive a Reader with feed()
 * and finish() and a listener of their own, to see commands as they are read and to check that
 * cuts and reuse change nothing. The sums and dotted lengths behind the times are checked against
 * plain 128-bit arithmetic, which has its own namespace apart from the code it tests.
 */
#include "music/music.hpp"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "music/exact.hpp"
#include "reference/song_generator.hpp"

namespace mmlconv::music {

// Failures print the values, not their bytes.
void PrintTo(const Problem& p, std::ostream* out) {
    *out << "{at " << p.at << ", kind " << static_cast<int>(p.kind) << ", value " << p.value << "}";
}
// GoogleTest finds a PrintTo by argument-dependent lookup, so these have to stand in the namespace
// of the types they print.
void PrintTo(const Command& c, std::ostream* out) {
    *out << "{kind " << static_cast<int>(c.kind) << ", at " << c.at << ", size " << c.size << ", value " << c.value
         << (c.written ? ", written" : "") << ", dots " << c.dots << "}";
}
void PrintTo(const TrackEnd& t, std::ostream* out) {
    *out << "{track " << t.track << ", " << t.length.toString() << ", " << t.seconds << " s"
         << (t.exact ? "" : ", not exact") << "}";
}

}  // namespace mmlconv::music

namespace {

using namespace std::string_literals;
using namespace mmlconv::music;

constexpr Dialect kAccepted = Dialect::kAccepted;
constexpr Dialect kWritten = Dialect::kWritten;

// The notes of a text as the file tool writes them, with blanks for tabs
// and "; " between notes: "1 0 3/8 60 100; 1 3/8 1/8 62 100".
std::string notesOf(std::string_view text, Dialect dialect) {
    std::string all;
    for (const Note& note : read(text, dialect).notes) {
        std::string line = formatNote(note);
        for (char& c : line)
            if (c == '\t') c = ' ';
        // The separator goes before every line but the first, so a text without notes gives an
        // empty string, the expected value of the cases where timing stops at once.
        all += (all.empty() ? "" : "; ") + line;
    }
    return all;
}

struct NotesCase {
    std::string text;
    std::string notes;
    const char* trap;
};

template <std::size_t N>
void expectNotes(const NotesCase (&cases)[N], Dialect dialect = kAccepted) {
    for (const NotesCase& c : cases) EXPECT_EQ(notesOf(c.text, dialect), c.notes) << c.trap << ": " << c.text;
}

// The worked example of music.hpp, as it stands there.
TEST(Music, TheWorkedExample) {
    const std::string text = "l8 c4.&c d+ r > V8 n60 , t60 e2&<e";
    EXPECT_EQ(notesOf(text, kAccepted),
              "1 0 1/2 48 100; 1 1/2 1/8 51 100; 1 3/4 1/8 60 80; 2 0 1/2 52 100; 2 1/2 1/4 40 100");
    Song song = read(text, kAccepted);
    ASSERT_EQ(song.notes.size(), 5u);
    EXPECT_EQ(song.notes[0].at, 3u);
    // Four bytes, "c4.&": the place of a tied note is that of its first command alone, though its
    // length of 1/2 counts both parts, 3/8 and 1/8.
    EXPECT_EQ(song.notes[0].size, 4u);
    // At tempo 60 a quarter lasts 1 s, so e2 lasts 2 s and the quarter after it starts there.
    // Track 1 kept tempo 120: its 7/8 of a whole note at 2 s each make the 1.75 s expected below.
    EXPECT_EQ(song.notes[3].lengthSeconds, 2.0);
    EXPECT_EQ(song.notes[4].startSeconds, 2.0);
    EXPECT_EQ(song.notes[4].lengthSeconds, 1.0);
    EXPECT_EQ(song.tracks, (std::vector<TrackEnd>{{1, {7, 8}, 1.75, true}, {2, {3, 4}, 3.0, true}}));
    EXPECT_EQ(song.problems, std::vector<Problem>{});
}

TEST(Music, NotesHavePitchAndLength) {
    // A pitch is 12 times the octave plus the letter's semitone and accidental: o9b+ is 9 * 12 +
    // 11 + 1 = 120, and o0c- comes out at -1, which is kept and not clamped. Dots add up as in
    // c4.., 1/4 + 1/8 + 1/16 = 7/16.
    const NotesCase cases[] = {
        {"c", "1 0 1/4 48 100", "octave 4 and length 4 to start with"},
        {"o5c", "1 0 1/4 60 100", "O5C is 60"},
        {"O4A", "1 0 1/4 57 100", "upper-case letters"},
        {"cdefgab",
         "1 0 1/4 48 100; 1 1/4 1/4 50 100; 1 1/2 1/4 52 100; 1 3/4 1/4 53 100; 1 1 1/4 55 100; "
         "1 5/4 1/4 57 100; 1 3/2 1/4 59 100",
         "each letter's semitone, the notes one after another"},
        {"c+c#c-", "1 0 1/4 49 100; 1 1/4 1/4 49 100; 1 1/2 1/4 47 100", "+ and # a semitone up, - down"},
        {"c++", "1 0 1/4 49 100", "one accidental only: the second + is stray"},
        {"c8d16e1", "1 0 1/8 48 100; 1 1/8 1/16 50 100; 1 3/16 1 52 100", "length numbers"},
        {"c3", "1 0 1/3 48 100", "any length number, not only powers of two"},
        {"c4.c4..", "1 0 3/8 48 100; 1 3/8 7/16 48 100", "each dot adds half of what the one before added"},
        {"l8c.", "1 0 3/16 48 100", "dots on the default length"},
        {"c+8.", "1 0 3/16 49 100", "accidental, length and dot in that order"},
        {"c.8", "1 0 3/8 48 100", "digits after the dots are stray"},
        {"o0c-o9b+", "1 0 1/4 -1 100; 1 1/4 1/4 120 100", "accidentals past the ends of the octaves"},
        {"c>c<<c", "1 0 1/4 48 100; 1 1/4 1/4 60 100; 1 1/2 1/4 36 100", "> and < move the octave by one"},
        {"o56c", "1 0 1/4 60 100", "one digit for the octave: the 6 is stray"},
        {"o8>c", "1 0 1/4 108 100", "> up to octave 9"},
        {"o9>c", "1 0 1/4 108 100", "but not beyond: the octave stays 9"},
        {"l8cl16c", "1 0 1/8 48 100; 1 1/8 1/16 48 100", "l sets the default length from there on"},
        {"cr8c", "1 0 1/4 48 100; 1 3/8 1/4 48 100", "a rest only moves time"},
        {"cr8.c", "1 0 1/4 48 100; 1 7/16 1/4 48 100", "a dotted rest"},
        {"cRc", "1 0 1/4 48 100; 1 1/4 1/4 48 100", "R is an ignored byte, not a rest"},
    };
    expectNotes(cases);
}

TEST(Music, TiesJoinNotesOfOnePitch) {
    // Tying needs the same pitch, not the same letter or octave: b&>c- joins 59 to 5 * 12 - 1 =
    // 59. The joined note adds the lengths and keeps the start and volume of its first part, so
    // c&l8v5c is 1/4 + 1/8 = 3/8 at volume 100, not 50.
    const NotesCase cases[] = {
        {"c4&c8", "1 0 3/8 48 100", "the same pitch: one longer note"},
        {"c&d", "1 0 1/4 48 100; 1 1/4 1/4 50 100", "another pitch: a new note at once"},
        {"c4.&c8", "1 0 1/2 48 100", "the tie after the dots"},
        {"c4&.c4", "1 0 1/2 48 100", "a dot after the tie is stray: no dotted note, and the tie holds"},
        {"c&c&c", "1 0 3/4 48 100", "a chain of ties"},
        {"c&>c", "1 0 1/4 48 100; 1 1/4 1/4 60 100", "an octave move makes another pitch"},
        {"b&>c-", "1 0 1/2 59 100", "across an octave move to the same pitch"},
        {"c&<>c", "1 0 1/2 48 100", "moves that cancel out"},
        {"c+&d-", "1 0 1/2 49 100", "C sharp and D flat are one pitch"},
        {"c&l8v5c", "1 0 3/8 48 100", "across length and volume commands; the first volume is kept"},
        {"c&xyz@3;c", "1 0 1/2 48 100", "across ignored bytes"},
        {"c&rc", "1 0 1/4 48 100; 1 1/2 1/4 48 100", "a rest ends the tie"},
        {"c&,c", "1 0 1/4 48 100; 2 0 1/4 48 100", "the end of the track ends the tie"},
        {"c& c", "1 0 1/2 48 100", "layout after the tie: the tie carries on"},
        {"c4. &c", "1 0 3/8 48 100; 1 3/8 1/4 48 100", "layout before the &: no tie"},
        {"r&c&", "1 1/4 1/4 48 100", "an & after a rest is stray; one at the end ties to nothing"},
        {"c&c0c", "1 0 1/2 48 100", "a note of length 0 neither joins nor ends the tie"},
        {"c&r0c", "1 0 1/2 48 100", "nor does a rest of length 0"},
        {"c&O4c", "1 0 1/2 48 100", "an octave command between belongs to the tie"},
        {"c&o4 c", "1 0 1/2 48 100", "also before layout"},
        {"C&O4O4DO4", "1 0 1/4 48 100; 1 1/4 1/4 50 100", "octave commands, then another pitch"},
    };
    expectNotes(cases);
    // The same lines must come out in the written dialect: no case has a note number, and the one
    // volume command follows the first part of a tie and so leaves no trace.
    expectNotes(cases, kWritten);
}

TEST(Music, EveryTrackStartsAfresh) {
    const NotesCase cases[] = {
        {"o6l8v5c,c", "1 0 1/8 72 50; 2 0 1/4 48 100", "octave, length and volume reset at the comma"},
        {"c,,c", "1 0 1/4 48 100; 3 0 1/4 48 100", "an empty track still counts"},
    };
    expectNotes(cases);
    // Track 1 is 1/8 at 4 s to the whole note and track 2 is 1/4 at 2 s to it, so both last 0.5 s.
    // If the t60 carried over, track 2 would last 1 s.
    Song song = read("t60c8,c,", kAccepted);
    ASSERT_EQ(song.notes.size(), 2u);
    EXPECT_EQ(song.notes[1].lengthSeconds, 0.5) << "tempo 120 again in track 2";
    EXPECT_EQ(song.tracks, (std::vector<TrackEnd>{{1, {1, 8}, 0.5, true}, {2, {1, 4}, 0.5, true}, {3, {}, 0, true}}));
    EXPECT_EQ(read("", kAccepted).tracks, (std::vector<TrackEnd>{{1, {}, 0, true}})) << "no text is one empty track";
}

// Read with the state unknown at each comma, a note that relies on the
// reset octave, length or volume plays a note no text can write.
TEST(Music, TheStricterReadingForgetsTheStateAtEachComma) {
    // Built from the constant, while the dotted case below spells out what follows from it: with
    // 2^64 - 1 as length number, 3 / (2 * (2^64 - 1)) reduces by 3 to 1/12297829382473034410. The
    // largest length number a text can write is 2^63 - 1, so the unknown length cannot be taken
    // for a written one.
    const std::string unknownLength = "1/" + std::to_string(kUnknownLength);
    // Where a note is left out of the expected line, its end did not fit: after c4 the d would end
    // at 1/4 + 1/(2^64 - 1), whose denominator passes 64 bits, so timing stops and the d is
    // dropped. A rest of the unknown length before c4 leads to the same sum. An unknown volume
    // shows as -1 and a C in the unknown octave as 12000, where > leaves it.
    const struct {
        std::string text;
        std::string notes;
        const char* trap;
    } cases[] = {
        {"c", "1 0 1/4 48 100", "the first track starts from L4 O4 V100"},
        {"o6l8v90c,o4l4v100c", "1 0 1/8 72 90; 2 0 1/4 48 100", "a track that sets all three plays as written"},
        {"c,o4l4c", "1 0 1/4 48 100; 2 0 1/4 48 -1", "the volume"},
        {"c,l4v100c", "1 0 1/4 48 100; 2 0 1/4 12000 100", "the octave"},
        {"c,l4v100>c", "1 0 1/4 48 100; 2 0 1/4 12000 100", "an octave moved from the unknown one"},
        {"c,o4v100c4d", "1 0 1/4 48 100; 2 0 1/4 48 100", "the default length, after a note that takes none"},
        {"c,o4v100c", "1 0 1/4 48 100; 2 0 " + unknownLength + " 48 100", "the default length"},
        {"c,o4v100c.", "1 0 1/4 48 100; 2 0 1/12297829382473034410 48 100",
         "a dotted note at the default length, shorter than any a number writes"},
        {"c,o4v100rc4", "1 0 1/4 48 100", "nor does a note after a rest at the default length"},
        {"o5l8v90c,c,o4l4v100c", "1 0 1/8 60 90; 2 0 " + unknownLength + " 12000 -1; 3 0 1/4 48 100",
         "each comma forgets, also after a track that set nothing"},
    };
    for (const auto& c : cases) {
        std::string all;
        for (const Note& note : read(c.text, kWritten, AtComma::kUnknown).notes) {
            std::string line = formatNote(note);
            for (char& ch : line)
                if (ch == '\t') ch = ' ';
            all += (all.empty() ? "" : "; ") + line;
        }
        EXPECT_EQ(all, c.notes) << c.trap << ": " << c.text;
    }
    // The last c relies on all three unknown settings and still raises no problem: the odd length,
    // pitch and volume of the note itself are the sign of it. A move from the unknown octave is
    // reported, as the text after this one shows.
    Song song = read("t60c8,o4l4v100c,c", kWritten, AtComma::kUnknown);
    ASSERT_EQ(song.notes.size(), 3u);
    EXPECT_EQ(song.notes[1].lengthSeconds, 0.5) << "every track starts at tempo 120, as before";
    EXPECT_EQ(song.problems, std::vector<Problem>{});
    EXPECT_EQ(read("c,>c", kWritten, AtComma::kUnknown).problems,
              (std::vector<Problem>{{2, ProblemKind::kOctaveOutOfRange, kUnknownOctave + 1}}));
}

TEST(Music, LayoutEndsTheCommandItInterrupts) {
    const NotesCase cases[] = {
        {"n6 0", "1 0 1/4 6 100", "n6 and a stray 0, not n60"},
        {"c4 .", "1 0 1/4 48 100", "c4 and a stray dot"},
        {"c 8", "1 0 1/4 48 100", "the 8 is stray"},
        {"l8\tc\nd\r\ne", "1 0 1/8 48 100; 1 1/8 1/8 50 100; 1 1/4 1/8 52 100", "what was set carries on past layout"},
        {"v1 2c", "1 0 1/4 48 30", "v1, not v12"},
        {"o5\vc\f>c", "1 0 1/4 60 100; 1 1/4 1/4 72 100", "VT and FF are layout too"},
        {"c4.\x01&d", "1 0 3/8 48 100; 1 3/8 1/4 50 100", "any other byte also ends a note: no tie"},
    };
    expectNotes(cases);
}

TEST(Music, VolumesOnEachScale) {
    // A refused volume follows a valid one, so the note shows that the earlier value stayed: v8v16
    // plays at 80. The small scale goes in steps, so v10 and v12 are alike at 100.
    const NotesCase accepted[] = {
        {"v0c", "1 0 1/4 48 0", "0 is silent, and still a note"},
        {"v1cv3c", "1 0 1/4 48 30; 1 1/4 1/4 48 30", "1-3 are 30"},
        {"v4cV9c", "1 0 1/4 48 40; 1 1/4 1/4 48 90", "4-9 ten times"},
        {"v10cv12c", "1 0 1/4 48 100; 1 1/4 1/4 48 100", "10-12 are 100"},
        {"v13cv15c", "1 0 1/4 48 120; 1 1/4 1/4 48 120", "13-15 are 120"},
        {"v8v16c", "1 0 1/4 48 80", "16 is too loud: the volume stays"},
        {"v3v120c", "1 0 1/4 48 120", "120 is a wide value, as the converter passes it"},
        {"v3v130c", "1 0 1/4 48 30", "130 is off both scales: the volume stays"},
        {"v008c", "1 0 1/4 48 80", "leading zeros"},
    };
    expectNotes(accepted);
    const NotesCase written[] = {
        {"v0c", "1 0 1/4 48 0", "0"},
        {"V8c", "1 0 1/4 48 8", "the value itself, not ten times"},
        {"V127c", "1 0 1/4 48 127", "127 is the loudest"},
        {"V50V128c", "1 0 1/4 48 50", "128 is too loud: the volume stays"},
    };
    expectNotes(written, kWritten);
}

TEST(Music, NoteNumbersInTheAcceptedDialectOnly) {
    // A note number sets the pitch; length and volume are the track's. It ties by its pitch as a
    // letter does: in o5c&n60c both are 60 and join to 1/2, and as n60 has no & of its own the
    // last c starts a new note at 1/2.
    const NotesCase accepted[] = {
        {"n60", "1 0 1/4 60 100", "n60 is O5C"},
        {"N0n96", "1 0 1/4 0 100; 1 1/4 1/4 96 100", "0 and 96, the ends"},
        {"l8n60", "1 0 1/8 60 100", "at the default length"},
        {"n97c", "1 0 1/4 48 100", "97 plays nothing and takes no time"},
        {"n60.", "1 0 1/4 60 100", "a dot after it is a problem; the note plays undotted"},
        {"n60&n60", "1 0 1/2 60 100", "an & after it ties it"},
        {"n48&c", "1 0 1/2 48 100", "tied to a note at the same pitch"},
        {"n48.&c", "1 0 1/2 48 100", "an & after its dots ties it too"},
        {"n48& c", "1 0 1/2 48 100", "layout after the tie: the tie carries on"},
        {"n48 &c", "1 0 1/4 48 100; 1 1/4 1/4 48 100", "layout before the &: no tie"},
        {"n&c", "1 0 1/4 48 100", "no digits: no note and no tie"},
        {"c&n48", "1 0 1/2 48 100", "a tie to it is fine"},
        {"o5c&n60c", "1 0 1/2 60 100; 1 1/2 1/4 60 100", "it ends the tie it joins: the c is a note of its own"},
        {"o5c&n60&c", "1 0 3/4 60 100", "unless a tie of its own follows"},
        {"c&n97c", "1 0 1/2 48 100", "one out of range leaves the tie as it was"},
    };
    expectNotes(accepted);
    const NotesCase written[] = {
        {"n60c", "1 0 1/4 48 100", "n and its digits are ignored bytes"},
        {"c&N60c", "1 0 1/2 48 100", "so they do not end a tie"},
    };
    expectNotes(written, kWritten);
}

TEST(Music, IgnoredBytes) {
    // The text with a NUL needs the s suffix, as a plain literal would end at the NUL when made
    // into a string. Its last c stands in a literal of its own because \xffc would be read as one
    // hexadecimal escape.
    const NotesCase cases[] = {
        {"MML@t150l8c;", "1 0 1/8 48 100", "the header and the closing ;"},
        {"MML8c", "1 0 1/8 48 100", "without its @ the L of MML is a length command"},
        {"@3c@v2c", "1 0 1/4 48 100; 1 1/4 1/4 48 30", "an instrument's digits are stray; letters after @ are read"},
        {"c\0\x80\xff"s + "c", "1 0 1/4 48 100; 1 1/4 1/4 48 100", "NUL and bytes above 127"},
        {"xyz&.5c", "1 0 1/4 48 100", "unknown letters, stray ties, dots and digits"},
    };
    expectNotes(cases);
}

TEST(Music, SecondsFollowTheTempo) {
    // The expected times are sums of binary fractions, so they compare exactly as doubles: 1/4 * 4
    // s + 1/8 * 1 s = 1.125 s for the tied note, 1/4 * 1 s for the rest, which makes 1.375, and
    // 1/4 * 8 s = 2 s for the last note, which ends at 3.375.
    Song song = read("t60c&t240c8rt30c", kAccepted);
    ASSERT_EQ(song.notes.size(), 2u);
    // A whole note is 4 s at tempo 60, 1 s at 240 and 8 s at 30.
    EXPECT_EQ(song.notes[0].length, (Fraction{3, 8}));
    EXPECT_EQ(song.notes[0].lengthSeconds, 1.125) << "a tied note across a tempo change counts each part at its own";
    EXPECT_EQ(song.notes[1].startSeconds, 1.375) << "the rest at tempo 240";
    EXPECT_EQ(song.notes[1].lengthSeconds, 2.0);
    EXPECT_EQ(song.tracks[0].seconds, 3.375);
    EXPECT_EQ(read("c&t60", kAccepted).notes[0].lengthSeconds, 0.5) << "a tempo after the last part changes nothing";
    using mmlconv::music::TempoChange;
    EXPECT_EQ(song.tempos, (std::vector<TempoChange>{{1, {0, 1}, 60, 0}, {1, {1, 4}, 240, 5}, {1, {5, 8}, 30, 12}}));
    EXPECT_EQ(read("t0c,c8t90", kAccepted).tempos, (std::vector<TempoChange>{{2, {1, 8}, 90, 6}}))
        << "a tempo of 0 changes nothing; each track has its own";
}

TEST(Music, FractionsCompareExactly) {
    const std::uint64_t most = 18446744073709551615u;
    EXPECT_LT((Fraction{1, 3}), (Fraction{1, 2}));
    // With m for `most`, the cross products are m(m - 2) and (m - 1)^2, which differ by 1 at
    // nearly 2^128; as doubles both would round to the same value.
    EXPECT_LT((Fraction{most, most - 1}), (Fraction{most - 1, most - 2})) << "cross products past 64 bits";
    EXPECT_GT((Fraction{most, 1}), (Fraction{most - 1, 1}));
    EXPECT_GT((Fraction{std::uint64_t{1} << 63, 1}), (Fraction{1, 2})) << "2^64 wraps to 0 in 64 bits";
    EXPECT_EQ((Fraction{0, 1} <=> Fraction{0, 7}), std::strong_ordering::equal) << "0 however written";
}

TEST(Music, Frequency) {
    // Pitch 57, O4A, is the reference, and 12 semitones double or halve the frequency, which comes
    // out exactly. Pitches between go through an irrational factor, as 440 * 2^(-9/12) for 48, and
    // are compared with a tolerance.
    EXPECT_EQ(frequency(57), 440.0);
    EXPECT_EQ(frequency(69), 880.0);
    EXPECT_EQ(frequency(45), 220.0);
    EXPECT_NEAR(frequency(48), 261.6256, 1e-4) << "O4C, middle C";
    EXPECT_NEAR(frequency(60), 523.2511, 1e-4);
}

struct ProblemsCase {
    std::string text;
    Dialect dialect;
    // The whole list must match, so a problem too many fails a case as well as one missing. What
    // `value` holds depends on the kind: the octave a move would have reached, the letter that
    // lacks its number, or the count of digits of a number too large.
    std::vector<Problem> problems;
    const char* trap;
};

TEST(Music, ProblemsAtTheirPositions) {
    using P = ProblemKind;
    // A refused command leaves the state alone, so o9>>c reports octave 10 twice, not 10 and then
    // 11. Positions count bytes from 0.
    const ProblemsCase cases[] = {
        {"o9>c", kAccepted, {{2, P::kOctaveOutOfRange, 10}}, "> past octave 9"},
        {"o9>>c<", kAccepted, {{2, P::kOctaveOutOfRange, 10}, {3, P::kOctaveOutOfRange, 10}}, "the octave stays 9"},
        {"o8>c", kAccepted, {}, "octave 9 is in range"},
        {"o9>c", kAccepted, {{2, P::kOctaveOutOfRange, 10}}, "octave 10 is not"},
        {"o0<", kAccepted, {{2, P::kOctaveOutOfRange, -1}}, "< below octave 0"},
        {"oc O", kAccepted, {{0, P::kNumberMissing, 'o'}, {3, P::kNumberMissing, 'O'}}, "octave letter, no digit"},
        {"cc0r0l0",
         kAccepted,
         {{1, P::kLengthZero, 0}, {3, P::kLengthZero, 0}, {5, P::kLengthZero, 0}},
         "length 0 of a note, a rest, l"},
        {"c000", kAccepted, {{0, P::kLengthZero, 0}}, "0 however written"},
        {"v16", kAccepted, {{0, P::kSmallVolumeTooLoud, 16}}, "the small scale ends at 15"},
        {"V99V100V127V128V129V130",
         kAccepted,
         {{0, P::kSmallVolumeTooLoud, 99},
          {11, P::kWideVolumeTooLoud, 128},
          {15, P::kWideVolumeTooLoud, 129},
          {19, P::kSmallVolumeTooLoud, 130}},
         "100 to 129 are wide values as they stand, as the converter passes them"},
        {"V16V128", kWritten, {{3, P::kWideVolumeTooLoud, 128}}, "the wide scale ends at 127"},
        {"vlLtn",
         kAccepted,
         {{0, P::kNumberMissing, 'v'},
          {1, P::kNumberMissing, 'l'},
          {2, P::kNumberMissing, 'L'},
          {3, P::kNumberMissing, 't'},
          {4, P::kNumberMissing, 'n'}},
         "letters with no digits"},
        {"v 8", kAccepted, {{0, P::kNumberMissing, 'v'}}, "layout before the digits"},
        {"MMML@c", kAccepted, {}, "the header's L is no length command"},
        {"MMLc", kAccepted, {{2, P::kNumberMissing, 'L'}}, "no header without its @"},
        {"MML", kAccepted, {{2, P::kNumberMissing, 'L'}}, "nor at the end of the text"},
        {"n97n96", kAccepted, {{0, P::kNoteNumberOutOfRange, 97}}, "note numbers go to 96"},
        {"cn60..", kAccepted, {{4, P::kDotsAfterNoteNumber, 2}}, "at the first dot"},
        {"n", kWritten, {}, "no note numbers in the written dialect"},
        {"t0", kAccepted, {{0, P::kTempoZero, 0}}, "a tempo of 0"},
        {"c9223372036854775807", kAccepted, {}, "2^63 - 1 is the largest length number"},
        {"rc9223372036854775808", kAccepted, {{1, P::kNumberTooLarge, 19}}, "one more is too large"},
        {"v99999999999999999999t99999999999999999999",
         kAccepted,
         {{0, P::kNumberTooLarge, 20}, {21, P::kNumberTooLarge, 20}},
         "too large for any command"},
        {"c1" + std::string(63, '.') + "c1" + std::string(64, '.'),
         kAccepted,
         {{65, P::kTimeOverflow, 0}},
         "63 dots fit a whole note, 64 do not"},
    };
    for (const ProblemsCase& c : cases) EXPECT_EQ(read(c.text, c.dialect).problems, c.problems) << c.trap;
}

TEST(Music, ProblemsInWords) {
    const std::pair<Problem, const char*> cases[] = {
        {{0, ProblemKind::kOctaveOutOfRange, 10}, "octave 10 is outside 0-9"},
        {{0, ProblemKind::kNumberMissing, 'v'}, "\"v\" has no number after it"},
        {{0, ProblemKind::kSmallVolumeTooLoud, 16}, "volume 16 is above 15, the loudest of the small scale"},
    };
    for (const auto& [problem, words] : cases) EXPECT_EQ(describe(problem), words);
}

std::vector<Command> commandsOf(std::string_view text) {
    struct Commands final : Listener {
        std::vector<Command> all;
        void command(const Command& c) override { all.push_back(c); }
    } commands;
    Reader reader(commands, kAccepted);
    reader.feed(text);
    // The text may end in a number that further digits could still continue, so its last command
    // is complete only once finish() says that nothing more comes.
    reader.finish();
    return commands.all;
}

TEST(Music, CommandsAsRead) {
    using K = CommandKind;
    // The fields are kind, position, size, value, whether the value was written, dots and the
    // position of the first dot. For n60. the value is the default length 16, as for a letter, and
    // not the 60; a number too large is reported as 2^63 - 1.
    const std::vector<Command> expected = {
        {K::kNote, 0, 5, 8, true, 2, 2},                    // c8..& : the tie is part of the note
        {K::kRest, 5, 1, 4, false, 0},                      // r: the default length, not written
        {K::kLength, 6, 3, 16, true, 0},                    // l16
        {K::kNoteNumber, 9, 4, 16, false, 1, 12},           // n60. : the default length, and its dot
        {K::kVolume, 13, 3, 12, true, 0},                   // v12, on the small scale as written
        {K::kOctave, 16, 2, 3, true, 0},                    // o3
        {K::kOctaveUp, 18, 1, 4, false, 0},                 // > : the octave it sets
        {K::kTempo, 19, 4, 150, true, 0},                   // t150
        {K::kVolume, 23, 1, 0, false, 0},                   // v with no digits
        {K::kOctave, 24, 1, 0, false, 0},                   // o with no digit
        {K::kOctaveDown, 25, 1, 3, false, 0},               // <
        {K::kTempo, 26, 21, 9223372036854775807, true, 0},  // a number too large
    };
    EXPECT_EQ(commandsOf("c8..&rl16n60.v12o3>t150vo<t99999999999999999999"), expected);
}

TEST(Music, TimesAreExactOrTimingStops) {
    const std::string wholeWith63Dots = "c1" + std::string(63, '.');
    // In the second text the first two lengths are 1/(2^63 - 1) and 1/(2^63 - 2). Neighbouring
    // numbers share no factor, so their sum needs the product as denominator, near 2^126, and
    // nothing after the first note of that track can be timed. A tie to the same pitch takes the
    // first part down with it, as the length of the whole note never becomes known.
    const NotesCase cases[] = {
        {wholeWith63Dots + wholeWith63Dots,
         "1 0 18446744073709551615/9223372036854775808 48 100; "
         "1 18446744073709551615/9223372036854775808 18446744073709551615/9223372036854775808 48 100",
         "a sum whose numerator passes 64 bits on the way"},
        {"c9223372036854775807c9223372036854775806cd,e", "1 0 1/9223372036854775807 48 100; 2 0 1/4 52 100",
         "the sum does not fit: the later notes of that track are dropped, the next track plays"},
        {"c9223372036854775807&c9223372036854775806", "", "the tied note it would join is dropped too"},
        {"c9223372036854775807&d9223372036854775806", "1 0 1/9223372036854775807 48 100",
         "a tied note of another pitch was complete"},
        {"c&c99999999999999999999c", "", "a length number too large stops timing"},
        {"c4611686018427387904c2305843009213693952c4",
         "1 0 1/4611686018427387904 48 100; 1 1/4611686018427387904 1/2305843009213693952 48 100; "
         "1 3/4611686018427387904 1/4 48 100",
         "two lengths near 2^62, and a quarter after them at 3/2^62, each exactly"},
    };
    expectNotes(cases);
    // Over 2^62 the three lengths are 1, 2 and 2^60, which add up to 1152921504606846979.
    EXPECT_EQ(read("c4611686018427387904c2305843009213693952c4", kAccepted).tracks[0].length,
              (Fraction{1152921504606846979u, 4611686018427387904u}))
        << "the track ends at 1/4 + 3/2^62, exactly";
    const Song song = read(wholeWith63Dots + wholeWith63Dots, kAccepted);
    // Twice (2^64 - 1)/2^63: the numerator takes 65 bits until the common 2 is taken out, which
    // leaves 2^62 below.
    EXPECT_EQ(song.tracks[0].length, (Fraction{18446744073709551615u, 4611686018427387904u}));
    EXPECT_EQ(read("c9223372036854775807c9223372036854775806", kAccepted).tracks,
              (std::vector<TrackEnd>{{1, {1, 9223372036854775807u}, 2.0 / 9223372036854775807.0, false}}))
        << "the end of a track that stopped: its time up to there, not exact";
}

// Everything a reader reports, in order, as text.
struct Recorder final : Listener {
    std::vector<std::string> events;
    void note(const Note& n) override {
        events.push_back("note " + formatNote(n) + " at " + std::to_string(n.at) + "+" + std::to_string(n.size) + " " +
                         std::to_string(n.startSeconds) + "s+" + std::to_string(n.lengthSeconds) + "s");
    }
    void command(const Command& c) override {
        events.push_back("command " + std::to_string(static_cast<int>(c.kind)) + " at " + std::to_string(c.at) + "+" +
                         std::to_string(c.size) + " " + std::to_string(c.value) + (c.written ? "w" : "") + " dots " +
                         std::to_string(c.dots));
    }
    void problem(const Problem& p) override {
        events.push_back("problem at " + std::to_string(p.at) + ": " + describe(p));
    }
    void trackEnd(const TrackEnd& t) override {
        events.push_back("end " + std::to_string(t.track) + " " + t.length.toString() + " " +
                         std::to_string(t.seconds) + (t.exact ? "" : " not exact"));
    }
};

// Texts where a cut falls inside every kind of command.
const std::string kCutTexts[] = {
    "MML@t150l8o5c4.&c+8d-16..r8.>e&<e n60.. N6 0 v12V130,o9>c&c0c\0\xff"s + "MML8c,MMLx",
    "c9223372036854775807&d9223372036854775806, c1" + std::string(64, '.') + "c",
    "o l t v n c99999999999999999999 T60c& t240c",
};

TEST(Music, EveryCutGivesTheSameReport) {
    for (Dialect dialect : {kAccepted, kWritten}) {
        for (const std::string& text : kCutTexts) {
            Recorder whole;
            Reader wholeReader(whole, dialect);
            wholeReader.feed(text);
            wholeReader.finish();
            for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                Recorder pieces;
                Reader reader(pieces, dialect);
                reader.feed(std::string_view(text).substr(0, cut));
                reader.feed(std::string_view(text).substr(cut));
                reader.finish();
                ASSERT_EQ(pieces.events, whole.events) << "cut at " << cut << " of " << text;
            }
            Recorder bytes;
            Reader reader(bytes, dialect);
            // The view is of the loop's own copy of the byte, which is gone before the next
            // feed(), so a reader has to keep what it needs of an unfinished command itself rather
            // than point into the piece.
            for (char c : text) reader.feed(std::string_view(&c, 1));
            reader.finish();
            EXPECT_EQ(bytes.events, whole.events) << "byte by byte: " << text;
        }
    }
}

// The songs the property tests are built on: no problems, and layout only
// between commands, where taking it out changes no note.
TEST(Music, GeneratedSongsAreWellFormed) {
    for (std::uint64_t seed = 0; seed < 500; ++seed) {
        const std::string song = mmlconv::testing::SongGenerator(seed, {.layout = true}).song();
        std::string bare;
        for (char c : song)
            if (std::string_view(" \t\r\n").find(c) == std::string_view::npos) bare += c;
        EXPECT_EQ(read(song, kAccepted).problems, std::vector<Problem>{}) << song;
        // Layout inside a command would break this comparison: "c4 ." is 1/4 and a stray dot, but
        // without the blank it is c4. of 3/8.
        EXPECT_EQ(notesOf(song, kAccepted), notesOf(bare, kAccepted)) << song;
    }
}

TEST(Music, AReaderStartsAfreshAfterFinish) {
    Recorder first;
    Reader reader(first, kAccepted);
    // Moves octave, length, volume and tempo away from where a track starts and leaves a tie open,
    // so that a setting which outlived finish() would change the first note of the second text.
    reader.feed("o6l8v5t60c&");
    reader.finish();
    first.events.clear();
    reader.feed("c,c");
    reader.finish();
    Recorder fresh;
    Reader freshReader(fresh, kAccepted);
    freshReader.feed("c,c");
    freshReader.finish();
    EXPECT_EQ(first.events, fresh.events) << "position, track, octave, length, volume, tempo and tie all reset";
}

}  // namespace

// Exact arithmetic against a plain reference: the sum or dotted length in
// 128 bits, reduced by Euclid, and no value where the reduced form does not
// fit 64 bits. Denominators are mostly powers of two, as note lengths are,
// and numbers reach the top of 64 bits, where sums overflow.
namespace exact_reference {

// __extension__ keeps GCC and Clang from warning in pedantic mode about a type that standard C++
// does not have.
__extension__ typedef unsigned __int128 Wide;

Wide gcd(Wide a, Wide b) {
    while (b != 0) {
        Wide rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// The size is checked after reducing, since a pair that passes 64 bits may fit once its common
// factor is out. A numerator of 0 gives 0/1. The denominator must not be 0: 0/0 would divide by a
// common factor of 0.
std::optional<Fraction> reduced(Wide numerator, Wide denominator) {
    const Wide common = gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    if (numerator > UINT64_MAX || denominator > UINT64_MAX) return std::nullopt;
    return Fraction{static_cast<std::uint64_t>(numerator), static_cast<std::uint64_t>(denominator)};
}

std::optional<Fraction> add(Fraction a, Fraction b) {
    // a/x + b/y over x*y may not fit 128 bits: over lcm(x, y) instead.
    const Wide common = gcd(a.denominator, b.denominator);
    const Wide left = Wide{a.numerator} * (b.denominator / common);
    const Wide right = Wide{b.numerator} * (a.denominator / common);
    // Asked before adding, as the sum would wrap. Giving up here is right for a and b in lowest
    // terms: what the sum can still share with lcm(x, y) divides `common`, which is below 2^64, so
    // a sum of 2^128 or more keeps a numerator past 64 bits.
    if (left > ~Wide{0} - right) return std::nullopt;
    return reduced(left + right, Wide{a.denominator} / common * b.denominator);
}

}  // namespace exact_reference

TEST(Exact, SumsAndDottedLengthsAgreeWithAPlainReference) {
    // A fixed seed, and numbers taken straight from the engine, whose output the standard fixes,
    // rather than through a distribution, whose results may vary between libraries.
    std::mt19937_64 random(37);
    auto number = [&]() -> std::uint64_t {
        switch (random() % 5) {
            case 0:
                return std::uint64_t{1} << (random() % 64);
            case 1:
                return 1 + random() % 200;
            case 2:
                return ~std::uint64_t{0} - random() % 3;
            case 3:
                // An odd multiple of a power of two may wrap, but not to 0: 3 * 2^63 comes out as
                // 2^63.
                return (std::uint64_t{1} << (random() % 64)) * (1 + 2 * (random() % 4));
            default:
                return 1 + (random() >> (random() % 64));
        }
    };
    auto fraction = [&] {
        // About one numerator in four is made one less, which turns a 1 into 0 and a higher power
        // of two into an odd number. Reducing here gives both add() functions fractions in lowest
        // terms.
        const std::optional<Fraction> made = exact_reference::reduced(number() - (random() % 4 == 0), number());
        return made.value_or(Fraction{});
    };
    int fitting = 0, refused = 0;
    for (int i = 0; i < 400000; ++i) {
        const Fraction a = fraction(), b = fraction();
        const std::optional<Fraction> sum = add(a, b), expected = exact_reference::add(a, b);
        ASSERT_EQ(sum.has_value(), expected.has_value()) << a.toString() << " + " << b.toString();
        if (sum) {
            ASSERT_EQ(*sum, *expected) << a.toString() << " + " << b.toString();
            ++fitting;
        } else {
            ++refused;
        }
        const std::uint64_t lengthNumber = number(), dots = random() % 70;
        std::optional<Fraction> dotted = dottedLength(lengthNumber, dots), expectedDotted;
        // With d dots a length 1/n is (2^(d + 1) - 1) / (n * 2^d), for c4.. 7/16. From 64 dots on
        // the odd numerator cannot take out the factor 2^64 below it, so no value fits and the
        // expected one stays empty; up to 63 the shifts stay within 128 bits.
        if (dots < 64)
            expectedDotted = exact_reference::reduced((exact_reference::Wide{1} << (dots + 1)) - 1,
                                                      exact_reference::Wide{lengthNumber} << dots);
        ASSERT_EQ(dotted, expectedDotted) << lengthNumber << " with " << dots << " dots";
    }
    // Guards against a sample that tests little: both sums that fit and sums that do not have to
    // turn up in numbers.
    EXPECT_GT(fitting, 100000);
    EXPECT_GT(refused, 1000);
}

TEST(Music, ANoteLineWritesEveryNumberInFull) {
    constexpr std::uint64_t kMost = ~std::uint64_t{0};
    // The fields after the volume, which are position, size and seconds, do not appear in the
    // line, and a whole number is written without its denominator, 10 and not 10/1.
    const struct {
        Note note;
        std::string line;
    } cases[] = {
        {{1, {0, 1}, {1, 4}, 60, 100, 0, 1, 0, 0}, "1\t0\t1/4\t60\t100"},
        {{9, {10, 1}, {99, 100}, 0, 0, 0, 1, 0, 0}, "9\t10\t99/100\t0\t0"},
        {{12345, {1234567, 64}, {3, 8}, -1, 127, 0, 1, 0, 0}, "12345\t1234567/64\t3/8\t-1\t127"},
        {{kMost, {kMost, kMost - 1}, {kMost - 2, 10000000000000000000u}, 12011, -1, 0, 1, 0, 0},
         "18446744073709551615\t18446744073709551615/18446744073709551614\t"
         "18446744073709551613/10000000000000000000\t12011\t-1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatNote(c.note), c.line);
        char text[kNoteTextMost];
        // The second form writes into the caller's buffer, and the string is made from what it
        // returns, not from a terminating NUL. The last case has five numbers of 20 digits, which
        // puts the most text into the buffer.
        EXPECT_EQ(std::string(text, formatNote(c.note, text)), c.line);
    }
}
