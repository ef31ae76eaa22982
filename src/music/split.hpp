// Splitting a song that will not fit into parts that do, each playing its
// stretch of the song exactly.
//
// A game limits the characters of every track. A song over its limits is
// played as several songs one after another, and each of those must play
// its stretch of the song exactly: the notes of part k, each moved on by
// where the part starts, are the song's notes in that stretch, and all the
// parts together hold every note of the song.
//
// Where a song may be cut: at a time where no note of any track sounds
// across it. Every track is there between two commands, resting, or done;
// a tied note is never cut. A cut inside a rest splits the rest: r1 cut a
// sixteenth in ends the part before with r16 and starts the next with
// r2r4r8r16. Rests are written only in lengths the game plays (1, 2, 4, 8,
// 16, 32, 64, never dotted), so a time that needs another length is no cut.
//
// The parts are written as the song is, in the accepted dialect, each a
// song whose conversion plays what the song's conversion plays in that
// stretch: the limits are held against each part's conversion.
//
// What a part says. Every track of a part after the first states what is
// in force where the part starts and differs from a track's start (L4 O4
// V100, tempo 120): the tempo, and, where the part's stretch plays a note
// or rest, the octave, default length and volume ("T150O5L8V8"). The
// conversion writes that start after every comma, so each part's
// conversion plays the same whatever a player keeps from the track or part
// before. Commands the music model does not read (instruments such as @3)
// stay in the part where they stand. Every track of a part lasts to the
// part's end, with rests, so that parts played one after another keep the
// song's time; in the last part each track ends where it ends in the song,
// and a track that plays nothing in the song stays empty.
//
// Which cuts. The fewest parts for the limits, by an exact search: a
// dynamic programme over the cut points in time order. With shortening,
// a part fits where its conversion does, or else where its shortened
// conversion does, which is then written and measured; a part whose
// tracks hold more notes than their limits' characters cannot fit, which
// bounds the search. A greedy latest cut
// is not the fewest here, since a part's length is not monotone in where
// it ends: a part that ends inside a rest pays for its piece of the rest,
// one that starts there for the remainder. Where a stretch between two
// neighbouring cuts is over a limit by itself, it is a part of its own,
// over its limit, and no other part is. Among the fewest parts, cuts at
// whole notes from the song's start are preferred, then parts that are as
// long as they can be, earliest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "music/music.hpp"
#include "text/tracks.hpp"

namespace mmlconv::music {

// One track of a part: its length once converted, as a player receives it
// (layout left out, as text/tracks.hpp counts), its limit, and the stretch
// of the song it plays, from `from` to `to` (positions in the song).
struct PartTrack {
    std::uint64_t number;  // from 1
    std::uint64_t length;
    std::uint64_t limit;
    std::uint64_t from;
    std::uint64_t to;
    bool over() const { return isOverLimit(length, limit); }
};

struct Part {
    std::string text;  // the part's tracks, joined by commas, in the song's own dialect
    Fraction start;    // where it starts in the song, in whole notes
    Fraction end;      // where the next one starts; for the last, the end of the song's longest track
    std::vector<PartTrack> tracks;
    bool over() const;
};

struct SplitOptions {
    // The limits hold for each part's conversion shortened (shortener.hpp)
    // rather than as converted.
    bool shorten = false;
    // The song is in the written dialect, game-ready (as an imported MIDI
    // file is): it is read with the state unknown at each comma (music.hpp,
    // AtComma::kUnknown), and each part is written in that dialect and not
    // converted, its limits held against its own text. Every track after
    // the first of a part states the octave, default length and volume in
    // force where the part starts (those a text has set), since nothing is
    // known after a comma; the first track, and the tempo, as above.
    bool written = false;
};

// The places a song may be cut, and the parts between any two of them.
// The song is as a songwriter writes it (the accepted dialect), its tracks
// only: no MML@ before it and no ";" after it.
class SongCuts {
public:
    SongCuts(std::string_view song, const TrackLimits& limits, SplitOptions options = {});
    ~SongCuts();
    SongCuts(const SongCuts&) = delete;
    SongCuts& operator=(const SongCuts&) = delete;

    // The cuts in time order: 0 is the song's start and count() - 1 its
    // end, every other one a place where it may be cut.
    std::size_t count() const;
    Fraction time(std::size_t cut) const;

    // The part from cut `from` to cut `to` (from < to), its tracks' lengths
    // those of its conversion (shortened, where the options say so), as
    // measured.
    Part part(std::size_t from, std::size_t to) const;
    // Its track `track`'s length once converted, as part() would write it,
    // without writing or converting it.
    std::uint64_t length(std::size_t from, std::size_t to, std::uint64_t track) const;
    std::uint64_t tracks() const;

    // The cuts the fewest parts are made at, the start and the end included.
    std::vector<std::size_t> fewestParts() const;

private:
    struct Scan;
    std::unique_ptr<Scan> scan_;
};

// The song split at the cuts SongCuts::fewestParts chooses.
std::vector<Part> split(std::string_view song, const TrackLimits& limits, SplitOptions options = {});

}  // namespace mmlconv::music
