// What a player hears: MML text read into notes, exactly, for both dialects.
//
// This is the project's definition of what a song means. Text goes in as
// bytes; out come the notes that sound, each with its track, start, length,
// pitch and volume, the commands as they were read, the problems found, and
// the end of every track. Times are exact fractions of a whole note (a
// quarter is 1/4), never floating point.
//
// The dialects. The converter reads the accepted dialect and writes the
// written one; both are read the same way except for volumes and note
// numbers, as said below.
//
// Tracks. A comma ends a track and starts the next; the first is track 1.
// Every track starts at time 0 with octave 4, default length 4, volume 100
// on the wide scale and tempo 120: nothing carries over a comma.
//
// The stricter reading (AtComma::kUnknown). A player may instead keep the
// previous track's octave, default length and volume at a comma, so a text
// that relies on the reset is not safe everywhere. Read this way, the first
// track still starts from octave 4, length 4 and volume 100, but every
// later one starts from an octave, default length and volume no text can
// set (kUnknownOctave, kUnknownLength, kUnknownVolume); tempo 120 and time
// 0 stay. A note that relies on them plays differently from any note a
// text can write: its pitch is above 10000 (">" and "<" cannot move an
// octave out of the unknown, they are out of range), its volume is -1, and
// its length, where it takes the default, is 1/(2^64 - 1) (dotted, less),
// below the shortest a length number can write (1/(2^63 - 1)), and a note
// or rest after it mostly finds the track's time too fine to compute, so
// the track's timing stops. So two texts read alike this way play the same
// however a player treats a comma.
//
// Notes. A letter a-g or A-G; then an optional accidental, "+" or "#" a
// semitone up, "-" a semitone down; then an optional length number (length
// 1/N of a whole note; without one the default length); then dots, each
// adding half of what the one before added (c4.. is 1/4 + 1/8 + 1/16 =
// 7/16). Pitch is 12 x octave + the letter's semitone (C 0, D 2, E 4, F 5,
// G 7, A 9, B 11) + the accidental, so O5C is 60 and O4A is 57.
//
// Rests. The lower-case "r" only, with the same length syntax. A rest only
// moves time. "R" is an ignored byte.
//
// Ties. An "&" right after a note (after its dots) joins it to the next
// note, across any octave, length, volume or tempo commands and ignored
// bytes between them, as players read them: c&O4c and c&<>c are one note.
// The next note at the same pitch lengthens the tied note (which keeps its
// first volume): c4&c8 is one note of 3/8. A note at
// another pitch starts a new note at once: c&d is two notes. A rest or the
// end of the track before the next note ends the tie: nothing is joined
// across a rest. An "&" anywhere else is ignored: in c4&.c4 the dot is a
// stray byte and the tie still joins the two quarters.
//
// Other commands. "o" or "O" and one digit sets the octave; ">" and "<"
// move it one up or down. "l" or "L" and digits sets the default length.
// "t" or "T" and digits sets the tempo, in quarter notes a minute, from
// there on in that track. "v" or "V" and digits sets the volume: in the
// accepted dialect on the small scale, heard as this wide value:
//
//     small 0   1-3   4-9          10-12   13-15
//     wide  0   30    ten times    100     120
//
// except that 100 to 129 are wide values as they stand (as the converter
// passes them; 128 and 129 are above the wide scale); and in the written
// dialect the wide value itself, 0-127. A note at volume
// 0 is still a note. In the accepted dialect only, "n" or "N" and digits
// plays that pitch (n60 is O5C) at the default length; it takes no length
// or dots of its own, but an "&" after it (after any dots) ties it to the
// next note as after a note, and a tie to it is fine: n48&c and c&n48 are
// each one note of 1/2. In the written dialect "n" and "N" are ignored
// bytes.
//
// Ignored bytes. Every other byte: "MML@" (four bytes, so its L is no
// length command), ";", instruments such as "@3", other commands, stray
// digits, dots and ties, NUL, bytes above 127.
//
// Layout. Blank, tab, LF, CR, VT and FF end whatever command they interrupt,
// as the end of the text would, and are otherwise ignored: what the song
// set before them carries on, ties included. So "n6 0" is n6 and a stray 0,
// "c4 ." is c4 and a stray dot, and "c4. &d" has no tie, but "c& d" has.
//
// Problems. Where a command is malformed or out of range the model says so,
// at the byte position of the command, and does not guess:
// - an octave outside 0-9 by ">" or "<" (the octave stays as it was), or an
//   octave letter with no digit;
// - a length of 0: a note or rest of length 0 plays nothing, takes no time
//   and leaves a tie as it was; "l0" leaves the default length as it was;
// - a volume above 15 (accepted) or above 127 (written), or a tempo of 0:
//   the value stays as it was;
// - a length, volume, tempo or note-number letter with no digits;
// - a note number outside 0-96, which plays nothing and leaves a tie as it
//   was, and dots after a note number (at the first dot; the note plays);
// - a number above 2^63 - 1. For a volume, tempo, note number or "l" the
//   command does nothing; for a note or rest, timing stops (below).
// Times are reduced fractions of 64-bit numbers computed exactly. Where a
// length or a time would not fit, or a note or rest's length number is too
// large, the model says so and stops timing that track: its later notes
// are left out, as is a tied note the failing note could have joined, and
// the track's end says its time is not exact. Any bytes are read without
// fault, in time linear in their number.
//
// Seconds, for playback, are floating point, taken from the exact times: a
// whole note lasts 240/tempo seconds at the tempo in force, and a note
// across a tempo change (c&t60c) counts each part at its own tempo.
// Frequency: O4A (pitch 57) is 440 Hz, twelve equal semitones an octave.
//
// A worked example, in the accepted dialect:
//
//     l8 c4.&c d+ r > V8 n60 , t60 e2&<e
//
//     track 1: c4. (3/8) tied to c (1/8): one note, pitch 48, start 0,
//              length 1/2, volume 100, at byte 3, 4 bytes ("c4.&")
//              d+ at the default 1/8: pitch 51, start 1/2, length 1/8
//              r: 1/8 of rest; ">" octave 5; V8 is heard as 80
//              n60: pitch 60, start 3/4, length 1/8, volume 80
//              track 1 ends at 7/8, 1.75 seconds (a whole note is 2 s)
//     track 2: e2 (pitch 52) tied to e in octave 3 (pitch 40): two notes,
//              start 0 length 1/2, and start 1/2 length 1/4, both volume
//              100, at tempo 60 (a whole note lasts 4 seconds): 0 s for 2 s
//              and 2 s for 1 s; track 2 ends at 3/4, 3 seconds
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage/chunk.hpp"

