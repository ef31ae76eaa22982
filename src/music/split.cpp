// Splitting a song into parts that fit: the rules are in split.hpp.
//
// The song is read once by the music model, which places every note and
// rest command of every track in time with what is in force after it, and
// converted once, with the source of every byte of the conversion. A cut
// is a time; in each track it falls between two commands, inside a rest,
// or after the track's last command (Place). A part from cut a to cut b
// then writes, for each track: what is in force at a, the rest that is
// left of a rest a falls in, the song's bytes from a's place to b's, and
// the rest up to b. Its length once converted is known from counts of the
// conversion kept at every command, without writing or converting it, so
// that the search over cuts costs a few operations for each pair it looks
// at. The passes rewrite each command from what is in force where it
// stands, which the part restates, so a part converts to the song's own
// conversion of its stretch, with the track defaults after each comma and
// the restated commands converted; part() converts each part it writes
// and gives the lengths measured, which the tests hold to the counts.
#include "music/split.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <tuple>

#include "music/exact.hpp"
#include "music/shortener.hpp"
#include "pipeline/converter.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv::music {

namespace {

// What a track's commands are read with: what a part restates.
struct Settings {
    int octave = 4;
    std::uint64_t length = 4;
    int volume = 100;
    std::uint64_t tempo = 120;
};

constexpr Settings kTrackStart{};

// A note or rest command, the time it takes and what is in force after it.
struct Event {
    std::uint64_t begin, end;  // its bytes in the song
    Fraction from, to;
    bool rest;
    Settings after;
    // The conversion's bytes of the track, no layout, that come from before begin and before end.
    std::uint64_t countBefore = 0, countAfter = 0;
};

struct TrackScan {
    std::uint64_t begin = 0, end = 0;  // its bytes in the song, between its commas
    std::uint64_t count = 0;           // the bytes of its conversion, no layout, the track defaults left out
    std::vector<Event> events;
    std::vector<std::pair<Fraction, Fraction>> sounding;  // each note's start and end, in time order
    Fraction length;
    bool exact = true;
    std::string_view leadingLayout;  // the layout a part after the first starts the track with: the song's
    bool silent() const { return length == Fraction{}; }
};

// Where a cut falls in one track. The part before it ends at `endPos`, at
// `endTime` (earlier than the cut where it ends in or after a rest); the
// part after starts at `startPos`, after `lead` of rest, with `state` in
// force.
struct Place {
    std::uint64_t endPos = 0, endCount = 0;
    Fraction endTime;
    std::uint64_t startPos = 0, startCount = 0;
    Fraction lead;
    std::ptrdiff_t lastBefore = -1;  // the last event of the part before, -1 for none
    std::ptrdiff_t firstAfter = 0;   // the first event of the part after
    Settings state;
};

struct Collector final : Listener {
    explicit Collector(std::vector<TrackScan>& tracks)
        : Listener(heard::kPlacements | heard::kNotes | heard::kTrackEnds), tracks(tracks) {}
    std::vector<TrackScan>& tracks;

