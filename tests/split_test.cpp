// Splitting a song into parts that fit (music/split.hpp, song/split.hpp).
//
// The proof is the music model: the notes of each part's conversion, read
// with the state unknown at every comma (a player may keep the previous
// track's), moved on by the part's start, are the song's notes in that
// stretch, and all the parts together play every note of the song; and so
// are the notes of each part as it is written, in the songwriter's dialect. Each part's tracks are as long once
// converted as the search counted them without converting. The fewest parts is checked against an exhaustive search
// over every set of cuts on small songs, and against a breadth-first search over all pairs of cuts on a long one.
#include "music/split.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "music/exact.hpp"
#include "music/music.hpp"
#include "music/shortener.hpp"
#include "pipeline/converter.hpp"
#include "reference/measure_song.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"
#include "song/split.hpp"
#include "stage/mml_bytes.hpp"
#include "text/tracks.hpp"

namespace {

using mmlconv::TrackLimits;
using mmlconv::music::AtComma;
using mmlconv::music::Dialect;
using mmlconv::music::Fraction;
using mmlconv::music::Note;
using mmlconv::music::Part;
using mmlconv::music::SongCuts;
using mmlconv::music::SplitOptions;

TrackLimits limits(const std::string& text) { return *TrackLimits::parse(text); }

// Each track's length as a player receives it, counted from the text.
std::vector<std::uint64_t> measured(const std::string& text) {
    std::vector<std::uint64_t> lengths{0};
    for (char c : text) {
        if (c == ',') {
            lengths.push_back(0);
        } else if (!mmlconv::isLayout(static_cast<unsigned char>(c))) {
            ++lengths.back();
        }
    }
    return lengths;
}

std::string heard(const Note& note) {
    return std::to_string(note.track) + " " + note.start.toString() + " " + note.length.toString() + " " +
           std::to_string(note.pitch) + " " + std::to_string(note.volume);
}

// What the parts play one after another, as written or converted, each
// note moved on by its part's start; a conversion read with the state
// unknown at every comma. `trouble` says where a part's note falls outside
// its stretch.
std::vector<std::string> playedInTurn(const std::vector<Part>& parts, bool converted, std::string& trouble,
                                      bool shortened = false) {
    std::vector<std::vector<std::string>> byTrack;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const Part& part = parts[k];
        const Fraction length = *mmlconv::music::subtract(part.end, part.start);
        std::string text = converted ? mmlconv::convertText(part.text) : part.text;
        if (shortened) text = mmlconv::music::shortenText(text);
        const Dialect dialect = converted ? Dialect::kWritten : Dialect::kAccepted;
        const AtComma atComma = converted ? AtComma::kUnknown : AtComma::kReset;
        for (Note note : mmlconv::music::read(text, dialect, atComma).notes) {
            if (*mmlconv::music::add(note.start, note.length) > length)
                trouble = "part " + std::to_string(k + 1) + " plays past its end: " + heard(note);
            note.start = *mmlconv::music::add(note.start, part.start);
            if (byTrack.size() < note.track) byTrack.resize(note.track);
            byTrack[note.track - 1].push_back(heard(note));
        }
    }
    std::vector<std::string> all;
    for (const auto& track : byTrack) all.insert(all.end(), track.begin(), track.end());
    return all;
}

std::vector<std::string> playedBy(const std::string& song) {
    std::vector<std::string> all;
    for (const Note& note : mmlconv::music::read(song, Dialect::kAccepted).notes) all.push_back(heard(note));
    return all;
}

// Each track's length once converted, or converted and shortened.
std::vector<std::uint64_t> measuredOnceConverted(const std::string& part, bool shorten) {
    const std::string converted = mmlconv::convertText(part);
    return measured(shorten ? mmlconv::music::shortenText(converted) : converted);
}

