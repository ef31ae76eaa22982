// Findings: where a converted song still holds what the player it is written
// for cannot play, or what will not play as the songwriter meant it.
//
// The converter exists because that player cannot play note numbers, dotted
// rests, dotted notes before a tie or small-scale volumes. Where the rules
// leave one of those, or write something outside the written dialect's
// ranges, the song will play wrong in the game, and a finding says so, with
// the input position it is about and a line in the songwriter's words:
//
//     n89        above the note numbers that are converted: it stays n89
//     r3.        a dotted rest of a length the rules do not know: it stays
//     O4.&       dots before a tie that follow no note: they stay
//     c64.&d     c64&c128&d: the game plays no length of 128
//     V16        V306: above the wide scale, 0-127
//     V05        V05: a small-scale volume left on the small scale
//     n60.       O5CO4.: the dot now follows an octave command
//     c4. &d     a construct split by layout is not converted
//     on60c      oO5CO62c: the note number restores octave 62, and the game
//                plays the c in octave 6 where the song plays it in 4
//     V5 v20     V50 V20: v20 is above the small scale, so the song keeps 50,
//                but the game plays 20
//     o12        the game reads one digit: octave 1, and a stray 2
//     L016 r.    L016 rr2: the rules read two digits, the game 16
//
// Findings come from the song as it came (note numbers, split constructs,
// whether it looks converted already) and from its conversion as the music
// model reads it in the written dialect (lengths, volumes, octaves, what is
// left of the dialect, tracks that end at different times, and tracks over
// their limits). They never change a byte of the conversion.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "music/music.hpp"
#include "stage/chunk.hpp"
#include "text/places.hpp"
#include "text/tracks.hpp"

