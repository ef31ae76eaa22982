// The streaming stages fed in chunks of every size: each stage, and the whole
// word converter, must give the step-by-step model's result however its input
// is cut, inside any token (n6|0, r8|., .|&, V1|2), and must start afresh at
// every word. Also the origins the converter reports, and the whole-text
// converter that keeps the layout between words.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "passes/passes.hpp"
#include "passes/stages.hpp"
#include "reference/reference.hpp"
#include "reference/word_generator.hpp"

namespace {

constexpr int kWords = 200000;

struct Collected final : mmlconv::Sink {
    std::string text;
    std::string origins;  // one letter per byte, see originLetter
    bool tracked = false;
    int wordsEnded = 0;

    static char originLetter(mmlconv::Origin origin) {
        return ".tnrsv"[static_cast<int>(origin)];  // input, track defaults, notes, rests, ties (slurs), volumes
    }
    void write(mmlconv::Chunk chunk) override {
        text.append(chunk.bytes);
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i)
            origins += chunk.origins == nullptr ? '.' : originLetter(chunk.origins[i]);
    }
    void endWord() override { ++wordsEnded; }
    void clear() {
        text.clear();
        origins.clear();
    }
};

// Cuts `word` into chunks: all single bytes, small random pieces, or one or
// two cuts at random places.
std::vector<std::string_view> cut(std::string_view word, std::mt19937_64& random) {
    std::vector<std::string_view> chunks;
    auto pick = [&](std::size_t low, std::size_t high) {
        return std::uniform_int_distribution<std::size_t>(low, high)(random);
    };
    switch (pick(0, 3)) {
        case 0:
            for (std::size_t i = 0; i < word.size(); ++i) chunks.push_back(word.substr(i, 1));
            break;
        case 1:
            for (std::size_t i = 0; i < word.size();) {
                std::size_t size = pick(1, 5);
                chunks.push_back(word.substr(i, size));
                i += size;
            }
            break;
        default: {
            std::size_t a = pick(0, word.size()), b = pick(0, word.size());
            if (a > b) std::swap(a, b);
            for (auto [from, to] : {std::pair{std::size_t{0}, a}, {a, b}, {b, word.size()}}) {
                chunks.push_back(word.substr(from, to - from));  // empty chunks too
            }
        }
    }
    return chunks;
}

// One stage (or the two volume stages) feeding `sink`, for the whole of a
// test: every word goes through the same objects, so each must reset at the
// end of a word.
struct StageUnderTest {
    std::function<void(mmlconv::Chunk)> write;
    std::function<void()> endWord;
};

void expectChunkedSameAsReference(StageUnderTest stage, Collected& sink,
                                  const std::function<std::string(std::string)>& reference, std::uint64_t seed) {
    mmlconv::testing::WordGenerator generator(seed);
    std::mt19937_64 random(seed);
    for (int i = 0; i < kWords; ++i) {
        const std::string word = generator.word();
        std::vector<std::string_view> chunks = cut(word, random);
        sink.clear();
        for (std::string_view chunk : chunks) stage.write({chunk});
        stage.endWord();
        const std::string expected = reference(word);
        if (sink.text == expected) continue;
        std::string cuts;
        for (std::string_view chunk : chunks) cuts += std::string(chunk) + "|";
        FAIL() << "word cut as \"" << cuts << "\" gives \"" << sink.text << "\", expected \"" << expected << "\"";
    }
}

template <typename Stage>
void expectStageSameAsReference(const std::function<std::string(std::string)>& reference, std::uint64_t seed) {
    Collected sink;
    Stage stage(sink, false);
    expectChunkedSameAsReference({[&](mmlconv::Chunk c) { stage.write(c); }, [&] { stage.endWord(); }}, sink, reference,
                                 seed);
}

TEST(Chunked, AppendDefault) {
    expectStageSameAsReference<mmlconv::AppendDefaultStage>(mmlconv::reference::appendDefault, 11);
}

TEST(Chunked, ConvertNote) { expectStageSameAsReference<mmlconv::NoteStage>(mmlconv::reference::convertNote, 12); }

