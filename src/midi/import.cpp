// A MIDI file as MML a game plays: the rules are in import.hpp.
#include "midi/import.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "music/shortener.hpp"

namespace mmlconv::midi {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr std::uint8_t kDrumChannel = 9;
constexpr int kLowestKey = 11;  // O0C-
constexpr std::uint64_t kFirstTempo = 120;

// A note of the file, in ticks.
struct FileNote {
    std::uint64_t start;
    std::uint64_t end;
    int key;
    int velocity;
};

// A note on the grid, in steps.
struct GridNote {
    std::uint64_t start;
    std::uint64_t end;
    int key;
    int velocity;
};

struct Counts {
    std::uint64_t drums = 0;
    std::uint64_t unended = 0;
    std::uint64_t tooLow = 0;
    std::uint64_t moved = 0;
    Wide mostMoved = 0;  // in ticks x grid
};

// The notes of one track, channel by channel, each note on paired with the
// note off (or note on of velocity 0) of its key and channel that follows.
// A key struck again while it sounds ends there and starts anew.
std::vector<std::vector<FileNote>> notesOf(const Track& track, Counts& counts) {
    std::map<std::uint8_t, std::vector<FileNote>> channels;
    std::map<std::pair<std::uint8_t, std::uint8_t>, std::pair<std::uint64_t, std::uint8_t>> sounding;
    auto end = [&](std::uint8_t channel, std::uint8_t key, std::uint64_t tick) {
        auto found = sounding.find({channel, key});
        if (found == sounding.end()) return;
        if (tick > found->second.first)
            channels[channel].push_back({found->second.first, tick, key, found->second.second});
        sounding.erase(found);
    };
    for (const Message& message : track.messages) {
        std::uint8_t kind = kindOf(message.status);
        std::uint8_t channel = channelOf(message.status);
        if (kind != kNoteOn && kind != kNoteOff) continue;
        bool on = kind == kNoteOn && message.data2 != 0;
        if (channel == kDrumChannel) {
            if (on) ++counts.drums;
            continue;
        }
        end(channel, message.data1, message.tick);
        if (on) sounding[{channel, message.data1}] = {message.tick, message.data2};
    }
    while (!sounding.empty()) {
        ++counts.unended;
        auto first = sounding.begin();
        end(first->first.first, first->first.second, track.end);
    }
    std::vector<std::vector<FileNote>> groups;
    for (auto& [channel, notes] : channels) {
        std::sort(notes.begin(), notes.end(), [](const FileNote& a, const FileNote& b) {
            return std::pair(a.start, a.key) < std::pair(b.start, b.key);
        });
        groups.push_back(std::move(notes));
    }
    return groups;
}

class Grid {
public:
    Grid(std::uint16_t ticksPerQuarter, std::uint64_t steps) : quarter_(ticksPerQuarter), steps_(steps) {}

    // The step nearest `tick`, halves up; `moved` is how far it is, in
    // ticks x steps a whole note.
    std::uint64_t step(std::uint64_t tick, Wide& moved) const {
        Wide scaled = Wide{tick} * steps_;
        Wide whole = 4 * Wide{quarter_};
        Wide step = (scaled + whole / 2) / whole;
        Wide back = step * whole;
        moved = back > scaled ? back - scaled : scaled - back;
        return static_cast<std::uint64_t>(step);
    }
    std::uint64_t step(std::uint64_t tick) const {
        Wide moved = 0;
        return step(tick, moved);
    }
    // A distance in ticks x steps, in ticks.
    double ticks(Wide moved) const { return static_cast<double>(moved) / static_cast<double>(steps_); }

private:
    std::uint64_t quarter_;
    std::uint64_t steps_;
};

// Splits the notes of a track's channel into voices, appending them to
// `voices`: each note to the first voice that is free when it starts.
void splitIntoVoices(const std::vector<GridNote>& notes, std::vector<std::vector<GridNote>>& voices) {
    std::size_t first = voices.size();
    for (const GridNote& note : notes) {
        std::size_t voice = first;
        while (voice < voices.size() && voices[voice].back().end > note.start) ++voice;
        if (voice == voices.size()) voices.emplace_back();
        voices[voice].push_back(note);
    }
}

// The tempo in force from each step on, in whole quarter notes a minute.
std::vector<std::pair<std::uint64_t, std::uint64_t>> tempoMap(const File& file, const Grid& grid) {
    std::vector<Tempo> all;
    for (const Track& track : file.tracks) all.insert(all.end(), track.tempos.begin(), track.tempos.end());
    std::stable_sort(all.begin(), all.end(), [](const Tempo& a, const Tempo& b) { return a.tick < b.tick; });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> map{{0, kFirstTempo}};
    for (const Tempo& tempo : all) {
        std::uint64_t step = grid.step(tempo.tick);
        std::uint64_t value =
            std::max<std::uint64_t>(1, (60000000 + tempo.microsecondsPerQuarter / 2) / tempo.microsecondsPerQuarter);
        if (map.back().first == step) map.pop_back();
        if (map.empty() || map.back().second != value) map.emplace_back(step, value);
    }
    return map;
}

// The small-scale volume heard nearest `velocity` (1-127), and what it is
// heard as.
std::pair<int, int> smallScale(int velocity) {
    constexpr std::pair<int, int> kHeard[] = {{1, 30}, {4, 40}, {5, 50},   {6, 60},  {7, 70},
                                              {8, 80}, {9, 90}, {10, 100}, {13, 120}};
    std::pair<int, int> best = kHeard[0];
    for (const auto& level : kHeard)
        if (std::abs(level.second - velocity) < std::abs(best.second - velocity)) best = level;
    return best;
}

constexpr const char* kLetters[] = {"c", "c+", "d", "d+", "e", "f", "f+", "g", "g+", "a", "a+", "b"};

// Writes one voice as an MML track.
class VoiceWriter {
public:
    VoiceWriter(std::uint64_t steps, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& tempos,
                bool smallScale)
        : steps_(steps), tempos_(tempos), smallScale_(smallScale) {}

