// A MIDI file as MML a game plays: the written dialect, one track a voice.
//
// - Voices: the notes of each MIDI track, channel by channel (a format 0
//   file keeps every channel in its one track), are split into the fewest
//   voices that play one note at a time, as many as the thickest chord:
//   each note, in the order they start and, at one time, lowest first,
//   goes to the first voice free then, so that voice 1 keeps the lowest
//   line and no voice is opened while another is free. Each voice is an MML
//   track; voices come in the order of their MIDI tracks and channels.
// - Drums: channel 10 plays no pitches, so its notes are left out, with a
//   finding.
// - Time: every start and end is moved to the nearest step of a grid of
//   lengths the game plays, 1/64 of a whole note (or 1/32, 1/16), halves
//   up; a note that would shrink to nothing keeps one step. A finding says
//   how many notes moved, and how far at most.
// - Lengths: sums of the game's lengths (1, 2, 4, 8, 16, 32 and 64), whole
//   notes first, tied with "&"; the last part of a note may be dotted where
//   the dot adds a length the game plays (c4. but not c64.). Rests are never
//   dotted: the game cannot play a dotted rest.
// - Tempo: the file's tempo map (every track's tempo events together) as
//   "t", whole quarter notes a minute, in every track, since each MML track
//   keeps its own tempo; a note across a tempo change is tied across it.
// - Volume: the velocity of each note as "V" (the wide scale), written
//   where it changes. For a song that is still to be converted (the page's
//   song, in the accepted dialect), "V" is on the small scale instead: the
//   value heard nearest the velocity (1-3 is heard as 30, 4-9 as 40-90, 10
//   as 100, 13 as 120; never 0, which is silence), with a finding where a
//   velocity is not one of those.
// - State: each track sets its own octave ("o", then ">" and "<") and
//   volume before its first note and gives every note and rest its length,
//   so nothing relies on what a player keeps from the track before.
// - Every track ends at the end of the song (the latest end of any track or
//   note), so that tracks loop together.
// - Pitch: MIDI 12 is O0C (the model's 0); MIDI 11 is written O0C-, and
//   lower notes are left out, with a finding.
// That plain form is then shortened into the fewest characters that play
// the same notes with the state unknown at each comma (music/shortener.hpp):
// "MML@o4V100c4c4;" becomes "MML@cc;".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi/export.hpp"
#include "midi/smf.hpp"

namespace mmlconv::midi {

struct ImportOptions {
    std::uint64_t grid = 64;  // 64, 32 or 16: the finest length played
    // Keep at most this many voices, the first ones; the notes of the
    // others are left out, with a finding.
    std::optional<std::uint64_t> tracks;
    // The written dialect, game-ready; or the accepted one, to be converted.
    music::Dialect dialect = music::Dialect::kWritten;
    // In the written dialect, the shortest text that plays the same notes
    // (music/shortener.hpp) rather than the plain form described here.
    bool shorten = true;
};

// MML has no repeat: every track is written out note by note and rest by
// rest to the song's end, at least once a whole note, so a few bytes of a
// file that put an event 2^28 ticks away would make gigabytes of MML. A
// file whose tracks would last more whole notes than this together (64
// tracks of 36 hours at t120, some 10 MB of MML) is refused.
inline constexpr std::uint64_t kMostWholeNotes = std::uint64_t{1} << 22;

struct Imported {
    std::string text;  // "MML@" then the tracks, each on a line of its own, then ";"
    std::uint64_t voices = 0;
    std::vector<Finding> findings;
    std::optional<std::string> refusal;  // why no MML is made of the file
};

Imported importFile(const File& file, const ImportOptions& options = {});

}  // namespace mmlconv::midi
