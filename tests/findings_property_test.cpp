// Properties of the findings over many generated songs.
//
// The converted-already guard: on two disjoint sets it must be exact.
// (A) Songs of the well-formed grammar (reference/song_generator.hpp: small-
//     scale volumes only), some ending in a comma or holding empty tracks,
//     with and without layout: none looks converted.
// (B) The conversion of every song of A that a second conversion would
//     change: every one looks converted.
// The scan of the input reads its bytes in runs, so where a text is cut into
// pieces must change nothing it finds.
//
// A finding for every note that changes: over songs of a broad grammar,
// malformed commands among them (reference/word_generator.hpp), wherever the
// notes of a song (the accepted dialect) and of its conversion (the written
// dialect) differ, a finding stands in that track after the last note before
// them that is the same, at the first changed note or among its commands,
// before the next note. Notes are compared in order within each track; two
// are the same where they sound alike and come of the same command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "cases.hpp"
#include "findings/findings.hpp"
#include "findings/input_scan.hpp"
#include "music/music.hpp"
#include "pipeline/converter.hpp"
#include "pipeline/songs.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"
#include "reference/word_generator.hpp"
#include "sanitizers.hpp"
#include "song/checked_conversion.hpp"
#include "text/places.hpp"

namespace {

using mmlconv::findings::InputScan;

constexpr std::uint64_t kSongs = 100000;

bool looksConverted(const std::string& text) {
    struct Ignored final : mmlconv::findings::Reports {
        void report(mmlconv::findings::Kind, std::uint64_t, mmlconv::TextPlace, std::string) override {}
        mmlconv::TextPlace place(std::uint64_t) const override { return {}; }
    } ignored;
    InputScan scan;
    scan.feed(text, ignored);
    scan.finish(ignored);
    return scan.convertedAlready();
}

// A song of set A: sometimes with an empty track or a comma at its end.
std::string wellFormedSong(std::uint64_t seed) {
    const bool layout = seed % 2 == 0;
    std::string song = mmlconv::testing::SongGenerator(seed, {.layout = layout}).song();
    switch (seed % 7) {
        case 0:
            song += ',';
            break;
        case 1:
            song += ",,";
            break;
        case 2:
            song = "," + song;
            break;
        case 3:
            if (const std::size_t comma = song.find(','); comma != std::string::npos) song.insert(comma, ",");
            break;
        default:
            break;
    }
    return song;
}

TEST(ConvertedAlready, IsExactOnSongsAndTheirConversions) {
    std::uint64_t falseAlarms = 0, misses = 0, converted = 0;
    std::string firstFalseAlarm, firstMiss;
    for (std::uint64_t seed = 1; seed <= kSongs; ++seed) {
        const std::string song = wellFormedSong(seed);
        if (looksConverted(song)) {
            if (falseAlarms++ == 0) firstFalseAlarm = song;
        }
        const std::string once = mmlconv::convertText(song, mmlconv::TextUnit::kSong);
        if (mmlconv::convertText(once, mmlconv::TextUnit::kSong) == once) continue;
        ++converted;
        if (!looksConverted(once)) {
            if (misses++ == 0) firstMiss = once;
        }
    }
    EXPECT_EQ(falseAlarms, 0u) << "of " << kSongs << " songs; the first: " << firstFalseAlarm;
    EXPECT_EQ(misses, 0u) << "of " << converted << " conversions; the first: " << firstMiss;
    // Most conversions change again: the set B is not empty by accident.
    EXPECT_GT(converted, kSongs / 2);
}

TEST(ConvertedAlready, TellsByTheDefaultsTheVolumesAndWhatIsLeftToRewrite) {
    struct Case {
        const char* text;
        bool converted;
        const char* trap;
    };
    const Case cases[] = {
        {"c,L4O4V100d", true, "the written defaults after the comma"},
        {"V80 o5 c4&c8&d r8r16", true, "one track: its wide volume a conversion rewrites"},
        {"V800c", false, "V800 is no volume a conversion writes"},
        {"V16c,L4O4V100d", false, "nor V16: the small scale's loudest is 15"},
        {"V80c,L4O4V100d V120 V0 V100 V3", false, "a volume of 3 left on the small scale"},
        {"V80c,L4O4V100d V120 V0 V100 V30", true, "every volume as a conversion writes it"},
        {"V80c d, O4V60e4", true, "shortened: no defaults after the comma, but volumes a conversion rewrites"},
        {"c,O4V100d4", false, "shortened with nothing a second conversion would break"},
        {"V80c,d", true, "wide volumes with a comma lacking defaults: converting again would break them"},
        {"c,", false, "a comma at the end has no defaults after it"},
        {"c4,", false, "nor here"},
        {"c,L4", false, "defaults cut short by the end"},
        {"c,L4O4V100d,", false, "the last comma has none"},
        {"n60c,L4O4V100d", false, "a note number left to rewrite"},
        {"r8.c,L4O4V100d", false, "a dotted rest left to rewrite"},
        {"c4.&d,L4O4V100d", false, "a dotted tie left to rewrite"},
        {"r3.c,L4O4V100d", true, "a dotted rest the rules do not know stays in a conversion too"},
        {"V8c", false, "a small-scale volume"},
        {"V100c", false, "converting it changes nothing: nothing to tell by"},
        {"V120V0c", false, "nor here"},
        {"V1000c", false, "four digits from 100: passed as they stand"},
        {"v0c,L4O4V100d", true, "v0 passes as it stands"},
        {"v30c,L4O4V100d", false, "but a conversion writes no lower-case v30"},
        {"V05c,L4O4V100d", true, "a leading zero: the rules leave it, so a conversion may hold it"},
        {"cde", false, "nothing a conversion changes"},
        {"", false, "an empty text"},
    };
    for (const Case& c : cases) EXPECT_EQ(looksConverted(c.text), c.converted) << c.trap << ": " << c.text;
}

// What a scan finds, and whether the text looks converted, where the text
// is fed in pieces that end at `cuts` (increasing).
struct Scanned {
    std::vector<std::tuple<mmlconv::findings::Kind, std::uint64_t, std::uint64_t, std::uint64_t, std::string>> found;
    bool converted = false;
    bool operator==(const Scanned&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Scanned& scanned) {
        for (const auto& [kind, position, line, column, message] : scanned.found)
            out << "\n  " << line << ":" << column << " (" << position << ") " << mmlconv::findings::nameOf(kind)
                << ": " << message;
        return out << "\n  " << (scanned.converted ? "looks converted" : "does not look converted");
    }
};

Scanned scanInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
    struct Kept final : mmlconv::findings::Reports {
        Scanned& scanned;
        mmlconv::Lines lines;
        explicit Kept(Scanned& s) : scanned(s) {}
        void report(mmlconv::findings::Kind kind, std::uint64_t position, mmlconv::TextPlace place,
                    std::string message) override {
            scanned.found.emplace_back(kind, position, place.line, place.column, std::move(message));
        }
        mmlconv::TextPlace place(std::uint64_t position) const override { return lines.at(position); }
    };
    Scanned scanned;
    Kept kept(scanned);
    kept.lines.feed(text);
    InputScan scan;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        scan.feed(std::string_view(text).substr(from, cut - from), kept);
        from = cut;
    }
    scan.feed(std::string_view(text).substr(from), kept);
    scan.finish(kept);
    scanned.converted = scan.convertedAlready();
    return scanned;
}