    // Notes whose velocity the small scale does not hold, and the most one
    // is changed by.
    std::uint64_t rounded = 0;
    int mostRounded = 0;

    std::string write(const std::vector<GridNote>& voice, std::uint64_t songEnd) {
        text_.clear();
        octave_ = kUnset;
        volume_ = kUnset;
        time_ = 0;
        nextTempo_ = 1;
        if (tempos_.front().second != kFirstTempo) text_.append("t").append(std::to_string(tempos_.front().second));
        for (const GridNote& note : voice) {
            if (note.start > time_) span(time_, note.start, nullptr);
            span(note.start, note.end, &note);
        }
        if (songEnd > time_) span(time_, songEnd, nullptr);
        return std::move(text_);
    }

private:
    // A note (or, where `note` is null, a rest) from `from` to `to`, tied
    // across each tempo change inside it.
    void span(std::uint64_t from, std::uint64_t to, const GridNote* note) {
        writeTempos(from);
        if (note) setState(*note);
        std::uint64_t at = from;
        while (at < to) {
            std::uint64_t until = to;
            if (nextTempo_ < tempos_.size() && tempos_[nextTempo_].first < to) until = tempos_[nextTempo_].first;
            lengths(until - at, note, until == to);
            at = until;
            if (at < to) {
                if (note) text_ += '&';
                writeTempos(at);
            }
        }
        time_ = to;
    }

    void writeTempos(std::uint64_t at) {
        while (nextTempo_ < tempos_.size() && tempos_[nextTempo_].first <= at)
            text_.append("t").append(std::to_string(tempos_[nextTempo_++].second));
    }

    void setState(const GridNote& note) {
        int pitch = note.key - 12;
        int octave = pitch < 0 ? 0 : pitch / 12;
        if (octave_ == octave + 1) {
            text_ += '<';
        } else if (octave_ == octave - 1) {
            text_ += '>';
        } else if (octave_ != octave) {
            text_.append("o").append(std::to_string(octave));
        }
        octave_ = octave;
        int volume = note.velocity;
        if (smallScale_) {
            auto [small, heard] = smallScale(note.velocity);
            volume = small;
            if (heard != note.velocity) ++rounded;
            mostRounded = std::max(mostRounded, std::abs(heard - note.velocity));
        }
        if (volume_ != volume) text_.append("V").append(std::to_string(volume));
        volume_ = volume;
        letter_ = pitch < 0 ? "c-" : kLetters[pitch % 12];
    }

    // `steps` of a note or rest as the game's lengths, whole notes first,
    // tied; the very last part of a note dotted where two parts make one.
    void lengths(std::uint64_t steps, const GridNote* note, bool last) {
        std::vector<std::uint64_t> parts;
        for (; steps >= steps_; steps -= steps_) parts.push_back(steps_);
        for (std::uint64_t part = steps_ / 2; part != 0; part /= 2)
            if (steps & part) parts.push_back(part);
        bool dotted = note && last && parts.size() >= 2 && parts[parts.size() - 2] == 2 * parts.back();
        if (dotted) parts.pop_back();
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i != 0 && note) text_ += '&';
            text_ += note ? letter_ : "r";
            text_ += std::to_string(steps_ / parts[i]);
        }
        if (dotted) text_ += '.';
    }

    std::uint64_t steps_;
    const std::vector<std::pair<std::uint64_t, std::uint64_t>>& tempos_;
    bool smallScale_;
    std::string text_;
    const char* letter_ = "c";
    static constexpr int kUnset = -100;  // not set yet: each track sets its own
    int octave_ = kUnset;
    int volume_ = kUnset;
    std::uint64_t time_ = 0;
    std::size_t nextTempo_ = 1;
};

