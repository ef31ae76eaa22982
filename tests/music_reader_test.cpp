// The music model's reader, which reads a command in one go and does only
// the work its listener hears of, tells exactly what the reader that takes
// one byte at a time and tells everything (reference/byte_reader.hpp) does:
// the same events, field for field, in the same order, on generated songs,
// words and bytes of every kind, fed whole or cut into chunks anywhere, with
// sources and without, in both dialects and both readings of a comma; and a
// listener that hears only some kinds of event hears those events of the
// full sequence and no others.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "music/music.hpp"
#include "reference/byte_reader.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"
#include "reference/word_generator.hpp"

namespace {

using namespace mmlconv::music;
using mmlconv::Source;
using mmlconv::testing::ByteReader;

std::string fraction(const Fraction& f) { return f.toString(); }

// A double written exactly.
std::string exactly(double value) {
    // A double in this form takes at most 24 characters, as in -0x1.fffffffffffffp+1023, so the
    // buffer holds it with room to spare.
    char text[64];
    // Hexadecimal digits give the value without rounding, so doubles that differ in their last
    // bit, and even 0 and -0, come out as different texts.
    std::snprintf(text, sizeof text, "%a", value);
    return text;
}

// Every event as one line, with each field, and its kind.
struct Recorder final : Listener {
    // The mask goes to the Listener base, from which a reader learns what to report. The default
    // hears everything, as the byte reader's recorder does in difference(), which then filters
    // those events for each narrower mask.
    explicit Recorder(unsigned hears = heard::kEverything) : Listener(hears) {}
    struct Event {
        // The heard:: bit under which add() filed the event; difference() tests it against a mask
        // to pick the events a narrower listener should get.
        unsigned kind;
        std::string text;
        // Kept apart from the text, since a listener that asks for notes without seconds must get
        // the same note with zeros here. Other events leave it empty.
        std::string seconds = "";  // a note's
    };
    std::vector<Event> events;

    void add(unsigned kind, std::string text) { events.push_back({kind, std::move(text)}); }
    void note(const Note& n) override {
        add(heard::kNotes, "note " + std::to_string(n.track) + " " + fraction(n.start) + " " + fraction(n.length) +
                               " " + std::to_string(n.pitch) + " " + std::to_string(n.volume) + " " +
                               std::to_string(n.at) + " " + std::to_string(n.size));
        // add() has just put this note at the back, so the seconds go to that event. The blank
        // before both numbers has to match the zeros that difference() puts in their place.
        events.back().seconds =
            std::string(" ").append(exactly(n.startSeconds)).append(" ").append(exactly(n.lengthSeconds));
    }
    void command(const Command& c) override {
        add(heard::kCommands, "command " + std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.at) + " " +
                                  std::to_string(c.size) + " " + std::to_string(c.value) + " " +
                                  std::to_string(c.written) + " " + std::to_string(c.dots) + " " +
                                  std::to_string(c.firstDot));
    }
    void problem(const Problem& p) override {
        add(heard::kProblems, "problem " + std::to_string(p.at) + " " + std::to_string(static_cast<int>(p.kind)) + " " +
                                  std::to_string(p.value));
    }
    void tempo(const TempoChange& t) override {
        add(heard::kTempos, "tempo " + std::to_string(t.track) + " " + fraction(t.time) + " " +
                                std::to_string(t.tempo) + " " + std::to_string(t.at));
    }
    // The seconds are part of the text here, unlike a note's: they are expected in full even by a
    // listener that hears its notes without seconds.
    void trackEnd(const TrackEnd& e) override {
        add(heard::kTrackEnds, "end " + std::to_string(e.track) + " " + fraction(e.length) + " " + exactly(e.seconds) +
                                   " " + std::to_string(e.exact));
    }
    void placed(const Placement& p) override {
        add(heard::kPlacements, "placed " + std::to_string(p.track) + " " + std::to_string(static_cast<int>(p.kind)) +
                                    " " + std::to_string(p.at) + " " + std::to_string(p.size) + " " +
                                    fraction(p.before) + " " + fraction(p.after) + " " + std::to_string(p.exact) + " " +
                                    std::to_string(p.octave) + " " + std::to_string(p.defaultLength) + " " +
                                    std::to_string(p.volume) + " " + std::to_string(p.tempo));
    }
};

