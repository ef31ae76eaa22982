// Shortening (music/shortener.hpp): the shortest text that plays a converted
// song's notes, read with the state unknown at each comma.
#include "music/shortener.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "music/music.hpp"
#include "pipeline/converter.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"
#include "text/tracks.hpp"

namespace {

using mmlconv::music::AtComma;
using mmlconv::music::Dialect;
using mmlconv::music::Note;
using mmlconv::music::shortenText;

struct Collect final : mmlconv::Sink {
    std::string text;
    void feed(mmlconv::Chunk chunk) override { text += chunk.bytes; }
};

// What a listener hears of a song, read with the state unknown at each
// comma: every note, and where every track ends.
std::string heard(std::string_view text) {
    const mmlconv::music::Song song = mmlconv::music::read(text, Dialect::kWritten, AtComma::kUnknown);
    std::string all;
    for (const Note& note : song.notes) all += mmlconv::music::formatNote(note) + "; ";
    for (const auto& end : song.tracks) all += "end " + end.length.toString() + (end.exact ? "; " : " (stopped); ");
    return all;
}

std::vector<std::uint64_t> trackLengths(std::string_view text) {
    std::vector<std::uint64_t> lengths;
    mmlconv::TrackMeter meter([&](const mmlconv::Track& track) { lengths.push_back(track.length); });
    meter.feed(mmlconv::Chunk{text});
    meter.finishSong();
    return lengths;
}

// Songs as the converter writes them, shortened.
TEST(Shortener, RewritesWhatIsInForce) {
    const struct {
        const char* song;
        const char* shortened;
        const char* trap;
    } cases[] = {
        {"n55 n57 n59", "G A B", "octaves in force: three letters and their blanks"},
        {"c,L4O4V100l8o5V120c", "c,o5V120c8", "each state set once, after the comma, before the note"},
        {"c,d", "c,O4V100d4", "a track after a comma sets what its first note needs"},
        {"r1r1r1r1r16", "r16l1rrrr", "a run of rests: the fewest characters, never dotted"},
        {"c4&c4&c4", "c2.", "tied notes of one pitch: one dotted note"},
        {"c4&c8&d", "c.d", "a dotted note where nothing is tied after it"},
        {"c4&c8&c", "c&c.", "no dot before a tie"},
        {"o4c&>c", "cb+", "an accidental instead of two octave commands"},
        {"c4& c4", "c& c", "a tie across a blank stays two tied notes"},
        {"r4r4 r4", "r2 r", "rests merge up to the blank, not across it"},
        {"c&r", "cr", "a tie before a rest ties nothing"},
        {"c&d", "cd", "nor one before another pitch"},
        {"c4&@3c4", "c&@3c", "an instrument stays between the notes around it"},
        {"t60c4&t90c4", "t60c&t90c", "so does a tempo"},
        {"V16c", "V306c", "a volume above the wide scale stays"},
        {"c3d", "c3d", "a length the game cannot play stays"},
        {"l3c d", "l3c d", "with the default length it needs"},
        {"o9>c", "o9>c", "an octave out of range stays, with the octave it needs"},
        {"c4.5d", "c4.5d", "a byte that would join a rewritten command keeps the command"},
        {"MML@c;", "MML@c;", "the header"},
        {"o5 l8 c", "b+8", "a run of dropped commands takes its blanks with it"},
        {"c\n  o5 d\r\no4e", "c\n  >d\r\n<e", "line ends and indents stay"},
        {"c1&c1&c1&c1&c1&c16", "c16&l1c&c&c&c&c", "whole notes at a default length of 1"},
        {"c o4 d,", "c d,", "the blank after a dropped command goes"},
    };
    for (const auto& c : cases) {
        const std::string converted = mmlconv::convertText(c.song);
        EXPECT_EQ(shortenText(converted), c.shortened) << c.trap << ": " << c.song << " converts to " << converted;
    }
}

// Every chunk cut gives the same text, and the output streams.
TEST(Shortener, EveryCutGivesTheSameText) {
    const std::string converted = mmlconv::convertText(
        "V12 o5 l8 c4.&d e g r4. n72 g a4 b > c4,\nV8 o4 c e g r8. g16\n"
        "   c2. e4,\nV6 o3 l2 c g f c");
    const std::string whole = shortenText(converted);
    for (std::size_t size = 1; size <= 7; ++size) {
        Collect collect;
        mmlconv::music::Shortener shortener(collect);
        for (std::size_t at = 0; at < converted.size(); at += size)
            shortener.feed(mmlconv::Chunk{std::string_view(converted).substr(at, size)});
        shortener.finish();
        EXPECT_EQ(collect.text, whole) << "in chunks of " << size;
        EXPECT_EQ(shortener.refusals(), std::vector<std::uint64_t>{});
    }
}

// Each stretch is checked against the notes heard in the whole conversion;
// where those cannot be compared in place (a tie runs across a stretch cut
// after thousands of steps, a time too fine to keep), the stretch is
// checked against the conversion's own text of it: still shortened, never
// refused.
TEST(Shortener, ChecksEveryStretchEvenWhereTheSongCannotTellIt) {
    std::string longTie;
    for (int i = 0; i < 5000; ++i) longTie += "c8& ";
    longTie += "c8";
    const struct {
        std::string song;
        const char* trap;
    } cases[] = {
        {longTie, "a tie across the cut of a stretch of thousands of steps"},
        {"d," + longTie, "the same in a track after a comma"},
        {"c9223372036854775807 c9223372036854775806 d e r4 f", "a time too fine to keep stops the timing"},
        {"e,c9223372036854775807c9223372036854775806 d8 e4 r4 f", "the same in a track after a comma"},
    };
    for (const auto& c : cases) {
        const std::string converted = mmlconv::convertText(c.song);
        Collect collect;
        mmlconv::music::Shortener shortener(collect);
        shortener.feed(mmlconv::Chunk{converted});
        shortener.finish();
        EXPECT_EQ(shortener.refusals(), std::vector<std::uint64_t>{}) << c.trap;
        EXPECT_EQ(heard(collect.text), heard(converted)) << c.trap;
        EXPECT_LE(collect.text.size(), converted.size()) << c.trap;
    }
    // The long tie is written without its lengths: a quarter shorter.
    EXPECT_EQ(shortenText(mmlconv::convertText(longTie)).size(), 15003u);
}

// A track whose paths never meet is written whole every few thousand
// steps. Where such a cut falls after a note and a blank at the end of a
// chunk, the note is written, and the next note or rest must not go back
// to it (it once read before the start of what was held).
TEST(Shortener, WritesALongTrackCutAfterANoteAtTheEndOfAChunk) {
    for (const std::string unit : {"r8 c+8 ", "c8 r8 ", "d16 e16 "}) {
        std::string converted = "c,o4 v100 ";
        std::vector<std::size_t> ends;
        for (int i = 0; i < 6000; ++i) {
            converted += unit;
            ends.push_back(converted.size());
        }
        Collect collect;
        mmlconv::music::Shortener shortener(collect);
        std::size_t from = 0;
        for (const std::size_t end : ends) {
            shortener.feed(mmlconv::Chunk{std::string_view(converted).substr(from, end - from)});
            from = end;
        }
        shortener.finish();
        EXPECT_EQ(shortener.refusals(), std::vector<std::uint64_t>{}) << unit;
        EXPECT_EQ(heard(collect.text), heard(converted)) << unit;
        EXPECT_LE(collect.text.size(), converted.size()) << unit;
    }
}

// A generated song with tempo and instrument commands among its blanks.
std::string generatedSong(std::uint64_t seed) {
    std::string song = mmlconv::testing::SongGenerator(seed, {.layout = true}).song();
    mmlconv::testing::RandomPicks picks(seed);
    std::string with;
    for (char c : song) {
        with += c;
        if (c == ' ' && picks.pick(0, 5) == 0) with += picks.pick(0, 1) ? "t90 " : "@3 ";
    }
    return with;
}

// The proof: shortened songs play the conversion's notes, no track is
// longer, and shortening again changes nothing.
TEST(ShortenerProperty, PlaysTheSameNeverLongerAndSettled) {
    constexpr std::uint64_t kSongs = 100000;
    std::uint64_t failures = 0;
    std::string shortest;
    std::string why;
    for (std::uint64_t seed = 1; seed <= kSongs; ++seed) {
        const std::string song = generatedSong(seed);
        const std::string converted = mmlconv::convertText(song);
        Collect collect;
        mmlconv::music::Shortener shortener(collect);
        shortener.feed(mmlconv::Chunk{converted});
        shortener.finish();
        const std::string& shortened = collect.text;
        std::string fault;
        if (!shortener.refusals().empty()) fault = "a stretch was refused";
        if (heard(shortened) != heard(converted))
            fault = "plays differently: " + heard(shortened) + " for " + heard(converted);
        const auto before = trackLengths(converted), after = trackLengths(shortened);
        if (before.size() != after.size()) fault = "a track lost";
        for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
            if (after[i] > before[i]) fault = "track " + std::to_string(i + 1) + " is longer";
        if (shortenText(shortened) != shortened) fault = "shortening again gives " + shortenText(shortened);
        if (fault.empty()) continue;
        ++failures;
        if (shortest.empty() || song.size() < shortest.size()) {
            shortest = song;
            why = fault;
        }
    }
    EXPECT_EQ(failures, 0u) << failures << " of " << kSongs << " songs fail. The shortest:\n"
                            << shortest << "\nconverted:\n"
                            << mmlconv::convertText(shortest) << "\nshortened:\n"
                            << shortenText(mmlconv::convertText(shortest)) << "\n"
                            << why;
}

// Any bytes at all, converted: the notes stay, no track grows, shortening
// again changes nothing, and no stretch is refused (the check before each
// stretch is written reads it from the state it starts in, so a stray digit
// a stretch starts with must stay stray there too).
TEST(ShortenerProperty, AnyBytesPlayTheSame) {
    const std::string alphabet = "cdefgabrCDEFGABoOlLvVtTnN<>+-#&.,0123456789 \n@;M1248";
    mmlconv::testing::RandomPicks picks(34);
    std::uint64_t failures = 0;
    std::string first;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = picks.pick(0, 40); n > 0; --n)
            text += alphabet[static_cast<std::size_t>(picks.pick(0, static_cast<int>(alphabet.size()) - 1))];
        const std::string converted = mmlconv::convertText(text);
        Collect collect;
        mmlconv::music::Shortener shortener(collect);
        shortener.feed(mmlconv::Chunk{converted});
        shortener.finish();
        bool fails = !shortener.refusals().empty() || heard(collect.text) != heard(converted) ||
                     shortenText(collect.text) != collect.text;
        const auto before = trackLengths(converted), after = trackLengths(collect.text);
        fails = fails || before.size() != after.size();
        for (std::size_t t = 0; t < std::min(before.size(), after.size()); ++t) fails = fails || after[t] > before[t];
        if (!fails) continue;
        if (failures++ == 0) first = text;
    }
    EXPECT_EQ(failures, 0u) << "the first: [" << first << "] converts to [" << mmlconv::convertText(first)
                            << "], shortened [" << shortenText(mmlconv::convertText(first)) << "]";
}

