// The texts a front end hands the engine: a song whose layout is only
// layout, each line a song, or each word on its own as the console converts
// it; every unit against the step-by-step model, whole and cut anywhere.
#include "pipeline/converter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cases.hpp"
#include "reference/reference.hpp"
#include "reference/word_generator.hpp"
#include "stage/run_stage.hpp"

namespace {

using mmlconv::TextUnit;
using mmlconv::testing::Case;
using mmlconv::testing::printable;

// The text through a TextConverter, fed whole, byte by byte, and cut once
// at every place: each way must give the same bytes.
std::vector<std::string> throughTextConverter(const std::string& text, TextUnit unit) {
    std::vector<std::string> results;
    auto run = [&](const std::vector<std::size_t>& cuts) {
        mmlconv::StringSink sink;
        mmlconv::TextConverter converter(sink, unit);
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            converter.feed(std::string_view(text).substr(from, cut - from));
            from = cut;
        }
        converter.finish();
        results.push_back(sink.text);
    };
    run({text.size()});
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i <= text.size(); ++i) everyByte.push_back(i);
    run(everyByte);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) run({cut, text.size()});
    return results;
}

template <std::size_t kRows>
void expectEachCut(const Case (&cases)[kRows], TextUnit unit) {
    for (const Case& c : cases) {
        for (const std::string& result : throughTextConverter(c.input, unit))
            ASSERT_EQ(printable(result), printable(c.expected)) << c.trap;
    }
}

// What a song sets carries on past its layout, which stays byte for byte
// where it stood.
TEST(Song, CarriesWhatItSetsPastLayout) {
    const Case cases[] = {
        {"o5 n60c", "o5 O5CO5c", "the octave, across a blank"},
        {"o5\tn60c", "o5\tO5CO5c", "across a tab"},
        {"o5\r\nn60c", "o5\r\nO5CO5c", "across a CR LF"},
        {"l8 d.&e", "l8 d&d16&e", "the default length of a dotted tie"},
        {"l16 r.", "l16 rr32", "the default length of a dotted rest"},
        {"l8\n\nr.\n", "l8\n\nrr16\n", "across a blank line"},
        {"o3 >> n60 <", "o3 >> O5CO5 <", "octave steps"},
        {"c,\nd", "c,L4O4V100\nd", "a comma at the end of a line starts the next line's track"},
        {"c\n,d", "c\n,L4O4V100d", "a comma at the start of a line"},
        {"o5 c,\n n60", "o5 c,L4O4V100\n O5CO4", "a comma resets the octave, on another line too"},
        {"l8 c, r.", "l8 c,L4O4V100 rr8", "and the length"},
        {"V8 v12\n", "V80 V100\n", "volumes word by word"},
        {"", "", "nothing"},
        {" \n\t ", " \n\t ", "nothing but layout"},
    };
    expectEachCut(cases, TextUnit::kSong);
}

// Layout ends the construct it interrupts, which is read as it would be at
// the end of the text.
TEST(Song, LayoutEndsTheConstructItInterrupts) {
    const Case cases[] = {
        {"n6 0", "n6 0", "a note number"},
        {"n60 n6\n0", "O5CO4 n6\n0", "a whole one before it"},
        {"r8 .", "r8 .", "a dotted rest"},
        {"r8.\t.", "r8r16\t.", "the second dot of a rest"},
        {"V1 2", "V30 2", "a volume is read up to the blank"},
        {"V 8", "V 8", "a volume letter with nothing after it"},
        {"c4. &d", "c4. &d", "a dotted note and its tie"},
        {"c4 .&d", "c4 .&d", "a note and its dot"},
        {"L 8 r.", "L 8 rr8", "a length letter with no digit sets nothing"},
        {"L1 6 r.", "L1 6 rr2", "one digit of a length command"},
        {"o 5n60", "o 5O5CO4", "an octave letter before layout reads nothing"},
        {"o5o n60", "o5o O5CO5", "and keeps the octave before it"},
    };
    expectEachCut(cases, TextUnit::kSong);
}

// A file of "MML@…;" songs: each converted on its own from the start
// state, and what stands outside every song as it stands.
TEST(Songs, EachMmlSongIsConvertedOnItsOwn) {
    const Case cases[] = {
        {"MML@o5c;\nMML@n42;\n", "MML@o5c;\nMML@O3F+O4;\n", "nothing one song sets reaches the next"},
        {"MML@c,d;", "MML@c,L4O4V100d;", "the track defaults within a song"},
        {"Title n60 V8 r8.\nMML@V8c;\nnotes, r8.", "Title n60 V8 r8.\nMML@V80c;\nnotes, r8.",
         "outside every song nothing is rewritten"},
        {"mml@V8;MmL@v12;", "mml@V80;MmL@V100;", "a header in any case"},
        {"MML@o5c\nMML@n60;", "MML@o5c\nMML@O5CO4;", "a new header ends the open song"},
        {"MML@o5 n60", "MML@o5 O5CO5", "the end of the file ends it too"},
        {"MML@l8;r.", "MML@l8;r.", "a dotted rest after the song stays"},
        {"MML@;;MML@", "MML@;;MML@", "empty songs, a stray semicolon"},
        {"MML@c.&d;", "MML@c&c8&d;", "the song's own default length"},
        {"MMLn60@", "MMLO5CO4@", "no header: one song, as before"},
        {"c,MM", "c,L4O4V100MM", "a header's first bytes at the end are song bytes"},
        {"MML@c;MM", "MML@c;MM", "or outside bytes"},
        {"MML@cMML", "MML@cMML", "or bytes of the open song"},
    };
    expectEachCut(cases, TextUnit::kSong);
}