// Texts of every construct the scan reads, with layout inside and between
// them: words of the tokens that interact, joined by layout, and songs that
// look converted.
std::string scannedText(std::uint64_t seed) {
    mmlconv::testing::RandomPicks picks(seed);
    if (seed % 3 == 0) {
        return mmlconv::convertText(mmlconv::testing::SongGenerator(seed, {.layout = true}).song(),
                                    mmlconv::TextUnit::kSong);
    }
    static const char* const kLayout[] = {" ", "\t", "\n", "\r\n", " \n\t", "\f"};
    mmlconv::testing::WordGenerator words(seed);
    std::string text;
    for (int i = picks.pick(1, 12); i > 0; --i) {
        text += words.word();
        text += picks.oneOf(kLayout);
    }
    return text;
}

TEST(InputScan, FindsTheSameWhereverTheTextIsCut) {
    std::map<mmlconv::findings::Kind, std::uint64_t> found;
    std::uint64_t converted = 0;
    for (std::uint64_t seed = 1; seed <= 20000; ++seed) {
        const std::string text = scannedText(seed);
        const Scanned whole = scanInPieces(text, {});
        for (const auto& finding : whole.found) ++found[std::get<0>(finding)];
        converted += whole.converted ? 1 : 0;
        // Cut at every byte, and at a few places picked at random.
        std::vector<std::size_t> everyByte, some;
        for (std::size_t i = 1; i < text.size(); ++i) everyByte.push_back(i);
        mmlconv::testing::RandomPicks picks(seed);
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (picks.pick(0, 7) == 0) some.push_back(i);
        }
        ASSERT_EQ(scanInPieces(text, everyByte), whole) << "cut at every byte: " << text;
        ASSERT_EQ(scanInPieces(text, some), whole) << "cut here and there: " << text;
    }
    // The texts hold all that the scan finds, and texts that look converted.
    using mmlconv::findings::Kind;
    for (Kind kind : {Kind::kNoteNumberLeft, Kind::kDotsAfterNoteNumber, Kind::kSplitByLayout})
        EXPECT_GT(found[kind], 500u) << mmlconv::findings::nameOf(kind);
    EXPECT_GT(converted, 500u);
}