// The exhaustive comparison. A breadth-first search over every text of the
// written dialect's commands, shortest first, finds the fewest characters
// that play a track's notes and end it where it ends, from the state the
// track starts in; the shortener must never write more. The search knows
// nothing of the shortener: it tries every note (letter, accidental, length
// or none, dots where no tie follows, tie or none), rest, octave (o, >, <),
// default length and volume, and prunes a text as soon as what it has
// played leaves the track's notes.
class ShortestSearch {
public:
    struct Target {
        std::int64_t start, length;  // in 512ths of a whole note
        int pitch, volume;
    };

    ShortestSearch(std::vector<Target> notes, std::int64_t end, bool known) : notes_(std::move(notes)), end_(end) {
        for (const Target& t : notes_)
            if (std::find(volumes_.begin(), volumes_.end(), t.volume) == volumes_.end()) volumes_.push_back(t.volume);
        start_ = known ? Text{4, 2, 100, 0, 0, false} : Text{kNone, kNone, -1, 0, 0, false};
    }

    // The fewest characters, or -1 where none within `most`.
    int shortest(int most) {
        std::vector<std::vector<Text>> byCost(static_cast<std::size_t>(most) + 1);
        std::unordered_set<std::uint64_t> seen;
        byCost[0].push_back(start_);
        for (int cost = 0; cost <= most; ++cost) {
            for (std::size_t i = 0; i < byCost[static_cast<std::size_t>(cost)].size(); ++i) {
                const Text text = byCost[static_cast<std::size_t>(cost)][i];
                if (!seen.insert(text.key()).second) continue;
                if (done(text)) return cost;
                expand(text, [&](const Text& next, int size) {
                    if (cost + size <= most) byCost[static_cast<std::size_t>(cost + size)].push_back(next);
                });
            }
        }
        return -1;
    }

private:
    static constexpr int kNone = 10;
    static constexpr std::int64_t kLengths[] = {1, 2, 4, 8, 16, 32, 64};