    void placed(const Placement& p) override {
        Settings after{p.octave, p.defaultLength, p.volume, p.tempo};
        tracks[p.track - 1].events.push_back(
            {p.at, p.at + p.size, p.before, p.after, p.kind == CommandKind::kRest, after});
    }
    void note(const Note& note) override {
        std::optional<Fraction> end = add(note.start, note.length);
        tracks[note.track - 1].sounding.emplace_back(note.start, end.value_or(note.start));
    }
    void trackEnd(const TrackEnd& end) override {
        tracks[end.track - 1].length = end.length;
        tracks[end.track - 1].exact = end.exact;
    }
};

// A duration in sixty-fourths of a whole note, where it is a whole number
// of them: what rests of the lengths the game plays can write.
std::optional<std::uint64_t> sixtyFourths(std::optional<Fraction> d) {
    if (!d || 64 % d->denominator != 0) return std::nullopt;
    const std::uint64_t scale = 64 / d->denominator;
    if (d->numerator > std::numeric_limits<std::uint64_t>::max() / scale) return std::nullopt;
    return d->numerator * scale;
}

// The fewest rests for a duration, none dotted: r1 for each whole note,
// then r2 to r64 for its binary digits.
std::uint64_t restsLength(std::uint64_t n64) {
    std::uint64_t length = 2 * (n64 / 64);
    for (std::uint64_t part = 32, number = 2; part != 0; part /= 2, number *= 2)
        if (n64 & part) length += number < 10 ? 2 : 3;
    return length;
}

void appendRests(std::string& text, std::uint64_t n64) {
    for (std::uint64_t i = 0; i < n64 / 64; ++i) text += "r1";
    for (std::uint64_t part = 32, number = 2; part != 0; part /= 2, number *= 2)
        if (n64 & part) text.append("r").append(std::to_string(number));
}

std::uint64_t digits(std::uint64_t value) {
    std::uint64_t n = 1;
    while (value >= 10) value /= 10, ++n;
    return n;
}

// What a part states at the start of a track: the tempo where it is not
// 120; where it plays a note or rest, the octave, default length and
// volume where they differ from the track's start. The conversion starts
// every track after the first with that start (L4O4V100), so that a part's
// conversion holds what each track needs whatever a player keeps at a
// comma.
struct Restated {
    bool tempo, octave, length, volume;
};

Restated restated(const Settings& state, bool plays) {
    return {state.tempo != kTrackStart.tempo, plays && state.octave != kTrackStart.octave,
            plays && state.length != kTrackStart.length, plays && state.volume != kTrackStart.volume};
}

// A track after the first of a written part starts from nothing known: it
// states all that a text has set where it plays.
Restated restatedAfterComma(const Settings& state, bool plays) {
    return {state.tempo != kTrackStart.tempo, plays && state.octave != kUnknownOctave,
            plays && state.length != kUnknownLength, plays && state.volume != kUnknownVolume};
}

// The volume as the song's dialect writes it: on the small scale where one
// of its values is heard at this volume, else the wide value, which the
// conversion keeps as it stands (100-129).
std::string smallScale(int volume) {
    if (volume == 30) return "3";
    if (volume == 100) return "10";
    if (volume == 120) return "13";
    if (volume == 0 || (volume % 10 == 0 && volume >= 40 && volume <= 90)) return std::to_string(volume / 10);
    return std::to_string(volume);
}

// Its length once converted: the volume is then the wide one.
std::uint64_t restatedLength(const Settings& state, Restated r) {
    return (r.tempo ? 1 + digits(state.tempo) : 0) + (r.octave ? 2 : 0) + (r.length ? 1 + digits(state.length) : 0) +
           (r.volume ? 1 + digits(static_cast<std::uint64_t>(state.volume)) : 0);
}

void appendRestated(std::string& text, const Settings& state, Restated r, Dialect dialect) {
    if (r.tempo) text.append("T").append(std::to_string(state.tempo));
    if (r.octave) text.append("O").append(std::to_string(state.octave));
    if (r.length) text.append("L").append(std::to_string(state.length));
    if (r.volume)
        text.append("V").append(dialect == Dialect::kWritten ? std::to_string(state.volume) : smallScale(state.volume));
}

// Lexicographic: fewer parts over their limits, fewer parts, more cuts at
// whole notes.
struct Score {
    std::uint64_t over = 0, parts = 0, wholeCuts = 0;
    bool betterThan(const Score& other) const {
        return std::tuple(over, parts, other.wholeCuts) < std::tuple(other.over, other.parts, wholeCuts);
    }
};

}  // namespace

struct SongCuts::Scan {
    std::string_view song;
    SplitOptions options;
    std::vector<std::uint64_t> limits;  // for each track
    std::string converted;
    std::vector<Source> sources;  // of each byte of `converted`
    std::vector<TrackScan> tracks;
    std::vector<Fraction> times;             // of each cut
    std::vector<std::vector<Place>> places;  // for each cut, for each track