TEST(Chunked, ConvertDotRest) {
    expectStageSameAsReference<mmlconv::DotRestStage>(mmlconv::reference::convertDotRest, 13);
}

TEST(Chunked, ConvertDotSlur) {
    expectStageSameAsReference<mmlconv::DotSlurStage>(mmlconv::reference::convertDotSlur, 14);
}

TEST(Chunked, ConvertVolume) {
    expectStageSameAsReference<mmlconv::VolumeStage>(mmlconv::reference::convertVolume, 15);
}

// The whole chain, with origins tracked and not: tracking changes no byte.
TEST(Chunked, WordConverter) {
    for (bool track : {false, true}) {
        Collected sink;
        mmlconv::WordConverter converter(sink, track);
        expectChunkedSameAsReference({[&](mmlconv::Chunk c) { converter.feed(c.bytes); }, [&] { converter.finish(); }},
                                     sink, mmlconv::reference::convert, track ? 17 : 16);
        EXPECT_EQ(sink.wordsEnded, kWords);
    }
}

// A comma met while no stage holds anything goes past the stages with its
// track defaults; each stage must then stand as if they had gone through it.
// Fed whole, byte by byte, and cut before every comma.
TEST(Chunked, CommasPastTheStages) {
    const struct {
        const char* word;
        const char* trap;
    } cases[] = {
        {"o6n60a,n60", "the defaults' O4 is the octave a note number restores"},
        {"o6>>,c>n60<", "octave steps after the defaults count from their O4"},
        {"l8a,r.c.&d", "their L4 is the length of a bare dotted rest and dotted tie"},
        {"r8,.", "a dot right after them follows their last bytes, not the rest before"},
        {"c4,.&d", "nor the note before"},
        {"v0V8abc,V9c", "stage two ended, stage one not: their V100 stays in lower case"},
        {"V0v0abc,v8", "both stages ended: their V100 stays"},
        {"V0abc,v5", "stage one ended only: their V100 stays"},
        {",,c,,", "commas in a row, and at both ends"},
        {"n6,0", "a note number cut by a comma is none"},
        {"o,5n60", "an octave letter waiting for its character reads the comma"},
        {"c.,&", "a comma between a dot and a tie"},
    };
    for (const auto& c : cases) {
        const std::string word = c.word, expected = mmlconv::reference::convert(word);
        auto feedCut = [&](auto startsChunk) {
            Collected sink;
            mmlconv::WordConverter converter(sink);
            std::size_t from = 0;
            for (std::size_t i = 1; i <= word.size(); ++i) {
                if (i < word.size() && !startsChunk(i)) continue;
                converter.feed(std::string_view(word).substr(from, i - from));
                from = i;
            }
            converter.finish();
            return sink.text;
        };
        EXPECT_EQ(feedCut([](std::size_t) { return false; }), expected) << c.trap << " (whole)";
        EXPECT_EQ(feedCut([](std::size_t) { return true; }), expected) << c.trap << " (byte by byte)";
        EXPECT_EQ(feedCut([&](std::size_t i) { return word[i] == ','; }), expected) << c.trap << " (cut at commas)";
    }
}

// Rewrites one after another, each of the commonest kind, with others now
// and then that a stage's loop for such runs must leave to its general walk:
// the output of a run fills the stage's buffer many times over, and pieces
// of any size cut it anywhere.
// `once`: units each placed once, somewhere in the word (those that end a
// stage, say).
struct DenseUnits {
    std::vector<std::string> common, rare, once;
};

std::string denseWord(const DenseUnits& units, std::size_t count, std::mt19937_64& random) {
    std::vector<std::size_t> onceAt;
    for (std::size_t k = 0; k < units.once.size(); ++k)
        onceAt.push_back(std::uniform_int_distribution<std::size_t>(0, count - 1)(random));
    std::string word;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < onceAt.size(); ++k) {
            if (onceAt[k] == i) word += units.once[k];
        }
        const bool rare = std::uniform_int_distribution<int>(0, 19)(random) == 0;
        const auto& from = rare ? units.rare : units.common;
        word += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    }
    return word;
}

