// The streaming stages fed in chunks of every size: each stage, and the whole
// engine, must give the step-by-step model's result however its input is cut,
// inside any construct (n6|0, r8|., .|&, V1|2), for words and for songs with
// layout, and must start afresh at every text. Also the shortcut of the stage
// contract (a stage skipped while idle stands as if it had been written the
// stretch), and the sources the engine reports.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cases.hpp"
#include "passes/dotted_rests.hpp"
#include "passes/dotted_ties.hpp"
#include "passes/note_numbers.hpp"
#include "passes/passes.hpp"
#include "passes/track_defaults.hpp"
#include "passes/volumes.hpp"
#include "pipeline/converter.hpp"
#include "reference/reference.hpp"
#include "reference/word_generator.hpp"
#include "stage/byte_search.hpp"

namespace {

constexpr int kWords = 200000;

// Gathers what a stage or the engine writes: the bytes, and where sources
// are kept, the origin of each as a letter and its position.
struct Collected final : mmlconv::Sink {
    std::string text;
    std::string origins;  // one letter per byte, see originLetter
    std::vector<std::uint64_t> positions;
    int textsEnded = 0;

    static char originLetter(mmlconv::Origin origin) {
        return ".tnrsv"[static_cast<int>(origin)];  // input, track defaults, notes, rests, ties (slurs), volumes
    }
    void feed(mmlconv::Chunk chunk) override {
        text.append(chunk.bytes);
        if (chunk.sources == nullptr) return;
        for (std::size_t i = 0; i < chunk.bytes.size(); ++i) {
            origins += originLetter(chunk.sources[i].pass());
            positions.push_back(chunk.sources[i].position);
        }
    }
    void finish() override { ++textsEnded; }
    void clear() {
        text.clear();
        origins.clear();
        positions.clear();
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

// A stage under test, fed through `feed` and ended with `finish`, each time
// with the same objects, so that each must start afresh at the end of a text.
// Where it has `feedLast`, the last chunk of every text comes with its end
// through that instead.
struct StageUnderTest {
    std::function<void(mmlconv::Chunk)> write;
    std::function<void()> end;
    std::function<void(mmlconv::Chunk)> feedLast = nullptr;
};

using Reference = std::function<std::string(std::string)>;

// Generated texts: words, or songs of several words with layout between
// them and, now and then, inside a construct.
std::string generatedText(mmlconv::testing::WordGenerator& generator, std::mt19937_64& random, bool song) {
    if (!song) return generator.word();
    static const char* const kLayout[] = {" ", "\n", "\r\n", "\t", "  ", "\v", "\f", " \n\n"};
    std::string text;
    const int words = std::uniform_int_distribution<int>(1, 6)(random);
    for (int i = 0; i < words; ++i) {
        if (i > 0) text += kLayout[random() % std::size(kLayout)];
        text += generator.word();
    }
    return text;
}

void expectChunkedSameAsReference(StageUnderTest stage, Collected& sink, const Reference& reference, std::uint64_t seed,
                                  bool songs = false) {
    mmlconv::testing::WordGenerator generator(seed);
    std::mt19937_64 random(seed);
    // A song holds a few words: fewer of them reach as many words.
    for (int i = 0; i < (songs ? kWords / 4 : kWords); ++i) {
        const std::string text = generatedText(generator, random, songs);
        std::vector<std::string_view> chunks = cut(text, random);
        sink.clear();
        if (stage.feedLast && !chunks.empty()) {
            for (std::size_t k = 0; k + 1 < chunks.size(); ++k) stage.write({chunks[k]});
            stage.feedLast({chunks.back()});
        } else {
            for (std::string_view chunk : chunks) stage.write({chunk});
            stage.end();
        }
        const std::string expected = reference(text);
        if (sink.text == expected) continue;
        std::string cuts;
        for (std::string_view chunk : chunks) cuts += std::string(chunk) + "|";
        FAIL() << "text cut as \"" << mmlconv::testing::printable(cuts) << "\" gives \""
               << mmlconv::testing::printable(sink.text) << "\", expected \"" << mmlconv::testing::printable(expected)
               << "\"";
    }
}

template <typename Stage, typename... Options>
void expectStageSameAsReference(const Reference& reference, std::uint64_t seed, Options... options) {
    for (bool lastWithEnd : {false, true}) {
        Collected sink;
        Stage stage(sink, false, options...);
        StageUnderTest under{[&](mmlconv::Chunk c) { stage.feed(c); }, [&] { stage.finish(); }};
        if (lastWithEnd) under.feedLast = [&](mmlconv::Chunk c) { stage.feedLast(c); };
        expectChunkedSameAsReference(under, sink, reference, seed);
    }
}

TEST(Chunked, TrackDefaults) {
    expectStageSameAsReference<mmlconv::TrackDefaultsStage>(mmlconv::reference::appendDefault, 11);
}

TEST(Chunked, NoteNumbers) {
    expectStageSameAsReference<mmlconv::NoteNumbersStage>(mmlconv::reference::convertNote, 12);
}

TEST(Chunked, DottedRests) {
    expectStageSameAsReference<mmlconv::DottedRestsStage>(mmlconv::reference::convertDotRest, 13);
}

TEST(Chunked, DottedTies) {
    expectStageSameAsReference<mmlconv::DottedTiesStage>(mmlconv::reference::convertDotSlur, 14);
}

TEST(Chunked, Volumes) { expectStageSameAsReference<mmlconv::VolumesStage>(mmlconv::reference::convertVolume, 15); }

// The whole engine, keeping sources and not (which changes no byte), on
// words as the console converts them and on songs, with the last bytes of
// every text fed before its end or with it.
TEST(Chunked, Engine) {
    for (bool songs : {false, true}) {
        for (bool track : {false, true}) {
            for (bool lastWithEnd : {false, true}) {
                Collected sink;
                mmlconv::Converter converter(sink, {.trackSources = track, .song = songs});
                StageUnderTest under{[&](mmlconv::Chunk c) { converter.feed(c.bytes); }, [&] { converter.finish(); }};
                if (lastWithEnd) under.feedLast = [&](mmlconv::Chunk c) { converter.feedLast(c.bytes); };
                expectChunkedSameAsReference(under, sink,
                                             songs ? mmlconv::reference::convertSong : mmlconv::reference::convert,
                                             (songs ? 20 : 16) + (track ? 1 : 0), songs);
                EXPECT_EQ(sink.textsEnded, songs ? kWords / 4 : kWords);
            }
        }
    }
}

// The sources of a text whose last bytes come with its end are those of the
// same text fed and then ended, byte for byte, and so is the text.
TEST(Chunked, LastBytesWithTheEndKeepTheirSources) {
    mmlconv::testing::WordGenerator generator(23);
    std::mt19937_64 random(23);
    for (bool songs : {false, true}) {
        Collected apart, together;
        mmlconv::Converter fed(apart, {.trackSources = true, .song = songs});
        mmlconv::Converter ended(together, {.trackSources = true, .song = songs});
        for (int i = 0; i < kWords / 4; ++i) {
            const std::string text = generatedText(generator, random, songs);
            const std::vector<std::string_view> chunks = cut(text, random);
            for (std::string_view chunk : chunks) fed.feed(chunk);
            fed.finish();
            for (std::size_t k = 0; k + 1 < chunks.size(); ++k) ended.feed(chunks[k]);
            ended.feedLast(chunks.empty() ? std::string_view() : chunks.back());
        }
        EXPECT_EQ(together.text, apart.text);
        EXPECT_EQ(together.origins, apart.origins);
        EXPECT_EQ(together.positions, apart.positions);
        EXPECT_EQ(together.textsEnded, apart.textsEnded);
        EXPECT_NE(apart.origins.find_first_not_of('.'), std::string::npos) << "some bytes were rewritten";
    }
}

// The stage contract's shortcut: while a stage is idle, a stretch with no
// byte it acts on may go past it, the stage told of it with `skip`. Every
// stage, fed songs through a front that skips it wherever it may, must give
// what it gives when written everything.
template <typename Stage, typename... Options>
void expectSkippingChangesNothing(const Reference& reference, std::uint64_t seed, Options... options) {
    Collected sink;
    Stage stage(sink, false, options...);
    std::uint64_t skipped = 0;
    auto write = [&](mmlconv::Chunk chunk) {
        std::string_view bytes = chunk.bytes;
        while (!bytes.empty()) {
            if (!stage.idle()) {
                stage.feed({bytes});
                return;
            }
            const std::size_t stretch = mmlconv::findFirst(bytes, 0, Stage::actsOn);
            if (stretch > 0) {
                stage.skip(bytes.substr(0, stretch));
                sink.feed({bytes.substr(0, stretch)});
                skipped += stretch;
            }
            if (stretch == bytes.size()) return;
            // The byte it acts on goes in, and whatever follows while it is
            // busy with it.
            stage.feed({bytes.substr(stretch, 1)});
            bytes.remove_prefix(stretch + 1);
        }
    };
    expectChunkedSameAsReference({write, [&] { stage.finish(); }}, sink, reference, seed, true);
    EXPECT_GT(skipped, 0u) << "the shortcut was taken";
}

TEST(StageContract, SkippingAnIdleStageChangesNothing) {
    namespace reference = mmlconv::reference;
    expectSkippingChangesNothing<mmlconv::TrackDefaultsStage>(reference::appendDefault, 41);
    expectSkippingChangesNothing<mmlconv::NoteNumbersStage>(reference::convertSongNotes, 42,
                                                            mmlconv::StageOptions{.layout = true});
    expectSkippingChangesNothing<mmlconv::NoteNumbersStage>(
        [](std::string text) { return reference::convertSongNotes(reference::appendDefault(std::move(text))); }, 43,
        mmlconv::StageOptions{.writesPrevious = true, .layout = true});
    expectSkippingChangesNothing<mmlconv::DottedRestsStage>(reference::convertDotRest, 44);
    expectSkippingChangesNothing<mmlconv::DottedTiesStage>(reference::convertDotSlur, 45);
    expectSkippingChangesNothing<mmlconv::VolumesStage>(reference::convertVolume, 46);
}

// The contract's narrower test for the short last bytes of a text: where a
// stage says they pass it as they stand, the idle stage writes them so,
// even where they hold bytes it acts on.
template <typename Stage>
void expectPassingUnchangedHolds(std::uint64_t seed) {
    mmlconv::testing::WordGenerator generator(seed);
    std::mt19937_64 random(seed);
    Collected sink;
    Stage stage(sink, false);
    int passedActedOn = 0;
    for (int i = 0; i < kWords / 4; ++i) {
        const std::string text = generatedText(generator, random, true);
        const std::vector<std::string_view> chunks = cut(text, random);
        if (chunks.empty()) continue;
        sink.clear();
        for (std::size_t k = 0; k + 1 < chunks.size(); ++k) stage.feed({chunks[k]});
        const std::string_view last = chunks.back();
        const bool passes = stage.idle() && Stage::passesUnchanged(last);
        const std::size_t before = sink.text.size();
        stage.feedLast({last});
        if (!passes) continue;
        ASSERT_EQ(sink.text.substr(before), last) << "the text \"" << mmlconv::testing::printable(text) << "\"";
        if (mmlconv::findFirst(last, 0, Stage::actsOn) < last.size()) ++passedActedOn;
    }
    EXPECT_GT(passedActedOn, 0) << "some last bytes with bytes the stage acts on passed";
}

TEST(StageContract, WhatAStageLetsPassComesOutAsItStands) {
    expectPassingUnchangedHolds<mmlconv::DottedRestsStage>(47);
}

// The note numbers' stage in a song: an octave letter before layout reads
// nothing, as at the end of the text, and every other byte of layout is one
// no rule reads.
TEST(Chunked, NoteNumbersInASong) {
    Collected sink;
    mmlconv::NoteNumbersStage stage(sink, false, {.layout = true});
    expectChunkedSameAsReference({[&](mmlconv::Chunk c) { stage.feed(c); }, [&] { stage.finish(); }}, sink,
                                 mmlconv::reference::convertSongNotes, 47, true);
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
                stage.feed({std::string_view(word).substr(at, size)});
                at += size;
            }
            stage.finish();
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
        stage.feed({word});
        stage.finish();
        ASSERT_TRUE(sink.text == expected) << unit << " repeated";
    }
}

TEST(Chunked, DenseDottedTies) {
    expectDenseSameAsReference<mmlconv::DottedTiesStage>(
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
    expectDenseSameAsReference<mmlconv::NoteNumbersStage>(
        {{"n60", "N88", "o5n10", ">n61<", "c", "N10"},
         {",", ",", ",", "o9>>", "O-", "n6", "N9x", "<<<<<<<<<<<<", "n", "o"},
         {}},
        trackByTrack(mmlconv::reference::convertNote));
}

// In the engine the note numbers' stage also writes the track defaults after
// every comma, commas close together among the commands included.
TEST(Chunked, DenseNoteNumbersWithTrackDefaults) {
    const auto notes = trackByTrack(mmlconv::reference::convertNote);
    expectDenseSameAsReference<mmlconv::NoteNumbersStage>(
        {{"n60,", "N88", ",o5n10", ">n61<,", ",", "N10"},
         {",,,", "o9>>", "O-", "n6,", "N9x", "<<<<<<<<<<<<", "n", "o", "O,"},
         {}},
        [&](std::string word) { return notes(mmlconv::reference::appendDefault(std::move(word))); },
        mmlconv::StageOptions{.writesPrevious = true});
}

TEST(Chunked, DenseDottedRests) {
    expectDenseSameAsReference<mmlconv::DottedRestsStage>(
        {{"r8.", "r.", "r16.", "r4.", "r64.", "c8."},
         {"r..", "r4...", "l8", "L12r.", ",", ",", ",", "r3.", "r128.", "r.6", "8.", "r"},
         {}},
        trackByTrack(mmlconv::reference::convertDotRest));
}

TEST(Chunked, DenseVolumes) {
    expectDenseSameAsReference<mmlconv::VolumesStage>({{"V8", "v12", "V130", "V100", "v80", "V5c", "v9"},
                                                       {"V1", "cdefgabcdefgabcdefg", "V12V", "v1V", "V15"},
                                                       {"v0", "V0"}},
                                                      mmlconv::reference::convertVolume);
}

// Long words, many generated words run together, fed in pieces of up to a
// few KiB: the stages walk long dense stretches, where matches come many to
// a window of the scanner and the pieces a stage gathers fill its buffer.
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
            mmlconv::Converter converter(sink, {.trackSources = track});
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

// A run of dots or a stretch with nothing to rewrite is passed on, never
// gathered: long ones convert exactly, fed in many pieces.
TEST(Chunked, LongRunsPassThrough) {
    const std::size_t kLong = 3 * 1000 * 1000;
    const std::string dots(kLong, '.'), notes(kLong, 'c'), blanks(kLong, ' ');
    struct Case {
        std::string text, expected;
        bool song;
        const char* trap;
    };
    const Case cases[] = {
        {"c" + dots + "&d", "c" + dots + "&d", false, "too many dots before a tie for their lengths"},
        {"r" + dots, "rr8r16r32r64r128" + dots.substr(5), false, "a rest's dots while their lengths are known"},
        {"n6" + notes + "0V8", "n6" + notes + "0V80", false, "a note number cut by a long stretch is none"},
        {"o5" + notes + "n60", "o5" + notes + "O5CO5", false, "the octave set long before"},
        {"o5" + blanks + "n60" + blanks + "l8" + blanks + "d.&e",
         "o5" + blanks + "O5CO5" + blanks + "l8" + blanks + "d&d16&e", true, "a song's context across long layout"},
        {"c4." + blanks + "&d", "c4." + blanks + "&d", true, "layout between the dot and the tie"},
    };
    for (const Case& c : cases) {
        Collected sink;
        mmlconv::Converter converter(sink, {.song = c.song});
        for (std::size_t i = 0; i < c.text.size(); i += 4093) converter.feed(std::string_view(c.text).substr(i, 4093));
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

}  // namespace