    // What a text has played: its state, its time, and the notes it has
    // played so far (the first `played`, the next perhaps under way).
    struct Text {
        int octave, length, volume;  // length: an index of kLengths, or kNone
        std::int64_t time;
        int played;
        bool sounding;
        std::uint64_t key() const {
            return static_cast<std::uint64_t>(octave) | static_cast<std::uint64_t>(length) << 4 |
                   static_cast<std::uint64_t>(volume + 1) << 8 | static_cast<std::uint64_t>(time) << 16 |
                   static_cast<std::uint64_t>(played) << 48 | static_cast<std::uint64_t>(sounding) << 56;
        }
    };

    bool done(const Text& text) const {
        Text end = text;
        return release(end) && end.played == static_cast<int>(notes_.size()) && end.time == end_;
    }
    // The sounding note ends at the text's time: it must be the target's.
    bool release(Text& text) const {
        if (!text.sounding) return true;
        const Target& t = notes_[static_cast<std::size_t>(text.played)];
        if (text.time - t.start != t.length) return false;
        text.sounding = false;
        ++text.played;
        return true;
    }
    bool fits(const Text& text) const {
        const std::size_t next = static_cast<std::size_t>(text.played);
        if (text.sounding) return text.time <= notes_[next].start + notes_[next].length;
        return text.time <= (next < notes_.size() ? notes_[next].start : end_);
    }