template <typename Stage, typename... Arguments>
void expectDenseSameAsReference(const DenseUnits& units, const std::function<std::string(std::string)>& reference,
                                Arguments... arguments) {
    std::mt19937_64 random(31);
    for (int round = 0; round < 4; ++round) {
        const std::string word = denseWord(units, 30000, random);
        const std::string expected = reference(word);
        for (std::size_t most : {std::size_t{7}, std::size_t{5000}, word.size()}) {
            Collected sink;
            Stage stage(sink, false, arguments...);
            for (std::size_t at = 0; at < word.size();) {
                const std::size_t size = std::uniform_int_distribution<std::size_t>(1, most)(random);
                stage.write({std::string_view(word).substr(at, size)});
                at += size;
            }
            stage.endWord();
            ASSERT_TRUE(sink.text == expected) << "round " << round << ", pieces of up to " << most << " bytes";
        }
    }
    // Each common unit alone, repeated in one piece: a run that nothing
    // breaks fills the stage's buffer again and again. Each repeat of these
    // converts as the unit alone does, which the model shows on three.
    for (const std::string& unit : units.common) {
        const std::string once = reference(unit);
        ASSERT_EQ(reference(unit + unit + unit), once + once + once) << unit;
        std::string word, expected;
        for (int k = 0; k < 30000; ++k) word += unit, expected += once;
        Collected sink;
        Stage stage(sink, false, arguments...);
        stage.write({word});
        stage.endWord();
        ASSERT_TRUE(sink.text == expected) << unit << " repeated";
    }
}

TEST(Chunked, DenseDottedTies) {
    expectDenseSameAsReference<mmlconv::DotSlurStage>(
        {{"c4.&", "d8.&", "e16.&", "F2.&", "g32.&"},
         {"f.&", "a+4.&", "b128.&", "c4..&", "d4.", "l8", "l16e", "&", "c4.&l"},
         {}},
        mmlconv::reference::convertDotSlur);
}

// The model's note numbers and dotted rests search from the start for every
// rewrite, too slow for words this long; but neither reaches across a comma
// (which sets the octave and the length, and is in no rewrite), so the model
// is run on each track by itself.
std::function<std::string(std::string)> trackByTrack(std::string (*reference)(std::string)) {
    return [reference](const std::string& word) {
        std::string converted;
        for (std::size_t from = 0;;) {
            const std::size_t comma = std::min(word.find(',', from), word.size());
            converted += reference(word.substr(from, comma - from));
            if (comma == word.size()) return converted;
            converted += ',';
            from = comma + 1;
        }
    };
}

TEST(Chunked, DenseNoteNumbers) {
    expectDenseSameAsReference<mmlconv::NoteStage>(
        {{"n60", "N88", "o5n10", ">n61<", "c", "N10"},
         {",", ",", ",", "o9>>", "O-", "n6", "N9x", "<<<<<<<<<<<<", "n", "o"},
         {}},
        trackByTrack(mmlconv::reference::convertNote));
}

// In the engine the note numbers' stage also writes the track defaults after
// every comma, commas close together among the commands included.
TEST(Chunked, DenseNoteNumbersWithTrackDefaults) {
    const auto notes = trackByTrack(mmlconv::reference::convertNote);
    expectDenseSameAsReference<mmlconv::NoteStage>(
        {{"n60,", "N88", ",o5n10", ">n61<,", ",", "N10"},
         {",,,", "o9>>", "O-", "n6,", "N9x", "<<<<<<<<<<<<", "n", "o", "O,"},
         {}},
        [&](std::string word) { return notes(mmlconv::reference::appendDefault(std::move(word))); }, true);
}

TEST(Chunked, DenseDottedRests) {
    expectDenseSameAsReference<mmlconv::DotRestStage>(
        {{"r8.", "r.", "r16.", "r4.", "r64.", "c8."},
         {"r..", "r4...", "l8", "L12r.", ",", ",", ",", "r3.", "r128.", "r.6", "8.", "r"},
         {}},
        trackByTrack(mmlconv::reference::convertDotRest));
}