// Empty where the parts of `song` at `chosen` cuts play it and each part's
// tracks are as long once converted as the part says and as the search
// counted; else what is wrong.
std::string checkParts(const std::string& song, const SongCuts& cuts, const std::vector<std::size_t>& chosen,
                       bool shorten = false) {
    std::vector<Part> parts;
    for (std::size_t i = 0; i + 1 < chosen.size(); ++i) parts.push_back(cuts.part(chosen[i], chosen[i + 1]));
    std::string trouble;
    if (playedInTurn(parts, false, trouble) != playedBy(song)) return "the parts play other notes than the song";
    if (playedInTurn(parts, true, trouble) != playedBy(song)) return "the parts' conversions play other notes";
    if (playedInTurn(parts, true, trouble, true) != playedBy(song)) return "the parts shortened play other notes";
    if (!trouble.empty()) return trouble;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const std::vector<std::uint64_t> lengths = measured(mmlconv::convertText(parts[k].text));
        for (std::size_t t = 0; t < lengths.size() && t < parts[k].tracks.size(); ++t)
            if (cuts.length(chosen[k], chosen[k + 1], t + 1) != lengths[t])
                return "part " + std::to_string(k + 1) + " track " + std::to_string(t + 1) + " converts to " +
                       std::to_string(lengths[t]) + ", counted " +
                       std::to_string(cuts.length(chosen[k], chosen[k + 1], t + 1));
        if (lengths.size() != parts[k].tracks.size()) return "part " + std::to_string(k + 1) + " has other tracks";
        const std::vector<std::uint64_t> ready = measuredOnceConverted(parts[k].text, shorten);
        for (std::size_t t = 0; t < ready.size(); ++t)
            if (ready[t] != parts[k].tracks[t].length)
                return "part " + std::to_string(k + 1) + " track " + std::to_string(t + 1) + " is " +
                       std::to_string(ready[t]) + " long, not " + std::to_string(parts[k].tracks[t].length);
        if (k + 1 == parts.size()) continue;
        // Every track that plays lasts to the part's end.
        const auto ends = mmlconv::music::read(parts[k].text, Dialect::kAccepted).tracks;
        const Fraction length = *mmlconv::music::subtract(parts[k].end, parts[k].start);
        const auto songEnds = mmlconv::music::read(song, Dialect::kAccepted).tracks;
        for (std::size_t t = 0; t < ends.size(); ++t)
            if (songEnds[t].length != Fraction{} && ends[t].length != length)
                return "part " + std::to_string(k + 1) + " track " + std::to_string(t + 1) + " ends at " +
                       ends[t].length.toString() + ", not at the part's end " + length.toString();
    }
    return "";
}

std::string checkSplit(const std::string& song, const TrackLimits& l) {
    const SongCuts cuts(song, l);
    return checkParts(song, cuts, cuts.fewestParts());
}

std::string texts(const std::vector<Part>& parts) {
    std::string all;
    for (const Part& part : parts) all += part.text + "\n";
    return all;
}

TEST(Split, CutsWhereNoNoteSoundsAndRestatesWhatIsInForce) {
    struct Case {
        const char* song;
        const char* limits;
        std::vector<std::string> parts;
        const char* trap;
    };
    const Case cases[] = {
        {"cdefgab", "100", {"cdefgab"}, "a song that fits is one part"},
        {"cdefgab", "4", {"cdef", "gab"}, "a track of one voice cuts after any note"},
        {"o5l8cdef", "6", {"o5l8cd", "O5L8ef"}, "the octave and length in force restated"},
        {"c2&c2d", "3", {"c2&c2", "d"}, "a tied note is never cut"},
        {"c4c4c4c4c4c4c4c4", "12", {"c4c4c4c4", "c4c4c4c4"}, "of the cuts that make two parts, the whole note"},
        {"r1c,c4d4e4f4g", "12", {"r2,c4d4", "r2,e4f4", "c,g"}, "a rest split where the other track may be cut"},
        {"c1,r2e2", "10", {"c1,r2e2"}, "fits whole"},
        {"c2d2,e1", "9", {"c2d2,e1"}, "no cut inside the other track's note: one part, over its limit"},
        {"t150c2d2", "7", {"t150c2", "T150d2"}, "the tempo restated"},
        {"v8o5l8cdefgab",
         "9",
         {"v8o5l8cd", "O5L8V8ef", "O5L8V8ga", "O5L8V8b"},
         "the volume restated on the small scale"},
        {"v8o5l8cdef,o3gab>c", "14", {"v8o5l8cdefr4,o3gab", ",O3>c"}, "a track done before the cut rests to it"},
        {"v12c2d2", "5", {"v12c2", "d2"}, "a volume of 12 is heard as 100, the track's start: not restated"},
        {"c1,", "9", {"c1,"}, "an empty track stays empty"},
    };
    for (const Case& c : cases) {
        const std::vector<Part> parts = mmlconv::music::split(c.song, limits(c.limits));
        std::vector<std::string> got;
        for (const Part& part : parts) got.push_back(part.text);
        EXPECT_EQ(got, c.parts) << c.song << ": " << c.trap;
        EXPECT_EQ(checkSplit(c.song, limits(c.limits)), "") << c.song;
    }
}