    Dialect dialect() const { return options.written ? Dialect::kWritten : Dialect::kAccepted; }
    void read();
    void convert();
    void count(TrackScan& track, std::size_t& at) const;
    std::optional<Place> place(const TrackScan& track, Fraction cut) const;
    void findCuts();

    // The parts of a part's track, where it is not silent.
    struct Piece {
        bool sameRest;  // the part lies inside one rest of the track
        Restated restated;
        std::uint64_t lead64, pad64;  // in sixty-fourths
    };
    Piece piece(std::size_t from, std::size_t to, std::size_t track) const;
    std::uint64_t body(std::size_t from, std::size_t to, std::size_t track) const;
    // The notes that start in the part: each takes a character at least.
    std::uint64_t notesIn(std::size_t from, std::size_t to, std::size_t track) const;
    // Each track's length, measured, of a part's conversion, shortened
    // where the options say so.
    std::vector<std::uint64_t> measured(const std::string& text) const;
    void appendTrack(std::string& text, std::size_t from, std::size_t to, std::size_t t) const;
    std::uint64_t shortened(std::size_t from, std::size_t to, std::size_t t) const;
    std::uint64_t slack(std::size_t from, std::size_t t) const;
};

void SongCuts::Scan::read() {
    std::uint64_t begin = 0;
    for (std::uint64_t i = 0; i <= song.size(); ++i) {
        if (i < song.size() && song[i] != ',') continue;
        TrackScan track;
        track.begin = begin;
        track.end = i;
        tracks.push_back(track);
        begin = i + 1;
    }
    Collector collector(tracks);
    Reader reader(collector, dialect(), options.written ? AtComma::kUnknown : AtComma::kReset);
    reader.feed(song);
    reader.finish();
    if (options.written) {
        // Written as it stands: the part's text is what a player receives.
        converted = song;
        for (std::uint64_t i = 0; i < song.size(); ++i) sources.push_back(Source::at(i));
    } else {
        convert();
    }
    std::size_t at = 0;
    for (TrackScan& track : tracks) count(track, at);
}

namespace {

struct Collected final : Sink {
    std::string& text;
    std::vector<Source>& sources;
    Collected(std::string& text, std::vector<Source>& sources) : text(text), sources(sources) {}
    void feed(Chunk chunk) override {
        text.append(chunk.bytes);
        sources.insert(sources.end(), chunk.sources, chunk.sources + chunk.bytes.size());
    }
};

}  // namespace

void SongCuts::Scan::convert() {
    Collected collected(converted, sources);
    Converter converter(collected, {.trackSources = true, .song = true});
    converter.feed(song);
    converter.finish();
}

// The bytes of the track's conversion that are no layout and come from
// before every event's begin and end (a rewrite's bytes come from the
// first byte of what it rewrote, the track defaults from the comma before
// the track, and they come in the order of their sources); and the layout
// a part after the first starts the track with.
void SongCuts::Scan::count(TrackScan& track, std::size_t& at) const {
    std::uint64_t counted = 0;
    auto countTo = [&](std::uint64_t to) {
        for (; at < converted.size() && sources[at].position < to; ++at)
            counted += isLayout(static_cast<unsigned char>(converted[at])) ? 0 : 1;
        return counted;
    };
    countTo(track.begin);
    counted = 0;
    for (Event& event : track.events) {
        event.countBefore = countTo(event.begin);
        event.countAfter = countTo(event.end);
    }
    track.count = countTo(track.end);
    std::string_view text = song.substr(track.begin, track.end - track.begin);
    std::size_t layout = 0;
    while (layout < text.size() && isLayout(static_cast<unsigned char>(text[layout]))) ++layout;
    track.leadingLayout = text.substr(0, layout);
}