TEST(Chunked, DenseVolumes) {
    expectDenseSameAsReference<mmlconv::VolumeStage>({{"V8", "v12", "V130", "V100", "v80", "V5c", "v9"},
                                                      {"V1", "cdefgabcdefgabcdefg", "V12V", "v1V", "V15"},
                                                      {"v0", "V0"}},
                                                     mmlconv::reference::convertVolume);
}

// Long words, many generated words run together, fed in pieces of up to a
// few KiB: the stages walk long dense stretches, where matches come many to
// a window of the scanner and the pieces a stage collects fill its buffer.
TEST(Chunked, LongWordsOfEveryToken) {
    mmlconv::testing::WordGenerator generator(29);
    std::mt19937_64 random(29);
    for (int round = 0; round < 1000; ++round) {
        std::string word;
        const int parts = std::uniform_int_distribution<int>(20, 120)(random);
        for (int part = 0; part < parts; ++part) word += generator.word();
        const std::string expected = mmlconv::reference::convert(word);
        for (bool track : {false, true}) {
            Collected sink;
            mmlconv::WordConverter converter(sink, track);
            for (std::size_t at = 0; at < word.size();) {
                const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 3000)(random);
                converter.feed(std::string_view(word).substr(at, size));
                at += size;
            }
            converter.finish();
            ASSERT_TRUE(sink.text == expected) << "word of " << word.size() << " bytes, seed round " << round;
        }
    }
}

// Runs the word converter with origins over `word`, cut into single bytes.
Collected convertTracked(std::string_view word) {
    Collected sink;
    mmlconv::WordConverter converter(sink, true);
    for (std::size_t i = 0; i < word.size(); ++i) converter.feed(word.substr(i, 1));
    converter.finish();
    return sink;
}

TEST(Origins, MarkWhatEachPassWrote) {
    struct Case {
        std::string word, converted, origins;
        const char* trap;
    };
    // Letters: . input, t track defaults, n note numbers, r dotted rests,
    // s dotted ties, v volumes.
    const Case cases[] = {
        {"V8cn49r8.,l8d.&eV3", "V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30", "vvv.nnnnnn..rrr.tttttttt...ssss..vvv",
         "every pass once; the V of the track defaults only changes case and back"},
        {"V100c", "V100c", ".....", "a volume whose letter only changes case and back is no rewrite"},
        {"v20", "V20", "v..", "a lower-case letter made upper case is"},
        {"v0V100", "v0v100", "..v...", "stage two stopped before stage one's lower-case letter: a change"},
        {"r.", "rr8", ".rr", "the added rest"},
        {"c.&d", "c&c8&d", ".sss..", "the added tied note, not the tie it keeps"},
        {"a,", "a,L4O4V100", "..tttttttt", "a trailing comma's defaults"},
        {"N10", "O0A+O4", "nnnnnn", "a whole expansion"},
    };
    for (const Case& c : cases) {
        Collected result = convertTracked(c.word);
        EXPECT_EQ(result.text, c.converted) << c.trap;
        EXPECT_EQ(result.origins, c.origins) << c.trap;
    }
}

TEST(Origins, CoverEveryByteOfEveryWord) {
    mmlconv::testing::WordGenerator generator(18);
    for (int i = 0; i < kWords / 10; ++i) {
        std::string word = generator.word();
        Collected result = convertTracked(word);
        ASSERT_EQ(result.text, mmlconv::convert(word));
        ASSERT_EQ(result.origins.size(), result.text.size());
        // What came from the input keeps its order: the input bytes of the
        // result, read in order, are a subsequence of the word.
        std::size_t at = 0;
        for (std::size_t b = 0; b < result.text.size(); ++b) {
            if (result.origins[b] != '.') continue;
            at = word.find(result.text[b], at);
            ASSERT_NE(at, std::string::npos) << word;
            ++at;
        }
    }
}