// Every set of cuts, for a song of few: the fewest parts in which every
// track is within its limit, by the parts' own text (converted, unless
// the song is written game-ready), or none.
std::optional<std::size_t> fewestByEveryChoice(const SongCuts& cuts, const TrackLimits& l, bool shorten,
                                               bool written = false) {
    const std::size_t inner = cuts.count() - 2;
    std::optional<std::size_t> fewest;
    for (std::uint64_t set = 0; set < (std::uint64_t{1} << inner); ++set) {
        std::vector<std::size_t> chosen{0};
        for (std::size_t i = 0; i < inner; ++i)
            if (set >> i & 1) chosen.push_back(i + 1);
        chosen.push_back(cuts.count() - 1);
        bool fits = true;
        for (std::size_t i = 0; fits && i + 1 < chosen.size(); ++i) {
            const std::string text = cuts.part(chosen[i], chosen[i + 1]).text;
            const std::vector<std::uint64_t> lengths = written ? measured(text) : measuredOnceConverted(text, shorten);
            for (std::size_t t = 0; t < lengths.size(); ++t) fits = fits && lengths[t] <= l.of(t + 1);
        }
        if (fits && (!fewest || chosen.size() - 1 < *fewest)) fewest = chosen.size() - 1;
    }
    return fewest;
}

void expectFewestPartsAsAnExhaustiveSearchFinds(bool shorten) {
    std::uint64_t compared = 0;
    for (std::uint64_t seed = 1; compared < 400; ++seed) {
        mmlconv::testing::RandomPicks picks(seed);
        const std::string song = mmlconv::testing::SongGenerator(seed, {.mostCommands = 12}).song();
        const TrackLimits l = limits(std::to_string(picks.pick(8, 30)) + "," + std::to_string(picks.pick(12, 30)));
        const SongCuts cuts(song, l, {.shorten = shorten});
        if (cuts.count() < 4 || cuts.count() > 16) continue;
        ++compared;
        const std::vector<std::size_t> chosen = cuts.fewestParts();
        bool over = false;
        for (std::size_t i = 0; i + 1 < chosen.size(); ++i) over = over || cuts.part(chosen[i], chosen[i + 1]).over();
        const std::optional<std::size_t> fewest = fewestByEveryChoice(cuts, l, shorten);
        if (over) {
            EXPECT_FALSE(fewest) << song << ": parts over their limits where " << *fewest << " parts fit";
        } else {
            EXPECT_EQ(fewest, chosen.size() - 1) << song << " with limits, split:\n"
                                                 << texts(mmlconv::music::split(song, l, {.shorten = shorten}));
        }
    }
}

TEST(Split, FewestPartsAsAnExhaustiveSearchFinds) { expectFewestPartsAsAnExhaustiveSearchFinds(false); }

TEST(Split, FewestShortenedPartsAsAnExhaustiveSearchFinds) { expectFewestPartsAsAnExhaustiveSearchFinds(true); }

// Where the limits hold for the shortened conversion, a part may hold what
// its conversion could not: n55 n57 n59 is O4GO4 O4AO4 O4BO4 converted and
// GAB shortened.
TEST(Split, ShortenedPartsHoldMore) {
    const std::string song = "n55 n57 n59 n55 n57 n59";
    EXPECT_EQ(mmlconv::music::split(song, limits("10")).size(), 3u);
    const std::vector<Part> shortened = mmlconv::music::split(song, limits("10"), {.shorten = true});
    ASSERT_EQ(shortened.size(), 1u);
    EXPECT_EQ(shortened[0].tracks[0].length, 6u);
    const SongCuts cuts(song, limits("4"), {.shorten = true});
    EXPECT_EQ(checkParts(song, cuts, cuts.fewestParts(), true), "");
    EXPECT_EQ(cuts.fewestParts().size() - 1, 2u);
}