namespace mmlconv::music {

enum class Dialect { kAccepted, kWritten };

// What a track after the first starts from: the reset octave, length and
// volume, or ones that are unknown (above).
enum class AtComma { kReset, kUnknown };

inline constexpr int kUnknownOctave = 1000;
inline constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();
inline constexpr int kUnknownVolume = -1;

// A non-negative fraction, always reduced, with a denominator of 1 or more.
struct Fraction {
    std::uint64_t numerator = 0;
    std::uint64_t denominator = 1;

    // "0", "3/8", "1", "5/4".
    std::string toString() const;
    double toDouble() const;
    friend bool operator==(const Fraction&, const Fraction&) = default;
    // By value, exactly: 1/3 < 1/2.
    friend std::strong_ordering operator<=>(const Fraction& a, const Fraction& b);
};

// One sounding note. A tied note is one note; `at` and `size` are those of
// its first command.
struct Note {
    std::uint64_t track;  // from 1
    Fraction start;
    Fraction length;
    int pitch;   // O5C is 60
    int volume;  // on the wide scale, 0-127
    std::uint64_t at;
    std::uint64_t size;
    double startSeconds;
    double lengthSeconds;
    friend bool operator==(const Note&, const Note&) = default;
};

enum class CommandKind { kNote, kRest, kNoteNumber, kOctave, kOctaveUp, kOctaveDown, kLength, kVolume, kTempo };

// A command as it was read, problems or not, for checks of what a player
// can play. For a note, rest or note number, `value` is the length number
// it plays: its digits where `written`, otherwise the default length; and
// `dots` its dots. For an octave, length, volume or tempo command `value`
// is the number written (a volume on the scale of the text's dialect), or 0
// where none is (`written` false; a problem says so). ">" and "<" give the
// octave they set, or the one that stays. A number too large is given as
// 2^63 - 1. A default length that is unknown is given as -1.
struct Command {
    CommandKind kind;
    std::uint64_t at;
    std::uint64_t size;
    std::int64_t value;
    bool written;
    std::uint64_t dots;
    // Where the first dot stands, where there are dots.
    std::uint64_t firstDot = 0;
    // Which pass of a conversion wrote its letter, where a conversion's
    // sources are given (the O of O5C from n60 is the note numbers'): for
    // checks that ask what the rules made of a command. The letter of ">"
    // and "<", and of an "L" of "MML" read after all as a length, is the
    // input's.
    Origin origin = Origin::kInput;
    // And which wrote the first digit of a length, volume or tempo command
    // (the letter's where it has none): V20 from v20 is the volumes' letter
    // and the input's digits.
    Origin numberOrigin = Origin::kInput;
    friend bool operator==(const Command&, const Command&) = default;
};

enum class ProblemKind {
    kOctaveOutOfRange,      // value: the octave asked for, -1 or 10
    kNumberMissing,         // value: the command's letter
    kLengthZero,            // value: 0
    kSmallVolumeTooLoud,    // value: the volume, above 15
    kWideVolumeTooLoud,     // value: the volume, above 127
    kTempoZero,             // value: 0
    kNoteNumberOutOfRange,  // value: the note number, above 96
    kDotsAfterNoteNumber,   // value: how many
    kNumberTooLarge,        // value: how many digits it has
    kTimeOverflow,          // value: 0
};

struct Problem {
    std::uint64_t at;
    ProblemKind kind;
    std::int64_t value;
    friend bool operator==(const Problem&, const Problem&) = default;
};

// The problem in a songwriter's words, on one line: "octave 10 is outside
// 0-9".
std::string describe(const Problem& problem);

// A tempo command that took effect: from `time` on, `track` plays `tempo`
// quarter notes a minute. `at` is the command's position. A tempo command
// after a track's timing stopped is given at the time it stopped.
struct TempoChange {
    std::uint64_t track;
    Fraction time;
    std::uint64_t tempo;
    std::uint64_t at;
    friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

// Where a track ends. `exact` is false where its timing stopped at an
// overflow; `length` and `seconds` are then those up to there.
struct TrackEnd {
    std::uint64_t track;
    Fraction length;
    double seconds;
    bool exact;
    friend bool operator==(const TrackEnd&, const TrackEnd&) = default;
};

// Where a note or rest command stands in its track's time, and what is in
// force after it, for tools that cut a song between its notes (splitting):
// the command's bytes, the times before and after it (equal for one that
// plays nothing), and the octave, default length, volume (wide scale) and
// tempo a command after it is read with. A tied note gives one of these
// for each of its commands.
struct Placement {
    std::uint64_t track;
    CommandKind kind;  // kNote, kRest or kNoteNumber
    std::uint64_t at;
    std::uint64_t size;
    Fraction before;
    Fraction after;
    bool exact;  // false once the track's timing has stopped
    int octave;
    std::uint64_t defaultLength;
    int volume;
    std::uint64_t tempo;
};

// A run of plain notes and rests, told in one go: letters alone (a-g, A-G
// or r), each a command of one byte that plays the default length, among
// bytes that start and continue nothing (layout, "R", "M", "@" and the
// like). `bytes` is the run, with `sources` (one for each byte) where the
// reader was given them, otherwise standing from `position` on; `length`
// is the default length as a command gives it (its `value`).
struct PlainRun {
    std::string_view bytes;
    const Source* sources;
    std::uint64_t position;
    std::int64_t length;
    // The byte's position and which pass wrote it.
    std::uint64_t at(std::size_t i) const { return sources != nullptr ? sources[i].position : position + i; }
    Origin origin(std::size_t i) const { return sources != nullptr ? sources[i].pass() : Origin::kInput; }
};

// What a listener is told of, as a set of these: a reader does none of the
// work of what its listener is not told (a listener of track ends alone has
// no note built, nor the seconds of one).
namespace heard {
inline constexpr unsigned kNotes = 1u << 0, kCommands = 1u << 1, kProblems = 1u << 2, kTempos = 1u << 3,
                          kTrackEnds = 1u << 4, kPlacements = 1u << 5;
// Notes in whole notes alone: their startSeconds and lengthSeconds are 0.
inline constexpr unsigned kNotesWithoutSeconds = 1u << 6;
inline constexpr unsigned kEverything = kNotes | kCommands | kProblems | kTempos | kTrackEnds | kPlacements;
}  // namespace heard

// What a reader reports. Notes come in track order and, within a track, in
// time order; commands, problems and tempo changes in the order of the text; a tied note
// is reported once it is complete, after the commands that completed it.
class Listener {
public:
    virtual void note(const Note&) {}
    virtual void command(const Command&) {}
    // Commands come a run at a time, in order, each run before whatever
    // else comes after it (and before the reader's feed or finish returns):
    // each to `command`, unless a listener takes a run in one go.
    virtual void commands(std::span<const Command> run) {
        for (const Command& each : run) command(each);
    }
    // A run of plain notes and rests, where the listener hears no notes
    // nor placements: as each of its commands to `commands`, unless a
    // listener takes the run in one go.
    virtual void plainRun(const PlainRun& run);
    virtual void problem(const Problem&) {}
    virtual void tempo(const TempoChange&) {}
    virtual void trackEnd(const TrackEnd&) {}
    // After each note, rest or note-number command, once it is read.
    virtual void placed(const Placement&) {}