    template <typename Add>
    void expand(const Text& text, Add add) const {
        static const int kSemitones[] = {0, 2, 4, 5, 7, 9, 11};
        for (int l = 0; l < 7; ++l)
            for (int accidental = -1; accidental <= 1; ++accidental) {
                if (text.octave == kNone) break;
                const int pitch = 12 * text.octave + kSemitones[l] + accidental;
                const int letterSize = accidental == 0 ? 1 : 2;
                for (int n = -1; n < 7; ++n) {
                    if (n < 0 && text.length == kNone) continue;
                    const std::int64_t number = kLengths[n < 0 ? text.length : n];
                    const int numberSize = n < 0 ? 0 : (number >= 10 ? 2 : 1);
                    for (int dots = 0; dots <= 3; ++dots)
                        for (int tie = 0; tie <= 1; ++tie) {
                            if (tie && dots) continue;
                            const std::int64_t plain = 512 / number;
                            const std::int64_t units = 2 * plain - (plain >> dots);
                            Text next = text;
                            if (!note(next, pitch, units, tie != 0)) continue;
                            add(next, letterSize + numberSize + dots + tie);
                        }
                }
            }
        for (int n = -1; n < 7; ++n) {
            if (n < 0 && text.length == kNone) continue;
            const std::int64_t number = kLengths[n < 0 ? text.length : n];
            Text next = text;
            if (!release(next)) continue;
            next.time += 512 / number;
            if (fits(next)) add(next, 1 + (n < 0 ? 0 : (number >= 10 ? 2 : 1)));
        }
        for (int octave = 0; octave <= 9; ++octave) {
            Text next = text;
            next.octave = octave;
            add(next, 2);
        }
        if (text.octave != kNone) {
            for (int step : {-1, 1}) {
                Text next = text;
                next.octave += step;
                if (next.octave >= 0 && next.octave <= 9) add(next, 1);
            }
        }
        for (int n = 0; n < 7; ++n) {
            Text next = text;
            next.length = n;
            add(next, kLengths[n] >= 10 ? 3 : 2);
        }
        for (int volume : volumes_) {
            Text next = text;
            next.volume = volume;
            add(next, 1 + static_cast<int>(std::to_string(volume).size()));
        }
    }