// Breadth-first over every pair of cuts: the fewest parts in which every
// track is within its limit, by the counts (which checkParts holds to the
// parts' conversions), or none.
std::optional<std::size_t> fewestByEveryPair(const SongCuts& cuts, const TrackLimits& l) {
    std::vector<std::optional<std::size_t>> parts(cuts.count());
    parts[0] = 0;
    std::deque<std::size_t> reached{0};
    while (!reached.empty()) {
        const std::size_t from = reached.front();
        reached.pop_front();
        for (std::size_t to = from + 1; to < cuts.count(); ++to) {
            if (parts[to]) continue;
            bool fits = true;
            for (std::uint64_t t = 1; fits && t <= cuts.tracks(); ++t) fits = cuts.length(from, to, t) <= l.of(t);
            if (!fits) continue;
            parts[to] = *parts[from] + 1;
            reached.push_back(to);
        }
    }
    return parts.back();
}

// Three tracks of 5,000 characters, limits 1200,800,500: the fewest parts,
// every one within its limits, playing the song.
TEST(Split, ALongSongInTheFewestPartsWithinItsLimits) {
    const TrackLimits l = limits("1200,800,500");
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const std::string song = mmlconv::testing::MeasureSong(seed).song(3, 5000);
        const SongCuts cuts(song, l);
        const std::vector<std::size_t> chosen = cuts.fewestParts();
        for (std::size_t i = 0; i + 1 < chosen.size(); ++i)
            EXPECT_FALSE(cuts.part(chosen[i], chosen[i + 1]).over()) << "part " << i + 1;
        EXPECT_EQ(fewestByEveryPair(cuts, l), chosen.size() - 1);
        EXPECT_GE(chosen.size() - 1, 10u);  // 5,000 characters in 500 need at least 10
        EXPECT_EQ(checkParts(song, cuts, chosen), "");
    }
}

// 10,000 generated songs with random limits (2,000 more with shortening):
// the parts play the song, each within its limits but where no cut helps.
void expectPartsPlayTheSongInTurn(std::uint64_t songs, bool shorten) {
    std::uint64_t failures = 0, parts = 0;
    std::string first;
    for (std::uint64_t seed = 1; seed <= songs; ++seed) {
        mmlconv::testing::RandomPicks picks(seed * 7919);
        const std::string song =
            mmlconv::testing::SongGenerator(seed, {.layout = seed % 2 == 0, .mostCommands = 40}).song();
        std::string list = std::to_string(picks.pick(6, 80));
        for (int more = picks.pick(0, 2); more > 0; --more) list += "," + std::to_string(picks.pick(6, 80));
        const SongCuts cuts(song, limits(list), {.shorten = shorten});
        const std::vector<std::size_t> chosen = cuts.fewestParts();
        parts += chosen.size() - 1;
        std::string trouble = checkParts(song, cuts, chosen, shorten);
        for (std::size_t i = 0; trouble.empty() && i + 1 < chosen.size(); ++i) {
            // A part over its limits is a stretch between neighbouring cuts.
            const Part part = cuts.part(chosen[i], chosen[i + 1]);
            const std::vector<std::uint64_t> lengths = measuredOnceConverted(part.text, shorten);
            for (std::size_t t = 0; t < lengths.size(); ++t) {
                if (lengths[t] != part.tracks[t].length) trouble = "a part's length is not as measured";
                if (lengths[t] > limits(list).of(t + 1) && chosen[i + 1] != chosen[i] + 1)
                    trouble = "part " + std::to_string(i + 1) + " is over its limits";
            }
        }
        if (trouble.empty()) continue;
        if (failures++ == 0)
            first = song + " (limits " + list + "): " + trouble + "\n" +
                    texts(mmlconv::music::split(song, limits(list), {.shorten = shorten}));
    }
    EXPECT_EQ(failures, 0u) << "the first:\n" << first;
    EXPECT_GT(parts, songs + songs / 2);
}

