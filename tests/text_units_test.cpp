// The units a text is cut into (words, lines, one song), at every cut of its
// bytes into pieces: the units and what lies between them come out the same
// however the text is fed.
#include "pipeline/text_units.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cases.hpp"

namespace {

using mmlconv::TextUnit;
using mmlconv::testing::printable;

// What the splitter tells, written down: each unit in [ ], the bytes between
// units in < >, pieces of either joined.
struct Recorder {
    std::string events;
    bool inUnit = false;
    bool inBetween = false;

    void between(std::string_view bytes) {
        EXPECT_FALSE(inUnit) << "bytes between units inside a unit";
        EXPECT_FALSE(bytes.empty()) << "an empty stretch between units";
        if (!inBetween) events += '<';
        inBetween = true;
        events.append(bytes);
    }
    void startUnit() {
        EXPECT_FALSE(inUnit) << "a unit starts inside a unit";
        closeBetween();
        events += '[';
        inUnit = true;
    }
    void feedUnit(std::string_view bytes) {
        EXPECT_TRUE(inUnit) << "unit bytes outside a unit";
        EXPECT_FALSE(bytes.empty()) << "an empty piece of a unit";
        events.append(bytes);
    }
    void finishUnit(std::string_view last) {
        EXPECT_TRUE(inUnit) << "a unit ends that never started";
        events.append(last);
        events += ']';
        inUnit = false;
    }
    void closeBetween() {
        if (inBetween) events += '>';
        inBetween = false;
    }
};

std::string cutInto(TextUnit unit, const std::vector<std::string_view>& pieces) {
    mmlconv::UnitSplitter splitter(unit);
    Recorder recorder;
    for (std::string_view piece : pieces) splitter.feed(piece, recorder);
    splitter.finish(recorder);
    recorder.closeBetween();
    EXPECT_FALSE(recorder.inUnit);
    return recorder.events;
}

struct UnitCase {
    TextUnit unit;
    std::string text;
    std::string units;
    const char* trap;
};

const UnitCase kCases[] = {
    {TextUnit::kWord, "", "", "no text, no word"},
    {TextUnit::kWord, "c4.&d", "[c4.&d]", "a text without layout is one word"},
    {TextUnit::kWord, "  c4. \n d8", "<  >[c4.]< \n >[d8]", "layout before, between and after words"},
    {TextUnit::kWord, "a b c ", "[a]< >[b]< >[c]< >", "words one byte of layout apart (the quick path)"},
    {TextUnit::kWord, "a\t\v\f\r\nb", "[a]<\t\v\f\r\n>[b]", "every layout byte ends a word"},
    {TextUnit::kWord, std::string("a\0b c", 5), std::string("[a\0b]< >[c]", 11), "NUL is no layout"},
    {TextUnit::kWord, " \n", "< \n>", "only layout"},
    {TextUnit::kLine, "", "", "no text, no line"},
    {TextUnit::kLine, "a,b\n\nc", "[a,b]<\n\n>[c]", "an empty line is no unit; a last line without a line end is"},
    {TextUnit::kLine, "a b\r\nc\n", "[a b\r]<\n>[c]<\n>", "a CR and blanks belong to the line"},
    {TextUnit::kLine, "\n\n", "<\n\n>", "only line ends"},
    {TextUnit::kLine, " \n", "[ ]<\n>", "a line of blanks is a unit"},
    {TextUnit::kSong, "", "[]", "an empty text is one empty song"},
    {TextUnit::kSong, "a\nb ,c\n", "[a\nb ,c\n]", "a song holds its layout"},
};

TEST(UnitSplitter, CutsEveryTextTheSameAtEveryCut) {
    for (const UnitCase& c : kCases) {
        const std::string_view text = c.text;
        EXPECT_EQ(cutInto(c.unit, {text}), c.units) << c.trap << ": " << printable(text);
        // Cut once at every place, and at every pair of places.
        for (std::size_t at = 0; at <= text.size(); ++at) {
            for (std::size_t second = at; second <= text.size(); ++second) {
                EXPECT_EQ(cutInto(c.unit, {text.substr(0, at), text.substr(at, second - at), text.substr(second)}),
                          c.units)
                    << c.trap << ": " << printable(text) << " cut at " << at << " and " << second;
            }
        }
        // Byte by byte.
        std::vector<std::string_view> bytes;
        for (std::size_t at = 0; at < text.size(); ++at) bytes.push_back(text.substr(at, 1));
        EXPECT_EQ(cutInto(c.unit, bytes), c.units) << c.trap << ": byte by byte";
    }
}

// A word that ends in the piece it starts in goes on in one call, its end
// with it: the console's short words cost one call into the converter.
TEST(UnitSplitter, AWordWithinAPieceIsOneCall) {
    struct Calls {
        int pieces = 0, ends = 0;
        void between(std::string_view) {}
        void startUnit() {}
        void feedUnit(std::string_view) { ++pieces; }
        void finishUnit(std::string_view last) {
            ++ends;
            EXPECT_EQ(last, "n60");
        }
    } calls;
    mmlconv::UnitSplitter splitter(TextUnit::kWord);
    splitter.feed(" n60 n60\nn60\n", calls);
    splitter.finish(calls);
    EXPECT_EQ(calls.pieces, 0);
    EXPECT_EQ(calls.ends, 3);
}

}  // namespace

namespace {

// Where each MML@ song of a text stands, as the page finds the song its
// cursor is in: from its MML@ to just after its ";", or to the next MML@ or
// the end; none for a text of one song.
TEST(SongSpans, RunFromEachMmlToItsEnd) {
    const struct {
        std::string text;
        std::uint64_t decideWithin;
        std::string spans;
    } cases[] = {
        {"T\nMML@c;\nmml@d;", mmlconv::SongSplitter::kDecideWithin, "2-8 9-15 "},
        {"MML@c\nMML@d", mmlconv::SongSplitter::kDecideWithin, "0-6 6-11 "},  // each ended by what follows
        {"c,d;e", mmlconv::SongSplitter::kDecideWithin, ""},                  // one song: no MML@
        {std::string(8, 'c') + "MML@c;", 4, ""},                              // its first MML@ too late: one song
        {std::string(8, 'c') + "MML@c;", UINT64_MAX, "8-14 "},
    };
    for (const auto& c : cases) {
        std::string spans;
        for (const mmlconv::SongSpan& span : mmlconv::songSpans(c.text, c.decideWithin))
            spans += std::to_string(span.start) + "-" + std::to_string(span.end) + " ";
        EXPECT_EQ(spans, c.spans) << mmlconv::testing::printable(c.text);
    }
}

}  // namespace