// Bytes of every kind, the commands' letters, digits and marks most.
class ByteSoup : mmlconv::testing::RandomPicks {
public:
    explicit ByteSoup(std::uint64_t seed) : RandomPicks(seed) {}
    std::string text() {
        // Some pieces stand on either side of a limit: 96 and 97 for note numbers, 127 and 128 for
        // the wide volumes, 2^63 - 1 and 2^63 for length numbers. Others are parts of larger ones,
        // so that "MM", "L" and "@" also spell a song header when drawn one after another.
        static const char* const kPieces[] = {"a",
                                              "b",
                                              "c",
                                              "d",
                                              "e",
                                              "f",
                                              "g",
                                              "A",
                                              "C",
                                              "G",
                                              "r",
                                              "R",
                                              "o",
                                              "O",
                                              "l",
                                              "L",
                                              "v",
                                              "V",
                                              "t",
                                              "T",
                                              "n",
                                              "N",
                                              "<",
                                              ">",
                                              ",",
                                              ".",
                                              "..",
                                              "&",
                                              "+",
                                              "#",
                                              "-",
                                              "0",
                                              "1",
                                              "4",
                                              "8",
                                              "3",
                                              "9",
                                              "64",
                                              "128",
                                              "96",
                                              "97",
                                              "M",
                                              "MM",
                                              "MML@",
                                              "MML",
                                              "@",
                                              ";",
                                              " ",
                                              "\n",
                                              "\t",
                                              "\r\n",
                                              "\xff",
                                              "x",
                                              "99999999999999999999",
                                              "9223372036854775807",
                                              "9223372036854775808",
                                              "0000",
                                              "16",
                                              "15",
                                              "127"};
        std::string text;
        // About one text in four is short, from 0 to 6 pieces, which brings in the empty text; the
        // others have 1 to 60.
        const int pieces = pick(0, 3) == 0 ? pick(0, 6) : pick(1, 60);
        for (int i = 0; i < pieces; ++i) {
            if (pick(0, 40) == 0) {
                // A NUL cannot be one of the pieces: they are C strings, which end at their first
                // NUL, so it is appended as a character.
                text += '\0';
            } else {
                text += oneOf(kPieces);
            }
        }
        return text;
    }
};

// Long runs of plain notes and rests (read in one step where no one hears
// them one by one), and what may end one: a letter's accidental, digits,
// dots or tie, octave, length, volume and tempo commands, a comma, layout
// and ignored bytes within runs, lengths that are no power of two, and a
// time that no longer fits in ticks.
class RunSoup : mmlconv::testing::RandomPicks {
public:
    explicit RunSoup(std::uint64_t seed) : RandomPicks(seed) {}
    std::string text() {
        static const char* const kRuns[] = {"cdefgab", "c", "rr", "CDEFGAB", "crdr", "g", "a"};
        static const char* const kAmong[] = {" ", "\n", "R", "M", "MM", "@", ";", "x", "\xe9"};
        // What follows a run acts on its last letter or on the notes after it: after "crdr", "4"
        // gives the last rest a length, while "l3" sets the length for the run that comes next.
        // The number 4611686018427387904 is 2^62, which puts the track's time over a denominator
        // near the top of 64 bits.
        static const char* const kBetween[] = {"4",
                                               ".",
                                               "..",
                                               "&",
                                               "+",
                                               "#",
                                               "-",
                                               "8.",
                                               "o5",
                                               "O3",
                                               ">",
                                               "<",
                                               "v12",
                                               "V100",
                                               "l8",
                                               "L16",
                                               "l3",
                                               "l1",
                                               "t90",
                                               ",",
                                               "n60",
                                               "N3",
                                               "c&",
                                               "c4&",
                                               "&d",
                                               "l64",
                                               "l128",
                                               "c64.",
                                               "r1",
                                               "c4611686018427387904",
                                               "l4611686018427387904",
                                               "MML@",
                                               "o",
                                               "v",
                                               "l0"};
        std::string text;
        const int pieces = pick(1, 12);
        for (int i = 0; i < pieces; ++i) {
            // No runs at all may be drawn, so two pieces of kBetween can meet and read as one
            // command: "o" and then "4" is o4.
            const int runs = pick(0, 10);
            for (int k = 0; k < runs; ++k) {
                text += oneOf(kRuns);
                if (pick(0, 6) == 0) text += oneOf(kAmong);
            }
            text += oneOf(kBetween);
        }
        return text;
    }
};