// The notes of each song of a text, track by track, and where each track
// starts in the text: the song as written (accepted) or its conversion
// (written), the conversion's notes placed at the bytes they come from.
struct SongNotes {
    std::vector<std::vector<mmlconv::music::Note>> tracks;
    std::vector<std::uint64_t> trackStarts;
    std::uint64_t end = UINT64_MAX;
};

struct NoteSorter final : mmlconv::music::Listener {
    std::vector<SongNotes>* songs = nullptr;
    void note(const mmlconv::music::Note& note) override {
        auto& tracks = songs->back().tracks;
        if (tracks.size() < note.track) tracks.resize(note.track);
        tracks[note.track - 1].push_back(note);
    }
};

std::vector<SongNotes> inputNotes(const std::string& text) {
    std::vector<SongNotes> songs;
    NoteSorter sorter;
    sorter.songs = &songs;
    mmlconv::music::Reader reader(sorter, mmlconv::music::Dialect::kAccepted);
    struct Handler {
        std::vector<SongNotes>& songs;
        mmlconv::music::Reader& reader;
        std::uint64_t position = 0;
        void startSong() { songs.push_back({{}, {position}}); }
        void feedSong(std::string_view bytes) {
            std::vector<mmlconv::Source> sources;
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                sources.push_back(mmlconv::Source::at(position + i));
                if (bytes[i] == ',') songs.back().trackStarts.push_back(position + i + 1);
            }
            reader.feed(bytes, sources.data());
            position += bytes.size();
        }
        void outside(std::string_view bytes) { position += bytes.size(); }
        void finishSong(bool) {
            reader.finish();
            songs.back().end = position;
        }
    } handler{songs, reader};
    mmlconv::SongSplitter splitter;
    splitter.feed(text, handler);
    splitter.finish(handler);
    return songs;
}

std::vector<SongNotes> outputNotes(const std::string& text) {
    std::vector<SongNotes> songs;
    struct Output final : mmlconv::Sink {
        std::vector<SongNotes>& songs;
        NoteSorter sorter;
        mmlconv::music::Reader reader{sorter, mmlconv::music::Dialect::kWritten};
        bool open = false;
        explicit Output(std::vector<SongNotes>& s) : songs(s) { sorter.songs = &songs; }
        void feed(mmlconv::Chunk chunk) override {
            if (!open) songs.push_back({});
            open = true;
            reader.feed(chunk.bytes, chunk.sources);
        }
        void outside(mmlconv::Chunk) override {}
        void finish() override {
            if (!open) songs.push_back({});
            reader.finish();
            open = false;
        }
    } output(songs);
    mmlconv::TextConverter converter(output, mmlconv::TextUnit::kSong, true);
    converter.feed(text);
    converter.finish();
    return songs;
}

// The same note: it sounds alike and comes of the same command (so that a
// note left out before it does not pair two notes that only sound alike).
bool alike(const mmlconv::music::Note& a, const mmlconv::music::Note& b) {
    return a.at == b.at && a.start == b.start && a.length == b.length && a.pitch == b.pitch && a.volume == b.volume;
}