namespace mmlconv::findings {

enum class Kind {
    kNoteNumberLeft,         // a note number that is not converted, or only in part
    kDotsAfterNoteNumber,    // n60.: the dot follows the restoring octave command
    kDottedRestLeft,         // r3.: a dotted rest the rules do not know
    kDottedTieLeft,          // O4.&: dots before a tie that stay
    kUnplayableLength,       // a note or rest of a length outside 1, 2, 4, 8, 16, 32, 64
    kVolumeOutOfRange,       // a volume above the wide scale, 0-127
    kSmallScaleVolume,       // a volume of 1 to 15 that stays on the small scale
    kOctaveOutOfRange,       // an octave outside 0-9
    kMalformedCommand,       // a letter without its number, a tempo of 0, a number too large
    kSplitByLayout,          // a blank or line end inside a construct
    kConvertedAlready,       // the song looks converted already
    kTracksEndApart,         // the tracks of a song end at different times
    kTrackOverLimit,         // a track longer than its limit
    kShorteningRefused,      // a stretch whose shortened text failed its check: the conversion's stands
    kOutsideSongs,           // bytes outside every MML@…; song that a rule would rewrite
    kSongEndMissing,         // an MML@ song without its ";"
    kOctaveMisread,          // a note number whose conversion restores another octave than the song's
    kVolumeAboveSmallScale,  // a volume of 16 to 99 passed with its digits: the game plays it
    kOctaveDigitsIgnored,    // o12: an octave command reads one digit
    kDefaultLengthMisread,   // L016 r.: the rules double the default length read from two digits
};

// The kind's name in markup and in the manual page: "note-number-left".
std::string_view nameOf(Kind kind);

struct Finding {
    Kind kind;
    std::uint64_t position;  // in the input
    TextPlace place;         // the line and column of that position
    std::string message;     // one line, in the songwriter's words
    // The MML@ song it is in, from 1, where the text holds several; 0
    // otherwise. The message then says "song N: ".
    std::uint64_t song = 0;
};

// Where a part of a song starts (see CheckerOptions::part): its first
// byte's position in the input, and the line it stands on (from 1) and
// where that line starts.
struct PartStart {
    std::uint64_t position = 0;
    std::uint64_t line = 1;
    std::uint64_t lineStart = 0;
};

struct CheckerOptions {
    // Each track's limit, where the game sets them.
    std::optional<TrackLimits> limits;
    // At most this many findings are kept; more are only counted.
    std::size_t kept = 10000;
    // The conversion is shortened too (music/shortener.hpp), and `feedShortened`
    // is given the shortened text: a track is over its limit only where its
    // shortened length is, and the message gives both.
    bool shortened = false;
    // The text is converted as one song, or where it holds "MML@", as its
    // MML@…; songs (pipeline/songs.hpp); otherwise line by line or word by
    // word, and "MML@" is song text like any other.
    bool songs = true;
    // The text is MML the game plays as it stands, written by this program
    // (a MIDI file imported): it is not converted, so that it looks
    // converted already is no finding.
    bool gameReady = false;
    // The conversion is given to `feedOutput` as it is made. Otherwise only the
    // song as it came is checked (whether it looks converted already), and
    // nothing waits for the conversion to place what it finds.
    bool output = true;
    // Told of every track's end as the checks read the conversion (how long
    // the track plays), for a front end that shows it: the conversion is
    // then read once.
    std::function<void(const music::TrackEnd&)> trackEnded{};
    // Where given, told each note of the conversion as the checker's reading
    // of it finds it (as its `hears` asks, with seconds or without), so that
    // a front end that shows those notes reads the conversion once: the
    // notes of a song come before `finishSong` returns.
    music::Listener* notes = nullptr;
    // The checker reads one part of a text's songs, from a comma or a
    // song's start to a later comma or a song's end, so that the parts of a
    // long text are checked on several threads (song/parts_checking.hpp).
    // Each track starts afresh at its comma, in the conversion and in what
    // the song plays, so a part finds in its own tracks what a checker of
    // the whole song would. `feedInput` is given the part's input alone
    // (what lies between its songs too), to place what it finds;
    // `finishSong` ends each of its songs, and `finishPart` the part where it
    // ends inside a song. Only the conversion is checked (the input, once, by
    // the checker of the whole text), and what only the whole song tells,
    // where its tracks end, is left to `partSongs` and `partEnds`. Not with
    // limits, shortening or the notes handed on.
    std::optional<PartStart> part{};
};

// The ends of a song's tracks that take time, as a song or one part of it
// tells them: the first few (for the message), how many, and whether any
// ends apart from the first; and where the song's first command stands.
struct TrackEnds {
    static constexpr std::size_t kShown = 8;
    std::vector<music::TrackEnd> shown;
    std::uint64_t count = 0;
    bool apart = false;
    std::optional<std::uint64_t> songStart;
    TextPlace songPlace{1, 1};

    void add(const music::TrackEnd& end) {
        if (!shown.empty() && end.length != shown.front().length) apart = true;
        if (shown.size() < kShown) shown.push_back(end);
        ++count;
    }
    // The ends a later part of the song tells, its track 1 being this
    // song's track `firstTrack`.
    void add(const TrackEnds& part, std::uint64_t firstTrack);
};

class ConversionInParts;

// Checks a text as it is converted: `feedInput` takes its bytes as they
// come, before the converter does; `feedOutput` its conversion, chunk by
// chunk, with sources; `finishSong` says where the converter finished a song
// (each word or line, where those are converted on their own); `finish` ends
// the text. Findings about the conversion are made only where `feedOutput`
// is called, so that a front end that wants only to know whether a song
// looks converted already need not convert it with sources. Its memory is
// bounded whatever the text, where the text comes in blocks and each
// block's conversion before the next block: it keeps the lines of the last
// block and of what it is still reading, and places every finding at its
// exact line.
class Checker {
public:
    explicit Checker(CheckerOptions options = {});
    ~Checker();
    Checker(const Checker&) = delete;
    Checker& operator=(const Checker&) = delete;

