// Marks: every stretch a pass wrote, and nothing more, however long the
// plain stretches around it and however the text reaches the engine.
#include "text/marks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/converter.hpp"

namespace {

using mmlconv::Mark;
using mmlconv::Origin;
using mmlconv::TextUnit;

struct Marked final : mmlconv::Sink {
    std::string text;
    mmlconv::MarkFolder folder;
    std::vector<mmlconv::Source> sources;
    void feed(mmlconv::Chunk chunk) override {
        text.append(chunk.bytes);
        ASSERT_NE(chunk.sources, nullptr) << "a chain that keeps sources keeps them for every chunk";
        folder.fold(chunk.sources, chunk.bytes.size());
        sources.insert(sources.end(), chunk.sources, chunk.sources + chunk.bytes.size());
    }
};

Marked convertMarked(const std::string& text, TextUnit unit, std::size_t piece) {
    Marked sink;
    mmlconv::TextConverter converter(sink, unit, true);
    for (std::size_t at = 0; at < text.size(); at += piece) converter.feed(std::string_view(text).substr(at, piece));
    converter.finish();
    sink.folder.finish();
    return sink;
}

// One rewrite of each pass, with long plain stretches around it (longer than
// any a stage copies among the pieces it gathers): one mark of exactly the
// bytes the pass wrote, at the place of what it replaced.
TEST(Marks, CoverExactlyWhatEachPassWroteAmidLongPlainStretches) {
    const struct {
        std::string rewrite, written;
        std::size_t at;  // where the written bytes start in the rewrite's conversion
        Origin pass;
        std::size_t from;  // what they replaced starts here in the rewrite
    } cases[] = {
        {"a,", "L4O4V100", 2, Origin::kTrackDefaults, 1},
        {"n60", "O5CO4", 0, Origin::kNoteNumbers, 0},
        {"r8.", "r16", 2, Origin::kDottedRests, 2},
        {"c4.&", "&c8", 2, Origin::kDottedTies, 2},
        {"V8", "V80", 0, Origin::kVolumes, 0},
    };
    for (const auto& c : cases) {
        for (const std::string& plain : {std::string(600, 'c'), std::string(600, ' '), std::string(300, '\n')}) {
            for (TextUnit unit : {TextUnit::kSong, TextUnit::kWord}) {
                for (std::size_t piece : {std::size_t{7}, std::size_t{100000}}) {
                    const std::string text = plain + c.rewrite + plain;
                    const Marked result = convertMarked(text, unit, piece);
                    ASSERT_EQ(result.folder.marks().size(), 1u) << c.rewrite;
                    const Mark& mark = result.folder.marks()[0];
                    EXPECT_EQ(mark.offset, plain.size() + c.at) << c.rewrite;
                    EXPECT_EQ(mark.length, c.written.size())
                        << c.rewrite << ": the mark ends where the pass's bytes do";
                    EXPECT_EQ(mark.pass, c.pass) << c.rewrite;
                    EXPECT_EQ(result.text.substr(mark.offset, mark.length), c.written);
                    EXPECT_EQ(result.sources[mark.offset].position, plain.size() + c.from)
                        << c.rewrite << ": its source is what it replaced";
                    EXPECT_EQ(result.sources.back().position, text.size() - 1) << "the input keeps its positions";
                    EXPECT_EQ(result.folder.markedUntil(), result.text.size());
                }
            }
        }
    }
}

// Every byte of the input that stands in the output stands at its own
// position; every other is at the start of what its rewrite replaced.
TEST(Marks, SourcesPlaceEveryByteOfTheOutputInTheInput) {
    const std::string text = "V8cn49r8.,l8d.&eV3\n  cde,n60 c+4..&d";
    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, text.size()}) {
        const Marked result = convertMarked(text, TextUnit::kSong, piece);
        ASSERT_EQ(result.sources.size(), result.text.size());
        for (std::size_t i = 0; i < result.text.size(); ++i) {
            const mmlconv::Source source = result.sources[i];
            ASSERT_LT(source.position, text.size());
            const char from = text[source.position];
            switch (source.pass()) {
                case Origin::kInput:
                    EXPECT_EQ(result.text[i], from) << "byte " << i;
                    break;
                case Origin::kTrackDefaults:
                    EXPECT_EQ(from, ',') << "byte " << i;
                    break;
                case Origin::kNoteNumbers:
                    EXPECT_EQ(from | 0x20, 'n') << "byte " << i;
                    break;
                case Origin::kDottedRests:
                case Origin::kDottedTies:
                    EXPECT_EQ(from, '.') << "byte " << i;
                    break;
                case Origin::kVolumes:
                    EXPECT_EQ(from | 0x20, 'v') << "byte " << i;
                    break;
            }
        }
    }
}

TEST(Marks, AreKeptUpToTheLimitAndCountedBeyondIt) {
    std::string text;
    for (int i = 0; i < 10; ++i) text += "V8c";
    Marked sink;
    sink.folder = mmlconv::MarkFolder(4);
    mmlconv::TextConverter converter(sink, TextUnit::kSong, true);
    converter.feed(text);
    converter.finish();
    sink.folder.finish();
    EXPECT_EQ(sink.folder.marks().size(), 4u);
    EXPECT_EQ(sink.folder.markedUntil(), 4u * 4) << "marked up to where the fifth mark begins";
    EXPECT_EQ(sink.folder.counts()[static_cast<std::size_t>(Origin::kVolumes) - 1], 10u);
}

}  // namespace