// Where `cut` falls in `track`, or nothing if it cannot be cut there: a
// note sounds across it, or a rest piece it leaves is not a length the
// game plays.
std::optional<Place> SongCuts::Scan::place(const TrackScan& track, Fraction cut) const {
    auto sounding = std::lower_bound(track.sounding.begin(), track.sounding.end(), cut,
                                     [](const auto& note, Fraction t) { return note.first < t; });
    if (sounding != track.sounding.begin() && std::prev(sounding)->second > cut) return std::nullopt;
    const auto& events = track.events;
    Place p;
    p.endTime = cut;
    if (track.length <= cut) {
        // Done: the part before it rests from the track's end.
        if (!track.silent() && !sixtyFourths(subtract(cut, track.length))) return std::nullopt;
        p.lastBefore = static_cast<std::ptrdiff_t>(events.size()) - 1;
        p.endTime = track.length;
    } else {
        auto next = std::upper_bound(events.begin(), events.end(), cut,
                                     [](Fraction t, const Event& event) { return t < event.to; });
        const auto k = next - events.begin();
        if (next->from < cut) {
            if (!next->rest || !sixtyFourths(subtract(cut, next->from)) || !sixtyFourths(subtract(next->to, cut)))
                return std::nullopt;
            p.endPos = next->begin;
            p.endCount = next->countBefore;
            p.endTime = next->from;
            p.startPos = next->end;
            p.startCount = next->countAfter;
            p.lead = *subtract(next->to, cut);
            p.lastBefore = k - 1;
            p.firstAfter = k + 1;
            p.state = next->after;
            return p;
        }
        p.lastBefore = k - 1;
    }
    if (p.lastBefore < 0) {
        p.endPos = p.startPos = track.begin;
    } else {
        const Event& last = events[static_cast<std::size_t>(p.lastBefore)];
        p.endPos = p.startPos = last.end;
        p.endCount = p.startCount = last.countAfter;
        p.state = last.after;
    }
    p.firstAfter = p.lastBefore + 1;
    return p;
}

void SongCuts::Scan::findCuts() {
    Fraction end;
    bool exact = true;
    for (const TrackScan& track : tracks) {
        end = std::max(end, track.length);
        exact = exact && track.exact;
    }
    std::vector<Fraction> candidates;
    // A song whose timing stopped somewhere is not cut: its times are not known.
    if (exact) {
        for (const TrackScan& track : tracks)
            for (const Event& event : track.events) candidates.push_back(event.to);
        for (std::uint64_t whole = 1; Fraction{whole, 1} < end; ++whole) candidates.push_back({whole, 1});
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

    std::vector<Place> start(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) start[t].startPos = start[t].endPos = tracks[t].begin;
    times.push_back({});
    places.push_back(start);
    for (Fraction cut : candidates) {
        if (cut == Fraction{} || !(cut < end) || !sixtyFourths(cut)) continue;
        std::vector<Place> at;
        for (const TrackScan& track : tracks) {
            std::optional<Place> p = place(track, cut);
            if (!p) break;
            at.push_back(*p);
        }
        if (at.size() != tracks.size()) continue;
        times.push_back(cut);
        places.push_back(std::move(at));
    }
    std::vector<Place> finish(tracks.size());
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        finish[t].endPos = tracks[t].end;
        finish[t].endCount = tracks[t].count;
        finish[t].lastBefore = static_cast<std::ptrdiff_t>(tracks[t].events.size()) - 1;
    }
    times.push_back(end);
    places.push_back(finish);
}

SongCuts::Scan::Piece SongCuts::Scan::piece(std::size_t from, std::size_t to, std::size_t track) const {
    const Place& a = places[from][track];
    const Place& b = places[to][track];
    const bool first = from == 0, last = to + 1 == times.size();
    Piece piece{};
    piece.sameRest = !first && !last && a.startPos > b.endPos;
    const bool plays = !piece.sameRest && a.firstAfter <= b.lastBefore;
    if (!first)
        piece.restated = options.written && track != 0 ? restatedAfterComma(a.state, plays) : restated(a.state, plays);
    if (piece.sameRest) {
        piece.pad64 = *sixtyFourths(subtract(times[to], times[from]));
        return piece;
    }
    if (!first) piece.lead64 = *sixtyFourths(a.lead);
    if (!last) piece.pad64 = *sixtyFourths(subtract(times[to], std::max(times[from], b.endTime)));
    return piece;
}