TEST(Split, PartsPlayTheSongInTurn) { expectPartsPlayTheSongInTurn(10000, false); }

TEST(Split, ShortenedPartsPlayTheSongInTurn) { expectPartsPlayTheSongInTurn(2000, true); }

}  // namespace

namespace {

// Game-ready songs, as an imported MIDI file is (the written dialect,
// shortened): split as they are written, read with the state unknown at
// every comma, the parts play the song in turn; each part's tracks are as
// long as the search counted; a part is over its limits only where it is a
// stretch between neighbouring cuts; and on songs of few cuts, the parts
// are as few as an exhaustive search finds.
TEST(Split, WrittenPartsPlayTheGameReadySongInTurn) {
    std::uint64_t failures = 0, parts = 0, exhaustive = 0;
    std::string first;
    for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
        mmlconv::testing::RandomPicks picks(seed * 104729);
        const std::string song = mmlconv::music::shortenText(mmlconv::convertText(
            mmlconv::testing::SongGenerator(seed, {.layout = seed % 2 == 0, .mostCommands = 30}).song()));
        std::string list = std::to_string(picks.pick(6, 60));
        for (int more = picks.pick(0, 2); more > 0; --more) list += "," + std::to_string(picks.pick(6, 60));
        const TrackLimits l = limits(list);
        const SongCuts cuts(song, l, {.written = true});
        const std::vector<std::size_t> chosen = cuts.fewestParts();
        parts += chosen.size() - 1;
        std::vector<Part> written;
        for (std::size_t i = 0; i + 1 < chosen.size(); ++i) written.push_back(cuts.part(chosen[i], chosen[i + 1]));
        std::string trouble;
        std::vector<std::string> played;
        for (std::size_t k = 0; k < written.size(); ++k) {
            const Part& part = written[k];
            const Fraction length = *mmlconv::music::subtract(part.end, part.start);
            for (Note note : mmlconv::music::read(part.text, Dialect::kWritten, AtComma::kUnknown).notes) {
                if (*mmlconv::music::add(note.start, note.length) > length) trouble = "a part plays past its end";
                note.start = *mmlconv::music::add(note.start, part.start);
                played.push_back(heard(note));
            }
            const std::vector<std::uint64_t> lengths = measured(part.text);
            if (lengths.size() != part.tracks.size()) trouble = "a part has other tracks";
            for (std::size_t t = 0; t < lengths.size() && t < part.tracks.size(); ++t) {
                if (lengths[t] != part.tracks[t].length || lengths[t] != cuts.length(chosen[k], chosen[k + 1], t + 1))
                    trouble = "part " + std::to_string(k + 1) + " track " + std::to_string(t + 1) + " is " +
                              std::to_string(lengths[t]) + " long, counted " +
                              std::to_string(cuts.length(chosen[k], chosen[k + 1], t + 1));
                if (lengths[t] > l.of(t + 1) && chosen[k + 1] != chosen[k] + 1)
                    trouble = "part " + std::to_string(k + 1) + " is over its limits";
            }
        }
        std::stable_sort(played.begin(), played.end(), [](const std::string& a, const std::string& b) {
            return std::stoull(a.substr(0, a.find(' '))) < std::stoull(b.substr(0, b.find(' ')));
        });
        std::vector<std::string> whole;
        for (const Note& note : mmlconv::music::read(song, Dialect::kWritten, AtComma::kUnknown).notes)
            whole.push_back(heard(note));
        if (played != whole) trouble = "the parts play other notes than the song";
        if (trouble.empty() && cuts.count() >= 4 && cuts.count() <= 14) {
            ++exhaustive;
            bool over = false;
            for (const Part& part : written) over = over || part.over();
            const std::optional<std::size_t> fewest = fewestByEveryChoice(cuts, l, false, true);
            if (over ? fewest.has_value() : fewest != chosen.size() - 1) trouble = "not the fewest parts";
        }
        if (trouble.empty()) continue;
        if (failures++ == 0) first = song + " (limits " + list + "): " + trouble + "\n" + texts(written);
    }
    EXPECT_EQ(failures, 0u) << "the first:\n" << first;
    EXPECT_GT(parts, 4500u);
    EXPECT_GT(exhaustive, 100u);
}

}  // namespace