// Whether a text holds songs is told by its first MML@ within its first
// bytes; the text before it is held until then, however it is cut.
TEST(Songs, AreToldByAHeaderWithinTheFirstBytes) {
    struct Events {
        std::string said;
        void startSong() { said += "<"; }
        void feedSong(std::string_view bytes) { said.append(bytes); }
        void outside(std::string_view bytes) { said += "[" + std::string(bytes) + "]"; }
        void finishSong(bool closed) { said += closed ? ">" : "!>"; }
    };
    struct Row {
        std::string text;
        std::string said;
        const char* trap;
    };
    const Row rows[] = {
        {"0123456MML@c;", "[0123456][MML@]<c>[;]", "a header starting within the first 8 bytes"},
        {"01234567MML@c;", "<01234567MML@c;>", "one starting after them: one song"},
        {"x", "<x>", "no header"},
        {"", "<>", "an empty text is one empty song"},
        {"MML@a;b\nmml@c\nMML@d", "[MML@]<a>[;][b\n][mml@]<c\n!>[MML@]<d!>", "songs, with and without their ;"},
    };
    for (const Row& row : rows) {
        for (std::size_t cut = 0; cut <= row.text.size(); ++cut) {
            mmlconv::SongSplitter splitter(8);
            Events events;
            splitter.feed(std::string_view(row.text).substr(0, cut), events);
            splitter.feed(std::string_view(row.text).substr(cut), events);
            splitter.finish(events);
            // Consecutive pieces of one kind are one stretch, wherever the cut.
            std::string joined;
            for (std::size_t i = 0; i < events.said.size(); ++i) {
                if (events.said.compare(i, 2, "][") == 0) {
                    i += 1;
                    continue;
                }
                joined += events.said[i];
            }
            std::string expected;
            for (std::size_t i = 0; i < row.said.size(); ++i) {
                if (row.said.compare(i, 2, "][") == 0) {
                    i += 1;
                    continue;
                }
                expected += row.said[i];
            }
            EXPECT_EQ(joined, expected) << row.trap << ", cut at " << cut;
        }
        // The step-by-step model draws the same line.
        struct Converted {
            std::string out, open;
            void startSong() {}
            void feedSong(std::string_view bytes) { open.append(bytes); }
            void outside(std::string_view bytes) { out.append(bytes); }
            void finishSong(bool) {
                out += mmlconv::reference::convertSong(open);
                open.clear();
            }
        } converted;
        mmlconv::SongSplitter splitter(8);
        splitter.feed(row.text, converted);
        splitter.finish(converted);
        EXPECT_EQ(converted.out, mmlconv::reference::convertText(row.text, mmlconv::reference::Unit::kSong, 8))
            << row.trap;
    }
}

TEST(Lines, EachLineIsASongOfItsOwn) {
    const Case cases[] = {
        {"o5 n60\nn60", "o5 O5CO5\nO5CO4", "the octave stops at the line end"},
        {"l8 r.\r\nr.", "l8 rr16\r\nrr8", "CR LF ends a line too"},
        {"c,\nd,e", "c,L4O4V100\nd,L4O4V100e", "every line's tracks"},
        {"\n\nn60\n", "\n\nO5CO4\n", "empty lines"},
    };
    expectEachCut(cases, TextUnit::kLine);
}

TEST(Words, EachWordOnItsOwnAsTheConsoleConvertsIt) {
    const Case cases[] = {
        {"o5 n60c", "o5 O5CO4c", "the octave is forgotten at the blank"},
        {"l8 d.&e", "l8 d&d8&e", "and the default length"},
        {"c,d\n  cde", "c,L4O4V100d\n  cde", "line end and blanks kept"},
        {"\tr8.\v\fc.&d", "\tr8r16\v\fc&c8&d", "every layout byte"},
        {std::string("a\0,\xff b", 6), std::string("a\0,L4O4V100\xff b", 14), "NUL and high bytes are word bytes"},
    };
    expectEachCut(cases, TextUnit::kWord);
}

// Generated texts of words with layout between them, and now and then inside
// a construct: every unit gives what the step-by-step model gives.
TEST(TextConverter, GivesTheModelsTextsForEveryUnit) {
    static const char* const kLayout[] = {" ", "\n", "\r\n", "\t", "  ", "\v", "\f", " \n\n"};
    mmlconv::testing::WordGenerator generator(51);
    std::mt19937_64 random(51);
    const std::pair<TextUnit, mmlconv::reference::Unit> units[] = {
        {TextUnit::kSong, mmlconv::reference::Unit::kSong},
        {TextUnit::kLine, mmlconv::reference::Unit::kLine},
        {TextUnit::kWord, mmlconv::reference::Unit::kWord},
    };
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int words = std::uniform_int_distribution<int>(1, 8)(random);
        for (int i = 0; i < words; ++i)
            text += std::string(i ? kLayout[random() % std::size(kLayout)] : "") + generator.word();
        for (const auto& [unit, modelUnit] : units) {
            const std::string expected = mmlconv::reference::convertText(text, modelUnit);
            mmlconv::StringSink sink;
            mmlconv::TextConverter converter(sink, unit, round % 2 == 1);
            const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, text.size())(random);
            converter.feed(std::string_view(text).substr(0, cut));
            converter.feed(std::string_view(text).substr(cut));
            converter.finish();
            ASSERT_EQ(printable(sink.text), printable(expected)) << printable(text) << ", cut at " << cut;
        }
    }
}

}  // namespace