std::uint64_t SongCuts::Scan::body(std::size_t from, std::size_t to, std::size_t track) const {
    const Place& a = places[from][track];
    const Place& b = places[to][track];
    return a.startPos > b.endPos ? 0 : b.endCount - a.startCount;
}

std::uint64_t SongCuts::Scan::notesIn(std::size_t from, std::size_t to, std::size_t track) const {
    const auto& notes = tracks[track].sounding;
    auto startsBefore = [&](Fraction time) {
        return std::lower_bound(notes.begin(), notes.end(), time,
                                [](const auto& note, Fraction t) { return note.first < t; }) -
               notes.begin();
    };
    return static_cast<std::uint64_t>(startsBefore(times[to]) - startsBefore(times[from]));
}

std::vector<std::uint64_t> SongCuts::Scan::measured(const std::string& text) const {
    std::vector<std::uint64_t> lengths;
    TrackMeter meter([&](const Track& track) { lengths.push_back(track.length); });
    const std::string converted = options.written ? text : convertText(text);
    meter.feed({options.shorten ? shortenText(converted) : converted});
    meter.finishSong();
    return lengths;
}

SongCuts::SongCuts(std::string_view song, const TrackLimits& limits, SplitOptions options)
    : scan_(new Scan{song, options, {}, {}, {}, {}, {}, {}}) {
    scan_->read();
    for (std::size_t t = 0; t < scan_->tracks.size(); ++t) scan_->limits.push_back(limits.of(t + 1));
    scan_->findCuts();
}

SongCuts::~SongCuts() = default;

std::size_t SongCuts::count() const { return scan_->times.size(); }

Fraction SongCuts::time(std::size_t cut) const { return scan_->times[cut]; }

std::uint64_t SongCuts::tracks() const { return scan_->tracks.size(); }

std::uint64_t SongCuts::length(std::size_t from, std::size_t to, std::uint64_t track) const {
    const Scan& s = *scan_;
    const std::size_t t = track - 1;
    // The conversion writes the track defaults after the part's comma.
    const std::uint64_t body = s.body(from, to, t) + (track == 1 || s.options.written ? 0 : 8);
    if (s.tracks[t].silent()) return body;
    const Scan::Piece p = s.piece(from, to, t);
    return restatedLength(s.places[from][t].state, p.restated) + restsLength(p.lead64) + body + restsLength(p.pad64);
}

void SongCuts::Scan::appendTrack(std::string& text, std::size_t from, std::size_t to, std::size_t t) const {
    const TrackScan& track = tracks[t];
    const Place& a = places[from][t];
    const Place& b = places[to][t];
    if (from != 0 && a.startPos != track.begin) text += track.leadingLayout;
    const Piece p = track.silent() ? Piece{} : piece(from, to, t);
    const std::size_t stated = text.size();
    appendRestated(text, a.state, p.restated, dialect());
    if (!p.sameRest) {
        appendRests(text, p.lead64);
        const std::string_view bytes = song.substr(a.startPos, b.endPos - a.startPos);
        // A digit or dot right after what the part stated would be read with it.
        if (text.size() != stated && !bytes.empty() && (isDigit(bytes[0]) || bytes[0] == '.')) text += ' ';
        text += bytes;
    }
    appendRests(text, p.pad64);
}

// The track alone, as the first track of a song or (after a comma) a later
// one, converted and shortened.
std::uint64_t SongCuts::Scan::shortened(std::size_t from, std::size_t to, std::size_t t) const {
    std::string text = t == 0 ? "" : ",";
    appendTrack(text, from, to, t);
    return measured(text).back();
}