    // Which of the above it is told of (heard::...).
    unsigned hears() const { return hears_; }

protected:
    explicit Listener(unsigned hears = heard::kEverything) : hears_(hears) {}
    Listener(const Listener&) = default;
    Listener& operator=(const Listener&) = default;
    ~Listener() = default;

private:
    unsigned hears_;
};

// Reads one text fed in chunks of any size, cut anywhere, to `listener`.
// `finish` ends the text (and its last track); the reader is then ready for
// another text. It holds the command being read and at most one tied note,
// whatever the text's size.
class Reader {
public:
    Reader(Listener& listener, Dialect dialect, AtComma atComma = AtComma::kReset);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The text's next bytes. Where `sources` are given (a conversion's, one
    // for each byte), every position reported is a source's position, the
    // input's, rather than an offset in what was fed.
    void feed(std::string_view bytes, const Source* sources = nullptr);
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A whole text read at once, for tests and the web page.
struct Song {
    std::vector<Note> notes;
    std::vector<Problem> problems;
    std::vector<TrackEnd> tracks;
    std::vector<TempoChange> tempos;
};

Song read(std::string_view text, Dialect dialect, AtComma atComma = AtComma::kReset);

// What a reader reports, kept as a Song: for a text fed in chunks.
class SongCollector final : public Listener {
public:
    SongCollector() : Listener(heard::kNotes | heard::kProblems | heard::kTrackEnds | heard::kTempos) {}
    Song song;

private:
    void note(const Note& note) override { song.notes.push_back(note); }
    void problem(const Problem& problem) override { song.problems.push_back(problem); }
    void trackEnd(const TrackEnd& end) override { song.tracks.push_back(end); }
    void tempo(const TempoChange& change) override { song.tempos.push_back(change); }
};

// In hertz: 440 for pitch 57.
double frequency(int pitch);

// One note as a line without its line end, tab-separated: track, start,
// length, pitch, volume, as in "1\t0\t3/8\t60\t100".
std::string formatNote(const Note& note);
// The same line written at `text`, which has room for kNoteTextMost bytes;
// returns its end. For a front end that writes millions of them.
inline constexpr std::size_t kNoteTextMost = 160;
char* formatNote(const Note& note, char* text);

}  // namespace mmlconv::music
