// The findings made on a thread of their own are those made as the text is
// converted, to the byte: every finding (kind, position, place, message,
// song), their count, whether a track is over its limit and whether the text
// looks converted already, over generated songs and the repeated words of
// every family, cut into blocks of every size, with as few slots as one (so
// that each side waits for the other at nearly every block), as one song,
// line by line and word by word, with limits and without.
#include "song/checking_thread.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cases.hpp"
#include "findings/findings.hpp"
#include "pipeline/converter.hpp"
#include "reference/random_picks.hpp"
#include "reference/song_generator.hpp"
#include "reference/word_generator.hpp"
#include "song/checked_conversion.hpp"

namespace {

using mmlconv::TextUnit;
using mmlconv::findings::Checker;
using mmlconv::findings::CheckerOptions;
using mmlconv::findings::Finding;

// What a checker ends with, all of it.
struct Checked {
    std::vector<Finding> findings;
    std::uint64_t count;
    bool overLimit, convertedAlready;
};

Checked ending(const Checker& checker) {
    return {checker.findings(), checker.count(), checker.overLimit(), checker.convertedAlready()};
}

std::string shown(const Checked& checked) {
    std::string text = std::to_string(checked.count) + " found" + (checked.overLimit ? ", over a limit" : "") +
                       (checked.convertedAlready ? ", converted already" : "") + "\n";
    for (const Finding& f : checked.findings) {
        text += std::string(mmlconv::findings::nameOf(f.kind)) + " at " + std::to_string(f.position) + " (" +
                std::to_string(f.place.line) + ":" + std::to_string(f.place.column) + ") song " +
                std::to_string(f.song) + ": " + f.message + "\n";
    }
    return text;
}

// How a text is checked beside its conversion: with limits or not, keeping
// how many findings, and where it is checked in parts, on how many threads
// and cut how far apart.
struct Beside {
    bool limited = false;
    std::size_t kept = CheckerOptions{}.kept;
    std::size_t slots = 2;
    unsigned partThreads = 0;
    std::size_t partSize = 1;
};

CheckerOptions optionsFor(TextUnit unit, const Beside& how) {
    CheckerOptions options;
    options.songs = unit == TextUnit::kSong;
    if (how.limited) options.limits = mmlconv::TrackLimits::parse("12,5");
    options.kept = how.kept;
    return options;
}

// The text cut where `cuts` says, as a front end reads it.
std::vector<std::string_view> blocks(std::string_view text, const std::vector<std::size_t>& cuts) {
    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    for (std::size_t size : cuts) {
        if (from == text.size()) break;
        pieces.push_back(text.substr(from, size));
        from += pieces.back().size();
    }
    if (from < text.size()) pieces.push_back(text.substr(from));
    return pieces;
}

// Checked as a front end without threads checks: each block to the checker,
// then converted with sources through CheckedConversion.
Checked checkedInLine(const std::vector<std::string_view>& pieces, TextUnit unit, const Beside& how) {
    Checker checker(optionsFor(unit, how));
    mmlconv::song::CheckedConversion checked(&checker, {});
    mmlconv::TextConverter converter(checked, unit, true);
    for (std::string_view piece : pieces) {
        checker.feedInput(piece);
        converter.feed(piece);
    }
    converter.finish();
    checker.finish();
    return ending(checker);
}

Checked checkedBeside(const std::vector<std::string_view>& pieces, TextUnit unit, const Beside& how) {
    Checker checker(optionsFor(unit, how));
    mmlconv::song::CheckingThread checking(
        checker, {.unit = unit, .slots = how.slots, .partThreads = how.partThreads, .partSize = how.partSize});
    for (std::string_view piece : pieces) checking.feed(piece);
    checking.finish();
    return ending(checker);
}

void expectSameBeside(const std::string& text, std::uint64_t seed, const std::string& what) {
    mmlconv::testing::RandomPicks picks(seed);
    std::vector<std::size_t> cuts;
    const int most = picks.pick(0, 2) == 0 ? 70000 : text.size() > 10000 ? 1000 : 16;
    for (std::size_t at = 0; at < text.size(); at += cuts.back()) {
        cuts.push_back(static_cast<std::size_t>(picks.pick(1, most)));
    }
    const std::vector<std::string_view> pieces = blocks(text, cuts);
    for (TextUnit unit : {TextUnit::kSong, TextUnit::kLine, TextUnit::kWord}) {
        Beside how;
        how.limited = picks.pick(0, 1) == 1;
        how.slots = static_cast<std::size_t>(picks.pick(1, 4));
        // Few kept, so that which are kept of the many found shows the order
        // they were made in; parts of a few bytes to a few thousand.
        const std::size_t kKept[] = {1, 3, 40, CheckerOptions{}.kept};
        how.kept = kKept[picks.pick(0, 3)];
        how.partThreads = static_cast<unsigned>(picks.pick(0, 3));
        how.partSize = static_cast<std::size_t>(picks.pick(0, 1) == 0 ? picks.pick(1, 40) : picks.pick(1, 5000));
        const std::string expected = shown(checkedInLine(pieces, unit, how));
        const std::string got = shown(checkedBeside(pieces, unit, how));
        if (got == expected) continue;
        // The first line that differs, and the text's start.
        std::size_t same = 0;
        while (same < got.size() && same < expected.size() && got[same] == expected[same]) ++same;
        const std::size_t line = expected.rfind('\n', same) == std::string::npos ? 0 : expected.rfind('\n', same) + 1;
        FAIL() << what << ", unit " << static_cast<int>(unit) << ", " << how.slots << " slots, " << how.kept
               << " kept, " << how.partThreads << " threads for parts of " << how.partSize << ", in " << pieces.size()
               << " blocks: beside the conversion\n"
               << got.substr(line, got.find('\n', same) - line) << "\nwhere the check in line finds\n"
               << expected.substr(line, expected.find('\n', same) - line) << "\nin\n"
               << mmlconv::testing::printable(text.substr(0, 400));
    }
}

// Songs of every construct, malformed ones among them, joined by layout and
// by MML@ and ";", and the conversions of well-formed songs (which look
// converted already).
std::string generatedText(std::uint64_t seed) {
    if (seed % 4 == 0) {
        return mmlconv::convertText(mmlconv::testing::SongGenerator(seed, {.layout = true}).song(), TextUnit::kSong);
    }
    static const char* const kLayout[] = {" ", "\n", "\r\n", "\t", "\nMML@", ";\n"};
    mmlconv::testing::RandomPicks picks(seed);
    mmlconv::testing::WordGenerator words(seed);
    std::string text;
    for (int i = picks.pick(1, 16); i > 0; --i) text += words.word() + picks.oneOf(kLayout);
    return text;
}

TEST(CheckingThread, FindsWhatTheCheckBesideTheConversionFindsInGeneratedSongs) {
    for (std::uint64_t seed = 1; seed <= 2000; ++seed) {
        expectSameBeside(generatedText(seed), seed, "song " + std::to_string(seed));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The unit of every family repeated into 200 KiB or so, in blocks of a few
// bytes to 70,000: a song over many blocks, where what the checker keeps
// lies behind what it reads; the word in which every command warns finds
// more than the checker keeps, so that the order of its reports decides
// which are kept.
TEST(CheckingThread, FindsWhatTheCheckBesideTheConversionFindsInLongSongs) {
    const std::string units[] = {"o5N88>n10<",
                                 "r8.",
                                 "c4.&",
                                 "V8v12V130",
                                 "c,",
                                 "cdefgab",
                                 "t120l8o4cdefgab>c<r4.n60V12,l16o5c.&d8e4.r8.V8ceg",
                                 "r3.c64.&dn89",
                                 "MML@t120l8c4.&d,r8.n60;\n",
                                 "l8 c4. &d V8\n"};
    std::uint64_t seed = 1;
    for (const std::string& unit : units) {
        std::string text;
        while (text.size() < 200000) text += unit;
        expectSameBeside(text, seed++, "the unit " + unit);
    }
}

// Parts that start inside a song and hold the next songs whole, and parts
// of many short songs: each song's tracks are numbered from its own first,
// and each finding says its own song. (Generated texts seldom cut a long
// song and then hold a short one in the same part.)
TEST(CheckingThread, ChecksPartsThatHoldTheEndOfOneSongAndTheNextSongs) {
    const std::string texts[] = {
        "MML@c,c,c,c,c,c,c,c,c,c,c,c,c,c;\nMML@c,c2,r3.;MML@n89,c,c4.;",
        "T\nMML@v12 c,d,e,f,g,a,b,c,d,e,f,g;\n\nMML@c2,c,c;\nMML@c,c;MML@c4.&d,n60;",
        "MML@c,c,c,c,c,c,c,c,c,c;MML@c,c2;MML@c,c2;MML@c,c2;MML@c,c2;MML@c,c2;MML@c,c2;MML@c,c2;MML@c,c2;MML@c,c2",
    };
    std::uint64_t seed = 1;
    for (const std::string& text : texts) {
        for (std::size_t partSize : {1, 5, 9, 12, 20, 40}) {
            for (std::size_t block : {1, 7, 4096}) {
                const std::vector<std::string_view> pieces = blocks(text, std::vector<std::size_t>(text.size(), block));
                const Beside how{
                    .kept = seed++ % 2 == 0 ? 3 : CheckerOptions{}.kept, .partThreads = 2, .partSize = partSize};
                EXPECT_EQ(shown(checkedBeside(pieces, TextUnit::kSong, how)),
                          shown(checkedInLine(pieces, TextUnit::kSong, how)))
                    << text << ", parts of " << partSize << ", blocks of " << block;
            }
        }
    }
}

// Every finding of the warning word is counted, and only those kept are
// kept: the long songs above compare findings the thread did make.
TEST(CheckingThread, KeepsAsManyFindingsAsTheCheckerKeeps) {
    std::string text;
    while (text.size() < 200000) text += "r3.c64.&dn89";
    const std::vector<std::string_view> pieces = blocks(text, std::vector<std::size_t>(100, 4096));
    const Checked checked = checkedBeside(pieces, TextUnit::kSong, {.slots = 1});
    EXPECT_EQ(checked.findings.size(), CheckerOptions{}.kept);
    EXPECT_GT(checked.count, checked.findings.size());
}

// A text abandoned part-way (the front end failed on its side): the thread
// ends without the rest, and nothing waits for it (a wait fails the test by
// its timeout). The checker has heard at most the blocks given.
TEST(CheckingThread, EndsWhenTheTextIsAbandoned) {
    std::string text;
    while (text.size() < 100000) text += "r3.c64.&dn89 ";
    for (std::size_t given : {0, 1, 5, 24}) {
        Checker checker;
        {
            mmlconv::song::CheckingThread checking(checker, {.slots = 2});
            for (std::size_t i = 0; i < given; ++i) checking.feed(std::string_view(text).substr(i * 4096, 4096));
        }
        EXPECT_LE(checker.count(), given * 4096) << given << " blocks given";
    }
}

}  // namespace