struct Feeding {
    bool cut;      // into chunks of 1 to `most` bytes, else whole
    bool sourced;  // with sources that skip positions
    // Used only where `cut` is set. Chunks of up to 7 bytes cut commands often, while the 200 of
    // the last feeding in expectSameEvents() can leave long runs of notes in one chunk.
    int most = 7;
};

// Feeds one text to either kind of reader. Sources and cuts come from `seed` alone, so two readers
// given the same arguments see the same positions and the same chunks, which comparing their
// events depends on. The sources are drawn even when they are not passed on, which leaves the cuts
// the same with and without them.
template <typename AnyReader>
void feedTo(AnyReader& reader, const std::string& text, Feeding feeding, std::uint64_t seed) {
    mmlconv::testing::RandomPicks picks(seed);
    std::vector<Source> sources(text.size());
    std::uint64_t position = 0;
    for (auto& source : sources) {
        // A step of 0 gives two bytes the same position and a step above 1 leaves a gap: steps 2,
        // 0, 3 place three bytes at 2, 2 and 5. Positions never go back.
        position += static_cast<std::uint64_t>(picks.pick(0, 3));
        source = Source::at(position);
    }
    std::size_t from = 0;
    while (from < text.size()) {
        // At least one byte is taken each time, so the loop ends, and the last chunk is held to
        // what is left of the text.
        const std::size_t size =
            feeding.cut ? std::min<std::size_t>(text.size() - from, picks.pick(1, feeding.most)) : text.size() - from;
        // The sources move on with the text, so each byte keeps its own after a cut; a null
        // pointer feeds the bytes without sources.
        reader.feed(std::string_view(text).substr(from, size), feeding.sourced ? sources.data() + from : nullptr);
        from += size;
    }
    // Closes what the last chunk left open and makes the reader ready for the next text, on which
    // difference() relies when it feeds the same reader twice.
    reader.finish();
}

// Sets of kinds to listen for, which let the reader skip different parts of its work.
// kNotesWithoutSeconds is no kind of event but changes what a note carries, so it stands beside
// kNotes here, and no recorded event is filed under it.
constexpr unsigned kSomeHearings[] = {
    heard::kEverything,
    heard::kNotes,
    heard::kCommands | heard::kProblems | heard::kTrackEnds,
    heard::kCommands | heard::kProblems,
    heard::kPlacements | heard::kNotes | heard::kTrackEnds,
    heard::kTrackEnds,
    heard::kTempos | heard::kProblems,
    heard::kNotes | heard::kNotesWithoutSeconds,
    heard::kCommands | heard::kProblems | heard::kTrackEnds | heard::kNotes | heard::kNotesWithoutSeconds,
    heard::kCommands | heard::kNotes,
};