// A song of the broad grammar: words of note numbers, octaves, lengths,
// rests, notes, dots, ties, volumes, commas, stray digits and bytes,
// "MML@" and ";", joined by layout.
std::string broadSong(std::uint64_t seed) {
    mmlconv::testing::WordGenerator words(seed);
    static const char* const kLayout[] = {" ", "\n", "\r\n", "\t"};
    std::string song = words.word();
    for (std::uint64_t more = seed % 3; more > 0; --more) song += kLayout[(seed / 3 + more) % 4] + words.word();
    return song;
}

// Whether a finding is about commands, not about the song as a whole (its
// tracks' ends and lengths, whether it looks converted), which stand at its
// start.
bool aboutCommands(mmlconv::findings::Kind kind) {
    using mmlconv::findings::Kind;
    return kind != Kind::kTracksEndApart && kind != Kind::kTrackOverLimit && kind != Kind::kConvertedAlready;
}

struct ChangedNotes {
    std::uint64_t notes = 0, runs = 0, unexplained = 0;
    std::map<std::string, std::uint64_t> kinds;  // the finding nearest each run, and its notes
    std::string shortest;                        // the shortest song with a run unexplained
    std::string why;
};

// One track's notes as written (`a`) and converted (`b`), between `start`
// and `end` in the text: each run of changed notes, and whether a finding
// explains it.
struct TrackNotes {
    const std::vector<mmlconv::music::Note>& a;
    const std::vector<mmlconv::music::Note>& b;
    std::uint64_t start, end;
};

void countChangedNotes(const TrackNotes& track, const std::vector<mmlconv::findings::Finding>& findings,
                       const std::string& text, const std::string& where, ChangedNotes& changed) {
    const auto& [a, b, start, end] = track;
    const std::size_t count = std::max(a.size(), b.size());
    std::uint64_t same = start;
    for (std::size_t i = 0; i < count;) {
        if (i < a.size() && i < b.size() && alike(a[i], b[i])) {
            same = a[i].at;
            ++i;
            continue;
        }
        // The first changed note's commands, up to the next note in either
        // reading: a finding at any of their bytes (the dot of n60.&, a note
        // number the tie crosses in c&n831c) covers it.
        std::uint64_t first = UINT64_MAX, last = 0;
        for (const auto* notes : {&a, &b}) {
            if (i >= notes->size()) continue;
            first = std::min(first, (*notes)[i].at);
            last = std::max(last, i + 1 < notes->size() ? (*notes)[i + 1].at - 1 : end);
        }
        std::size_t runEnd = i;
        while (runEnd < count && !(runEnd < a.size() && runEnd < b.size() && alike(a[runEnd], b[runEnd]))) ++runEnd;
        ++changed.runs;
        changed.notes += runEnd - i;
        // A finding after the last note that is the same, up to the changed
        // note's end; for the figures, the last before its start, or else
        // the first after it.
        const mmlconv::findings::Finding* nearest = nullptr;
        for (const auto& finding : findings) {
            if (finding.position < same || finding.position > last || !aboutCommands(finding.kind)) continue;
            if (nearest == nullptr || finding.position <= first) nearest = &finding;
        }
        if (nearest != nullptr) {
            changed.kinds[std::string(mmlconv::findings::nameOf(nearest->kind))] += runEnd - i;
        } else if (changed.unexplained++ == 0 || text.size() < changed.shortest.size()) {
            changed.shortest = text;
            changed.why = where + ": " + (i < a.size() ? mmlconv::music::formatNote(a[i]) : "(no note)") + " becomes " +
                          (i < b.size() ? mmlconv::music::formatNote(b[i]) : "(no note)") + " at byte " +
                          std::to_string(first);
        }
        i = runEnd;
    }
}

// Adds what `text` shows, song by song and track by track.
void countChangedNotes(const std::string& text, ChangedNotes& changed) {
    const std::vector<SongNotes> before = inputNotes(text), after = outputNotes(text);
    const std::vector<mmlconv::findings::Finding> findings = mmlconv::findings::check(text);
    static const SongNotes kNoSong;
    static const std::vector<mmlconv::music::Note> kNoNotes;
    for (std::size_t s = 0; s < std::max(before.size(), after.size()); ++s) {
        const SongNotes& in = s < before.size() ? before[s] : kNoSong;
        const SongNotes& out = s < after.size() ? after[s] : kNoSong;
        for (std::size_t t = 0; t < std::max(in.tracks.size(), out.tracks.size()); ++t) {
            const TrackNotes track{t < in.tracks.size() ? in.tracks[t] : kNoNotes,
                                   t < out.tracks.size() ? out.tracks[t] : kNoNotes,
                                   t < in.trackStarts.size() ? in.trackStarts[t] : 0,
                                   t + 1 < in.trackStarts.size() ? in.trackStarts[t + 1] : in.end};
            countChangedNotes(track, findings, text,
                              "song " + std::to_string(s + 1) + " track " + std::to_string(t + 1), changed);
        }
    }
}