// How much shorter a part's track can be than the same track started at an
// earlier cut: the shortest text of the earlier one, from this cut on, is
// a text of this one once it states what is in force here and the rest of
// a rest the cut falls in.
std::uint64_t SongCuts::Scan::slack(std::size_t from, std::size_t t) const {
    if (from == 0) return 0;
    const Place& a = places[from][t];
    return restatedLength(a.state, {true, true, true, true}) + restsLength(*sixtyFourths(a.lead));
}

Part SongCuts::part(std::size_t from, std::size_t to) const {
    const Scan& s = *scan_;
    Part part;
    part.start = s.times[from];
    part.end = s.times[to];
    for (std::size_t t = 0; t < s.tracks.size(); ++t) {
        const Place& a = s.places[from][t];
        const Place& b = s.places[to][t];
        if (t != 0) part.text += ',';
        s.appendTrack(part.text, from, to, t);
        part.tracks.push_back({t + 1, 0, s.limits[t], a.startPos, std::max(a.startPos, b.endPos)});
    }
    const std::vector<std::uint64_t> lengths = s.measured(part.text);
    for (std::size_t t = 0; t < lengths.size(); ++t) part.tracks[t].length = lengths[t];
    return part;
}

std::vector<std::size_t> SongCuts::fewestParts() const {
    const Scan& s = *scan_;
    const std::size_t cuts = s.times.size();
    std::vector<Score> best(cuts);
    std::vector<std::size_t> from(cuts, 0);
    for (std::size_t to = 1; to < cuts; ++to) {
        const bool whole = to + 1 != cuts && s.times[to].denominator == 1;
        bool found = false;
        for (std::size_t at = to; at-- > 0;) {
            // The song's bytes in a part, and its notes, only grow as it
            // starts earlier: once one track's are over its limit, every
            // earlier start is. Shortened, a part may fit that does not as
            // converted; and where a track shortened is over its limit by
            // more than it could be shorter started earlier, every earlier
            // start is over too.
            bool bodyFits = true, fits = true;
            for (std::size_t t = 0; t < s.tracks.size(); ++t) {
                const bool grows =
                    isOverLimit(s.options.shorten ? s.notesIn(at, to, t) : s.body(at, to, t), s.limits[t]);
                if (grows) bodyFits = false;
                if (!isOverLimit(length(at, to, t + 1), s.limits[t])) continue;
                if (!s.options.shorten || grows) {
                    fits = false;
                    continue;
                }
                const std::uint64_t shortened = s.shortened(at, to, t);
                if (!isOverLimit(shortened, s.limits[t])) continue;
                fits = false;
                if (isOverLimit(shortened, s.limits[t] + s.slack(at, t))) bodyFits = false;
            }
            if (!fits && at + 1 != to) {
                if (!bodyFits) break;
                continue;
            }
            Score score = best[at];
            score.over += fits ? 0 : 1;
            score.parts += 1;
            score.wholeCuts += whole ? 1 : 0;
            if (!found || score.betterThan(best[to])) {
                best[to] = score;
                from[to] = at;
                found = true;
            }
            if (!bodyFits) break;
        }
    }
    std::vector<std::size_t> chosen{cuts - 1};
    while (chosen.back() != 0) chosen.push_back(from[chosen.back()]);
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

bool Part::over() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const PartTrack& track) { return track.over(); });
}

std::vector<Part> split(std::string_view song, const TrackLimits& limits, SplitOptions options) {
    SongCuts cuts(song, limits, options);
    std::vector<std::size_t> chosen = cuts.fewestParts();
    std::vector<Part> parts;
    for (std::size_t i = 0; i + 1 < chosen.size(); ++i) parts.push_back(cuts.part(chosen[i], chosen[i + 1]));
    return parts;
}

}  // namespace mmlconv::music