    // A note of `pitch` and `units`: it joins the sounding note (tied, same
    // pitch) or starts the next target note, which it must be.
    bool note(Text& text, int pitch, std::int64_t units, bool tie) const {
        const std::size_t next = static_cast<std::size_t>(text.played);
        // A sounding note is one a tie holds open.
        if (!(text.sounding && notes_[next].pitch == pitch)) {
            if (!release(text)) return false;
            const std::size_t now = static_cast<std::size_t>(text.played);
            if (now >= notes_.size()) return false;
            const Target& t = notes_[now];
            if (t.start != text.time || t.pitch != pitch || t.volume != text.volume) return false;
            text.sounding = true;
        }
        text.time += units;
        if (!fits(text)) return false;
        if (!tie) return release(text);
        return true;
    }

    std::vector<Target> notes_;
    std::int64_t end_;
    std::vector<int> volumes_;
    Text start_{};
};

std::int64_t unitsOf(mmlconv::music::Fraction f) {
    return static_cast<std::int64_t>(f.numerator * 512 / f.denominator);
}

// A short track: up to four notes and rests, with octaves, lengths, volumes
// and ties among them.
std::string shortTrack(mmlconv::testing::RandomPicks& picks) {
    static const char* const kNotes[] = {"c", "d", "e", "b", "c+", "f", "a-"};
    static const char* const kLengths[] = {"", "1", "2", "4", "8", "16", "2.", "4.", "8."};
    static const char* const kSettings[] = {"", "", "", ">", "<", "o3", "o5", "l8", "l2", "l1", "v10", "v13"};
    std::string track;
    for (int i = picks.pick(1, 4); i > 0; --i) {
        track += picks.oneOf(kSettings);
        track += picks.pick(0, 4) == 0 ? "r" : picks.oneOf(kNotes);
        track += picks.oneOf(kLengths);
        if (track.back() != 'r' && picks.pick(0, 3) == 0) track += '&';
    }
    return track;
}

TEST(ShortenerSearch, NothingShorterPlaysTheSame) {
    mmlconv::testing::RandomPicks picks(33);
    int compared = 0;
    for (int song = 0; song < 300; ++song) {
        const std::string input = shortTrack(picks) + (picks.pick(0, 1) ? "," + shortTrack(picks) : "");
        const std::string converted = mmlconv::convertText(input);
        const std::string shortened = shortenText(converted);
        const mmlconv::music::Song played = mmlconv::music::read(converted, Dialect::kWritten, AtComma::kUnknown);
        std::vector<std::string> tracks(1);
        for (char c : shortened) {
            if (c == ',') {
                tracks.emplace_back();
            } else {
                tracks.back() += c;
            }
        }
        ASSERT_EQ(tracks.size(), played.tracks.size()) << input;
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            std::vector<ShortestSearch::Target> notes;
            for (const Note& note : played.notes)
                if (note.track == t + 1)
                    notes.push_back({unitsOf(note.start), unitsOf(note.length), note.pitch, note.volume});
            ShortestSearch search(notes, unitsOf(played.tracks[t].length), t == 0);
            const int mine = static_cast<int>(tracks[t].size());
            const int found = search.shortest(mine);
            EXPECT_EQ(found, mine) << "track " << t + 1 << " of " << input << ": shortened to " << tracks[t]
                                   << ", the search finds " << found << " characters";
            ++compared;
        }
    }
    EXPECT_GT(compared, 300);
}

}  // namespace