// Each song is converted twice with the sources of every byte, whose
// buffers AddressSanitizer maps afresh every time: there a quarter of the
// songs, in about the time of the others.
#ifdef MMLCONV_UNDER_ADDRESS_SANITIZER
constexpr std::uint64_t kBroadSongs = kSongs / 4;
#else
constexpr std::uint64_t kBroadSongs = kSongs;
#endif

TEST(ChangedNotes, EachHasAFindingAtTheCommandThatChangedIt) {
    ChangedNotes changed;
    for (std::uint64_t seed = 1; seed <= kBroadSongs; ++seed) countChangedNotes(broadSong(seed), changed);
    std::string kinds;
    for (const auto& [kind, notes] : changed.kinds) kinds += " " + kind + " " + std::to_string(notes) + ";";
    std::cout << kBroadSongs << " songs: " << changed.notes << " changed notes in " << changed.runs
              << " runs; the finding before each run:" << kinds << "\n";
    EXPECT_EQ(changed.unexplained, 0u) << "runs of changed notes without a finding; the shortest song:\n"
                                       << mmlconv::testing::printable(changed.shortest) << "\nconverted:\n"
                                       << mmlconv::testing::printable(
                                              mmlconv::convertText(changed.shortest, mmlconv::TextUnit::kSong))
                                       << "\n"
                                       << changed.why;
    // The grammar makes notes change: the property is not met by accident.
    EXPECT_GT(changed.runs, kBroadSongs / 20);
}

// The notes the checker's reading hands on (CheckerOptions::notes) are
// those a reader of the conversion alone hears, song by song, in the same
// order, seconds and sources too; the findings are those made without them.
TEST(HandedOnNotes, AreTheConversionsNotesAndChangeNoFinding) {
    using mmlconv::music::Note;
    struct Heard final : mmlconv::music::Listener {
        Heard() : Listener(mmlconv::music::heard::kNotes) {}
        std::vector<Note> notes;
        void note(const Note& note) override { notes.push_back(note); }
    };
    struct Alone final : mmlconv::Sink {
        Heard heard;
        mmlconv::music::Reader reader{heard, mmlconv::music::Dialect::kWritten};
        void feed(mmlconv::Chunk chunk) override { reader.feed(chunk.bytes, chunk.sources); }
        void outside(mmlconv::Chunk) override {}
        void finish() override { reader.finish(); }
    };
    auto shown = [](const std::vector<mmlconv::findings::Finding>& findings) {
        std::string all;
        for (const auto& finding : findings) all += std::to_string(finding.position) + " " + finding.message + "\n";
        return all;
    };
    std::uint64_t wrong = 0, notes = 0;
    for (std::uint64_t seed = 1; seed <= kBroadSongs / 5; ++seed) {
        const std::string text = broadSong(seed);
        Alone alone;
        mmlconv::TextConverter alongside(alone, mmlconv::TextUnit::kSong, true);
        alongside.feed(text);
        alongside.finish();

        Heard handedOn;
        mmlconv::findings::Checker checker({.limits = std::nullopt, .notes = &handedOn});
        mmlconv::song::CheckedConversion checked(&checker, {});
        mmlconv::TextConverter converter(checked, mmlconv::TextUnit::kSong, true);
        checker.feedInput(text);
        converter.feed(text);
        converter.finish();
        checker.finish();
        notes += alone.heard.notes.size();
        if (handedOn.notes == alone.heard.notes && shown(checker.findings()) == shown(mmlconv::findings::check(text)))
            continue;
        if (wrong++ == 0) ADD_FAILURE() << "the notes or findings differ in:\n" << mmlconv::testing::printable(text);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(notes, kBroadSongs / 5);
}

}  // namespace