    void feedInput(std::string_view bytes);
    void feedOutput(Chunk chunk);
    // The shortened conversion, where the options say it is shortened; its
    // song ends before `finishSong`.
    void feedShortened(std::string_view bytes);
    // A stretch at `position` (in the input) whose shortening was refused.
    void shorteningRefused(std::uint64_t position);
    void finishSong();
    void finish();

    // The findings kept, in the order of their positions once finished.
    const std::vector<Finding>& findings() const;
    // All of them, kept or not.
    std::uint64_t count() const;
    // Whether a track is over its limit, whether or not its finding is
    // among those kept.
    bool overLimit() const;
    // Whether the whole text looks converted already: every track after the
    // first starts with the written track defaults, and no volume is on the
    // small scale.
    bool convertedAlready() const;

    // A part's checker (CheckerOptions::part): the part ends inside a song.
    void finishPart();
    // Each song that ended in the part: how many findings the part had made
    // by its end, and where its tracks end (of its first, numbered from 1 at
    // the part's start).
    struct SongEnd {
        std::uint64_t findings;
        TrackEnds ends;
    };
    const std::vector<SongEnd>& partSongs() const;
    // Once `finishPart`, the ends of the tracks of the song the part ends in.
    const TrackEnds& partEnds() const;

    // The conversion is checked elsewhere, in parts: from before the first
    // `feedInput`, this checker reads the input alone, and is given what the
    // conversion's parts found, put together (ConversionInParts), before
    // `finish`. Its findings are then those it would have made reading the
    // conversion too, in the same order, and as many kept.
    void checkConversionElsewhere();
    // The options of a checker of one part of this text's conversion, the
    // part not yet given; none where the conversion cannot be checked in
    // parts (with limits, shortened, with its notes or track ends told).
    std::optional<CheckerOptions> partOptions() const;
    void takeConversionFindings(ConversionInParts&& found);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The findings of a text's conversion checked in parts (CheckerOptions::
// part), put together as a checker of the whole text would have made them:
// in the order they were made, where the conversion of each block of the
// input was checked after that block was read (so that which are kept,
// where there are more, is the same), each said of the song it is in, and
// the ends of each song's tracks weighed at its end. The parts are added in
// the order of the text.
class ConversionInParts {
public:
    explicit ConversionInParts(std::size_t kept = CheckerOptions{}.kept) : kept_(kept) {}

    // What a part's checker ended with.
    struct Part {
        std::vector<Finding> findings;  // those it kept
        std::uint64_t count = 0;        // all it found
        // Pairs of the count of findings so far and the block of the input
        // (from 0) whose conversion made those up to it.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> madeBy;
        // The songs that ended in it, and the block whose conversion each
        // ended in; where it ends inside a song, that song's track ends.
        std::vector<Checker::SongEnd> songs;
        std::vector<std::uint64_t> songEndBlocks;
        std::optional<TrackEnds> open;
        // Its first song is the text's song `firstSong` (from 1), and the
        // part's track 1 that song's track `firstTrack`: the part starts
        // inside it where that is above 1.
        std::uint64_t firstSong = 1;
        std::uint64_t firstTrack = 1;
    };
    void add(const Part& part);
    // Whether as many findings are kept as can be: the parts still to come
    // need only count theirs.
    bool full() const { return findings_.size() >= kept_; }

private:
    friend class Checker;
    void keep(Finding finding, std::uint64_t block);
    void finishSong(std::uint64_t song, std::uint64_t block);

    std::size_t kept_;
    std::vector<Finding> findings_;
    // For each finding kept, the block whose conversion made it.
    std::vector<std::uint64_t> madeBy_;
    std::uint64_t count_ = 0;
    TrackEnds song_;
};

// The findings of a whole text converted as one song, for tests and the
// web page.
std::vector<Finding> check(std::string_view text, CheckerOptions options = {});

}  // namespace mmlconv::findings
