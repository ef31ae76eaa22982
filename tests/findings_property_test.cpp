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
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "findings/input_scan.hpp"
#include "pipeline/converter.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"
#include "reference/word_generator.hpp"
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

}  // namespace