// A run of dots or a stretch with nothing to rewrite is passed on, never
// gathered: long ones convert exactly, fed in many pieces.
TEST(Chunked, LongRunsPassThrough) {
    const std::size_t kLong = 3 * 1000 * 1000;
    const std::string dots(kLong, '.'), notes(kLong, 'c');
    struct Case {
        std::string word, expected;
        const char* trap;
    };
    const Case cases[] = {
        {"c" + dots + "&d", "c" + dots + "&d", "more than three dots before a tie: the pass stops there"},
        {"r" + dots, "rr8r16r32r64r128" + dots.substr(5), "a rest's dots while their lengths are known"},
        {"n6" + notes + "0V8", "n6" + notes + "0V80", "a note number cut by a long stretch is none"},
        {"o5" + notes + "n60", "o5" + notes + "O5CO5", "the octave set long before"},
    };
    for (const Case& c : cases) {
        Collected sink;
        mmlconv::WordConverter converter(sink);
        for (std::size_t i = 0; i < c.word.size(); i += 4093) converter.feed(std::string_view(c.word).substr(i, 4093));
        converter.finish();
        EXPECT_TRUE(sink.text == c.expected) << c.trap;
    }
}

// The scanner the stages find their bytes with keeps the matches of a window
// of bytes as a mask: asked for positions in any order, over texts sparse
// and dense in matches, of every length around the window's, with bytes of
// every value, it finds what a byte-by-byte search finds; so does the search
// from the right.
TEST(ByteScanner, FindsWhatAByteByByteSearchFinds) {
    auto isMatch = [](auto c) { return (c == ',') | ((c | 0x20) == 'v'); };
    const std::string alphabet = std::string(",vVw\x80\xff\0c", 8);
    std::mt19937_64 random(23);
    for (int round = 0; round < 20000; ++round) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 200)(random);
        const std::size_t spread = std::uniform_int_distribution<std::size_t>(1, 40)(random);
        std::string text(size, 'c');
        for (char& c : text) {
            if (random() % spread == 0) c = alphabet[random() % alphabet.size()];
        }
        mmlconv::ByteScanner scanner(text, isMatch);
        for (int ask = 0; ask < 30; ++ask) {
            const std::size_t from = std::uniform_int_distribution<std::size_t>(0, size + 1)(random);
            std::size_t expected = from;
            while (expected < size && !isMatch(static_cast<unsigned char>(text[expected]))) ++expected;
            ASSERT_EQ(scanner.next(from), std::min(expected, size)) << "from " << from << " in " << size << " bytes";
            ASSERT_EQ(mmlconv::findFirst(text, std::min(from, size), isMatch), std::min(expected, size));
            // And from the right, over [low, high).
            const std::size_t low = std::min(from, size),
                              high = std::uniform_int_distribution<std::size_t>(low, size)(random);
            std::size_t last = high;
            while (last > low && !isMatch(static_cast<unsigned char>(text[last - 1]))) --last;
            ASSERT_EQ(mmlconv::findLast(text, low, high, isMatch), last == low ? mmlconv::kNotFound : last - 1)
                << "[" << low << ", " << high << ") in " << size << " bytes";
        }
    }
}

// A whole text: the words converted one by one, the whitespace between them
// copied as it stands, however the text is cut.
TEST(TextConverter, KeepsTheLayoutBetweenWords) {
    struct Case {
        std::string text, expected;
        const char* trap;
    };
    const Case cases[] = {
        {"", "", "nothing"},
        {"c,d\n  cde", "c,L4O4V100d\n  cde", "line end and blanks kept"},
        {"n60\r\nV8\r\n", "O5CO4\r\nV80\r\n", "CR LF kept"},
        {"\tr8.\v\fc.&d", "\tr8r16\v\fc&c8&d", "every whitespace byte, and a last word without a line end"},
        {std::string("a\0,\xff b", 6), std::string("a\0,L4O4V100\xff b", 14), "NUL and high bytes are word bytes"},
        {"\n\n\n", "\n\n\n", "blank lines only"},
    };
    std::mt19937_64 random(19);
    for (const Case& c : cases) {
        EXPECT_EQ(mmlconv::convertText(c.text), c.expected) << c.trap;
        for (int round = 0; round < 20; ++round) {
            Collected sink;
            mmlconv::TextConverter converter(sink, round % 2 == 1);
            for (std::string_view chunk : cut(c.text, random)) converter.feed(chunk);
            converter.finish();
            EXPECT_EQ(sink.text, c.expected) << c.trap;
        }
    }
}

}  // namespace