// Empty where the readers agree on `text`, else what differs first.
std::string difference(const std::string& text, Dialect dialect, AtComma atComma, Feeding feeding, std::uint64_t seed) {
    Recorder expected;
    {
        ByteReader reader(expected, dialect, atComma);
        // Read twice, as a reader is used again after each text.
        feedTo(reader, text, feeding, seed);
        feedTo(reader, text, feeding, seed + 1);
    }
    for (unsigned hears : kSomeHearings) {
        Recorder got(hears);
        Reader reader(got, dialect, atComma);
        // The same two seeds in the same order as for the byte reader: the events hold positions,
        // which come from the sources the seed draws.
        feedTo(reader, text, feeding, seed);
        feedTo(reader, text, feeding, seed + 1);
        // Filtering keeps the order of the full sequence, so a listener of few kinds must also get
        // its events in that order.
        std::vector<Recorder::Event> wanted;
        for (const auto& event : expected.events)
            if ((event.kind & hears) != 0) wanted.push_back(event);
        // Without seconds, a note's are 0.
        const bool seconds = (hears & heard::kNotesWithoutSeconds) == 0;
        // What exactly() gives for 0, twice, with the blanks that note() puts before each.
        const std::string none = " 0x0p+0 0x0p+0";
        // Runs to the end of the longer list, so an event too few or too many shows up against
        // "(none)".
        for (std::size_t i = 0; i < std::max(wanted.size(), got.events.size()); ++i) {
            const std::string want =
                i < wanted.size()
                    ? wanted[i].text + (seconds || wanted[i].kind != heard::kNotes ? wanted[i].seconds : none)
                    : "(none)";
            const std::string have = i < got.events.size() ? got.events[i].text + got.events[i].seconds : "(none)";
            if (want != have)
                return "hearing " + std::to_string(hears) + ", event " + std::to_string(i + 1) + ": expected " + want +
                       ", got " + have;
        }
    }
    return "";
}

template <typename Make>
void expectSameEvents(const char* what, std::uint64_t texts, Make make) {
    std::uint64_t failures = 0;
    std::string shortest, shortestDifference;
    for (std::uint64_t seed = 1; seed <= texts; ++seed) {
        const std::string text = make(seed);
        for (Dialect dialect : {Dialect::kAccepted, Dialect::kWritten}) {
            for (AtComma atComma : {AtComma::kReset, AtComma::kUnknown}) {
                // With both dialects and both readings of a comma this makes 2 * 2 * 4 = 16
                // readings of each text, and `failures` counts readings, not texts.
                for (Feeding feeding :
                     {Feeding{false, false}, Feeding{true, false}, Feeding{true, true}, Feeding{true, true, 200}}) {
                    const std::string found = difference(text, dialect, atComma, feeding, seed);
                    if (found.empty()) continue;
                    ++failures;
                    if (shortest.empty() || text.size() < shortest.size()) {
                        shortest = text;
                        shortestDifference = found;
                    }
                }
            }
        }
    }
    EXPECT_EQ(failures, 0u) << what << ": " << failures << " readings differ. The shortest text:\n"
                            << shortest << "\n"
                            << shortestDifference;
}

TEST(MusicReader, TellsWhatTheByteReaderTellsOfGeneratedSongs) {
    // Even seeds give songs with layout and odd ones without, 500 of each.
    expectSameEvents("songs", 1000, [](std::uint64_t seed) {
        return mmlconv::testing::SongGenerator(seed, {.layout = seed % 2 == 0}).song();
    });
}

TEST(MusicReader, TellsWhatTheByteReaderTellsOfGeneratedWords) {
    expectSameEvents("words", 2000, [](std::uint64_t seed) { return mmlconv::testing::WordGenerator(seed).word(); });
}

TEST(MusicReader, TellsWhatTheByteReaderTellsOfBytesOfEveryKind) {
    expectSameEvents("bytes", 3000, [](std::uint64_t seed) { return ByteSoup(seed).text(); });
}

TEST(MusicReader, TellsWhatTheByteReaderTellsOfRunsOfPlainNotes) {
    expectSameEvents("runs", 400, [](std::uint64_t seed) { return RunSoup(seed).text(); });
}

}  // namespace
