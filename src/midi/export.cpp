// A song's notes as a Standard MIDI File: the rules are in export.hpp.
#include "midi/export.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "midi/smf.hpp"
#include "music/exact.hpp"

namespace mmlconv::midi {

namespace {

using music::Fraction;

// A numerator times four times the division can pass 64 bits, so ticksOf multiplies and divides in
// 128.
__extension__ typedef unsigned __int128 Wide;

// A quarter of 960 ticks splits evenly into 3, 5 and every power of two up to 64, so a triplet
// eighth is exactly 320 ticks.
constexpr std::uint16_t kTicksPerQuarter = 960;
// Far beyond any song, and far from where the sums of ticks could overflow.
constexpr std::uint64_t kMostTicks = std::uint64_t{1} << 62;
constexpr std::uint64_t kMicrosecondsAMinute = 60000000;
constexpr std::uint64_t kFirstTempo = 120;

// What the ticks a quarter note must be a multiple of for `time` to land on
// a tick: a quarter is 1/4, so n/d whole notes are 4n/d quarters.
std::uint64_t divisionNeeded(Fraction time) { return time.denominator / std::gcd(time.denominator, 4); }

// The division: 960, multiplied up by what the times need, the most often
// needed first, as long as it stays within what a file can say.
std::uint16_t chooseDivision(const std::vector<Fraction>& times) {
    // A time of 1/28 needs 7 and is counted here. A time of 1/12 needs 3, which divides 960, and
    // is passed over: each division tried is a multiple of 960, so it lands on a tick anyway.
    std::map<std::uint64_t, std::uint64_t> counts;  // need -> how many times need it
    for (Fraction time : times) {
        std::uint64_t need = divisionNeeded(time);
        if (kTicksPerQuarter % need != 0) ++counts[need];
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> needs(counts.begin(), counts.end());
    // The map hands its needs over in ascending order and the stable sort keeps that for equal
    // counts, so of two equally common needs the smaller is tried first.
    std::stable_sort(needs.begin(), needs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::uint64_t division = kTicksPerQuarter;
    for (const auto& [need, count] : needs) {
        // The common multiple is never below the need itself, so such a need cannot fit. Skipping
        // it also keeps std::lcm from overflowing.
        if (need > kMostTicksPerQuarter) continue;
        // A need of 7 takes 960 to 6720, and 9 after it takes that to 20160. An 11 would then ask
        // for 221760, so it is passed over, but later needs still get their try.
        std::uint64_t finer = std::lcm(division, need);
        if (finer <= kMostTicksPerQuarter) division = finer;
    }
    return static_cast<std::uint16_t>(division);
}

struct Tick {
    std::uint64_t value;
    bool exact;
};

// `time` in ticks, the nearest where it falls between two (halves up).
Tick ticksOf(Fraction time, std::uint16_t division) {
    // A whole note is four quarters. With 960 ticks a quarter, 1/28 is 3840 / 28: 137 ticks, rest
    // 4, so it stays at 137 and is inexact. With 6720 it is exactly 960.
    Wide scaled = Wide{time.numerator} * (4u * division);
    Wide ticks = scaled / time.denominator;
    Wide rest = scaled % time.denominator;
    if (2 * rest >= time.denominator) ++ticks;
    // Anything too long becomes one more than kMostTicks, which lets at() tell it from a time that
    // just fits, and the narrowing to 64 bits loses nothing.
    return {ticks > kMostTicks ? kMostTicks + 1 : static_cast<std::uint64_t>(ticks), rest == 0};
}

// The tempo in force from each time on, from 120 at 0: a change to the
// tempo already in force, or overtaken at its own time, is no change.
using TempoMap = std::vector<std::pair<Fraction, std::uint64_t>>;

// Only the last entry of a map is compared, so the changes of a track must come in order of time.
// No map ends up empty: an entry that is taken off at time 0 is replaced at once.
std::vector<TempoMap> tempoMaps(const music::Song& song) {
    std::vector<TempoMap> maps(song.tracks.size(), TempoMap{{Fraction{}, kFirstTempo}});
    for (const music::TempoChange& change : song.tempos) {
        if (change.track == 0 || change.track > maps.size()) continue;
        TempoMap& map = maps[change.track - 1];
        // The overtaken entry goes first, so the new tempo is compared with the one before it. At
        // 120, a t150 and then a t120 at the same later time leave no entry at all.
        if (map.back().first == change.time) map.pop_back();
        if (map.empty() || map.back().second != change.tempo) map.emplace_back(change.time, change.tempo);
    }
    return maps;
}

// Whether a track timed by `map` sounds as timed by `first` up to `until`.
bool sameTempos(const TempoMap& map, const TempoMap& first, Fraction until) {
    // Counts the entries that start before `until`. A change exactly at `until` comes too late to
    // be heard and is not counted.
    auto before = [&](const TempoMap& m) {
        return static_cast<std::size_t>(
            std::find_if(m.begin(), m.end(), [&](const auto& entry) { return !(entry.first < until); }) - m.begin());
    };
    std::size_t size = before(map);
    // The sizes are compared first, which also keeps std::equal from reading past the end of
    // `first`.
    return size == before(first) &&
           std::equal(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(size), first.begin());
}

std::uint32_t microsecondsPerQuarter(std::uint64_t tempo) {
    // 120 gives 500000. Above twice the microseconds in a minute the quotient would round to 0
    // anyway, and answering early keeps the sum from overflowing for huge tempos.
    std::uint64_t rounded = tempo > 2 * kMicrosecondsAMinute ? 0 : (kMicrosecondsAMinute + tempo / 2) / tempo;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(rounded, 1, kSlowestTempo));
}

// Builds one file from one song. A refusal does not stop the work: the findings are still
// gathered, and only the bytes are withheld. run() moves the result out, so it is good for one
// call.
class Exporter {
public:
    explicit Exporter(const music::Song& song) : song_(song), maps_(tempoMaps(song)) {}

    Exported run() {
        if (song_.tracks.size() > 0xFFFF) {
            exported_.refusal =
                "the song has " + std::to_string(song_.tracks.size()) + " tracks; a MIDI file holds at most 65535";
            return std::move(exported_);
        }
        // The division must be settled before any time is turned into ticks, since at() and
        // writeNote read it from file_.
        file_.ticksPerQuarter = exported_.ticksPerQuarter = chooseDivision(times());
        file_.tracks.resize(song_.tracks.size());
        writeTempos();
        // Notes come before the track ends, because checkTempos needs the end of the last note
        // written in last_.
        for (const music::Note& note : song_.notes) writeNote(note);
        for (const music::TrackEnd& end : song_.tracks) {
            if (end.track == 0 || end.track > file_.tracks.size()) continue;
            file_.tracks[end.track - 1].end = at(end.length, std::nullopt);
            checkTempos(end.track);
        }
        if (song_.tracks.size() > 15)
            say(std::nullopt,
                "tracks 16 and on share MIDI channels with the first tracks: there are 16 channels, "
                "and 10 is for drums");
        if (!exported_.refusal) exported_.bytes = write(file_);
        return std::move(exported_);
    }

private:
    // Every time the file must say.
    std::vector<Fraction> times() const {
        std::vector<Fraction> all;
        for (const music::Note& note : song_.notes) {
            all.push_back(note.start);
            all.push_back(end(note));
        }
        // Only the first track's tempo map is written, so the other maps have no say in the
        // division.
        if (!maps_.empty())
            for (const auto& [time, tempo] : maps_.front()) all.push_back(time);
        for (const music::TrackEnd& track : song_.tracks) all.push_back(track.length);
        return all;
    }

    static Fraction end(const music::Note& note) {
        // The model times a note only where its end fits.
        return music::add(note.start, note.length).value_or(note.start);
    }

    // Only the first time that is too long sets the refusal. The tick returned is capped, so the
    // export can carry on.
    std::uint64_t at(Fraction time, std::optional<std::uint64_t> position) {
        Tick tick = ticksOf(time, file_.ticksPerQuarter);
        if (tick.value > kMostTicks && !exported_.refusal) {
            exported_.refusal = "the song lasts too long for a MIDI file" +
                                (position ? " (from byte " + std::to_string(*position) + " on)" : std::string());
        }
        return std::min(tick.value, kMostTicks);
    }

    void writeTempos() {
        if (maps_.empty()) return;
        for (const auto& [time, tempo] : maps_.front()) {
            std::uint32_t microseconds = microsecondsPerQuarter(tempo);
            std::optional<std::uint64_t> position = positionOf(1, time);
            // t60000000 is exactly 1 microsecond and loses nothing, hence the second test.
            if (microseconds == 1 && tempo > kMicrosecondsAMinute)
                say(position, std::string("t")
                                  .append(std::to_string(tempo))
                                  .append(" is faster than a MIDI file can play; written as its fastest, t60000000"));
            if (microseconds == kSlowestTempo)
                say(position, std::string("t")
                                  .append(std::to_string(tempo))
                                  .append(" is slower than a MIDI file can play; written as its slowest, about t3.58"));
            file_.tracks.front().tempos.push_back({at(time, position), microseconds});
        }
    }

    // The tempo command of `track` that set the tempo at `time`.
    std::optional<std::uint64_t> positionOf(std::uint64_t track, Fraction time) const {
        // The last match wins, as in tempoMaps, where a later change at the same time overtakes
        // the earlier one. The 120 a song starts with has no command, and so no position.
        std::optional<std::uint64_t> position;
        for (const music::TempoChange& change : song_.tempos)
            if (change.track == track && change.time == time) position = change.at;
        return position;
    }

    void writeNote(const music::Note& note) {
        // A note-on with velocity 0 means note-off in MIDI, so a silent note is not written. It
        // does not reach last_ either.
        if (note.volume == 0 || note.track == 0 || note.track > file_.tracks.size()) return;
        // O9G is pitch 115 here and becomes key 127, the top of the MIDI range.
        int key = note.pitch + 12;
        if (key > 127 || key < 0) {
            say(note.at, "a note above O9G, the highest a MIDI file holds, is left out");
            return;
        }
        Tick start = ticksOf(note.start, file_.ticksPerQuarter);
        Tick stop = ticksOf(end(note), file_.ticksPerQuarter);
        std::string division = std::to_string(file_.ticksPerQuarter) + " a quarter note";
        // Compared after rounding: at 960 a quarter, 1/10000 of a whole note from time 0 is 0.384
        // ticks, so both ends fall on tick 0.
        if (start.value == stop.value) {
            say(note.at, "a note shorter than the file's ticks (" + division + ") is left out");
            return;
        }
        if (!start.exact || !stop.exact)
            say(note.at,
                "a note that does not start and end on the file's ticks (" + division + ") is moved to the nearest");
        Track& track = file_.tracks[note.track - 1];
        std::uint8_t channel = channelOfTrack(note.track);
        auto velocity = static_cast<std::uint8_t>(std::clamp(note.volume, 1, 127));
        track.messages.push_back({at(note.start, note.at), static_cast<std::uint8_t>(kNoteOn | channel),
                                  static_cast<std::uint8_t>(key), velocity});
        track.messages.push_back(
            {at(end(note), note.at), static_cast<std::uint8_t>(kNoteOff | channel), static_cast<std::uint8_t>(key), 0});
        last_[note.track] = end(note);
    }

    void checkTempos(std::uint64_t track) {
        auto sounding = last_.find(track);
        // Track 1 is played at its own map, and a track with no note written has nothing to sound
        // wrong.
        if (track == 1 || sounding == last_.end()) return;
        if (sameTempos(maps_[track - 1], maps_.front(), sounding->second)) return;
        // The first tempo command of the track is named. A track without one, which stays at 120
        // while track 1 changes, is reported without a position.
        std::optional<std::uint64_t> position;
        for (const music::TempoChange& change : song_.tempos)
            if (change.track == track && !position) position = change.at;
        say(position, "track " + std::to_string(track) +
                          " plays at other tempos than track 1; a MIDI file has one tempo map, track 1's, and "
                          "plays every track at it");
    }

    void say(std::optional<std::uint64_t> position, std::string message) {
        exported_.findings.push_back({position, std::move(message)});
    }

    const music::Song& song_;
    std::vector<TempoMap> maps_;
    std::map<std::uint64_t, Fraction> last_;  // the end of each track's last note written
    File file_;
    Exported exported_;
};

}  // namespace

// Tracks count from 1, channels from 0. Tracks 1 to 9 get 0 to 8, tracks 10 to 15 get 10 to 15,
// past the drums on 9, and track 16 starts again at 0.
std::uint8_t channelOfTrack(std::uint64_t track) {
    auto index = static_cast<std::uint8_t>((track - 1) % 15);
    return index < 9 ? index : static_cast<std::uint8_t>(index + 1);
}

Exported exportSong(const music::Song& song) { return Exporter(song).run(); }

}  // namespace mmlconv::midi