std::string ticksText(double ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", ticks);
    return text;
}

std::string count(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

Imported importFile(const File& file, const ImportOptions& options) {
    Imported imported;
    Counts counts;
    Grid grid(file.ticksPerQuarter, options.grid);
    std::vector<std::vector<GridNote>> voices;
    std::uint64_t songEnd = 0;
    for (const Track& track : file.tracks) {
        songEnd = std::max(songEnd, grid.step(track.end));
        for (const std::vector<FileNote>& channel : notesOf(track, counts)) {
            std::vector<GridNote> notes;
            for (const FileNote& note : channel) {
                if (note.key < kLowestKey) {
                    ++counts.tooLow;
                    continue;
                }
                Wide movedStart = 0;
                Wide movedEnd = 0;
                GridNote placed{grid.step(note.start, movedStart), grid.step(note.end, movedEnd), note.key,
                                note.velocity};
                if (placed.end == placed.start) {
                    ++placed.end;
                    movedEnd = 1;  // counted as moved, however little
                }
                if (movedStart != 0 || movedEnd != 0) ++counts.moved;
                counts.mostMoved = std::max({counts.mostMoved, movedStart, movedEnd});
                songEnd = std::max(songEnd, placed.end);
                notes.push_back(placed);
            }
            // Moving to the grid may have changed which note starts first.
            std::stable_sort(notes.begin(), notes.end(), [](const GridNote& a, const GridNote& b) {
                return std::pair(a.start, a.key) < std::pair(b.start, b.key);
            });
            splitIntoVoices(notes, voices);
        }
    }
    std::uint64_t wholeNotes = songEnd / options.grid + 1;
    std::uint64_t tracks = std::max<std::uint64_t>(
        options.tracks ? std::min<std::uint64_t>(*options.tracks, voices.size()) : voices.size(), 1);
    if (wholeNotes > kMostWholeNotes / tracks) {
        imported.refusal = "its " + count(tracks, "track", "tracks") + " of " + std::to_string(wholeNotes) +
                           " whole notes would make MML longer than " + std::to_string(kMostWholeNotes) +
                           " whole notes of tracks";
        return imported;
    }
    auto say = [&](std::string message) { imported.findings.push_back({std::nullopt, std::move(message)}); };
    if (counts.drums != 0)
        say(count(counts.drums, "note", "notes") + " on channel 10, the drums, left out: MML plays pitches");
    if (counts.tooLow != 0)
        say(count(counts.tooLow, "note", "notes") + " below MIDI 11 (O0C-), the lowest MML plays, left out");
    if (counts.unended != 0)
        say(count(counts.unended, "note", "notes") + " still sounding at the end of their track, ended there");
    if (counts.moved != 0) {
        std::string step = ticksText(4.0 * file.ticksPerQuarter / static_cast<double>(options.grid));
        say(count(counts.moved, "note", "notes") + " moved to the 1/" + std::to_string(options.grid) +
            " grid, the most by " + ticksText(grid.ticks(counts.mostMoved)) + " ticks (1/" +
            std::to_string(options.grid) + " is " + step + " ticks of the file's " +
            std::to_string(file.ticksPerQuarter) + " a quarter note)");
    }
    if (options.tracks && voices.size() > *options.tracks) {
        std::uint64_t left = 0;
        for (std::size_t i = *options.tracks; i < voices.size(); ++i) left += voices[i].size();
        say("the song needs " + std::to_string(voices.size()) + " voices; --tracks " + std::to_string(*options.tracks) +
            " keeps the first " + std::to_string(*options.tracks) + ", and " + count(left, "note", "notes") +
            " of the others are left out");
        voices.resize(*options.tracks);
    }
    if (voices.empty()) voices.emplace_back();
    imported.voices = voices.size();
    std::vector<std::pair<std::uint64_t, std::uint64_t>> tempos = tempoMap(file, grid);
    VoiceWriter writer(options.grid, tempos, options.dialect == music::Dialect::kAccepted);
    imported.text = "MML@";
    for (std::size_t i = 0; i < voices.size(); ++i) {
        if (i != 0) imported.text += ",\n";
        imported.text += writer.write(voices[i], songEnd);
    }
    imported.text += ";\n";
    // The plainest form, each length and state written out, is what the
    // property tests read; the game gets the shortest text that plays it.
    if (options.shorten && options.dialect == music::Dialect::kWritten)
        imported.text = music::shortenText(imported.text);
    if (writer.rounded != 0)
        say(count(writer.rounded, "note's velocity", "notes' velocities") +
            " rounded to the nearest volume of the small scale, the most by " + std::to_string(writer.mostRounded));
    return imported;
}

}  // namespace mmlconv::midi
