// A song's notes as a Standard MIDI File, to hear and check it in any
// sequencer or player.
//
// The file is of format 1, one MIDI track for each MML track, in order, even
// an empty one, so that track N of the song is track N of the file:
// - Time: 960 ticks a quarter note, which times every length of 1/256 of a
//   whole note and finer triplets and quintuplets exactly. Where a song's
//   times need a finer division (a c7, or l48.), the division is multiplied
//   up, as long as it stays within 32767 ticks, by what the most notes
//   need first. A start or end that still falls between ticks is rounded to
//   the nearest on its own, with a finding; a note rounded to no length is
//   left out, with a finding.
// - Tempo: MIDI has one tempo map for all tracks, MML a tempo in each track.
//   The file takes the first track's (in the first MIDI track, from tick 0,
//   120 until its first t); a track that plays at other tempos than the
//   first while it sounds has a finding, as its notes are timed in beats
//   and so sound at the first track's tempos.
// - Notes: a note on and a note off for each note, the pitch the model's
//   number + 12 (O4A, 57, is MIDI 69, 440 Hz), the velocity its volume
//   (1-127, the wide scale). A note of volume 0 is silent and left out (a
//   velocity of 0 would be a note off). A pitch above 127 is left out with a
//   finding.
// - Channels: track 1 plays on channel 1, track 2 on 2, and so on, skipping
//   channel 10, which General MIDI keeps for drums; from the sixteenth track
//   on, channels are shared, with a finding. No program change: every track
//   plays the player's first instrument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "music/music.hpp"

namespace mmlconv::midi {

// What the file does not hold as the song plays, in a songwriter's words,
// at the position (in the song's text) of the command it is about, if any.
struct Finding {
    std::optional<std::uint64_t> position;
    std::string message;
    friend bool operator==(const Finding&, const Finding&) = default;
};

struct Exported {
    std::string bytes;  // the file; empty where refused
    std::uint16_t ticksPerQuarter = 0;
    std::vector<Finding> findings;
    std::optional<std::string> refusal;  // why no file can be made of the song
};

// The file of the notes, tempos and track ends of `song`, as the music
// model read them.
Exported exportSong(const music::Song& song);

// The MIDI channel (0-15; 9 is the drums') of a track numbered from 1.
std::uint8_t channelOfTrack(std::uint64_t track);

}  // namespace mmlconv::midi
