// The steps of a text are what each stage wrote: the worked example pass by
// pass, and on generated words the string functions applied one after another.
#include "pipeline/steps.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "cases.hpp"
#include "pipeline/converter.hpp"
#include "pipeline/pass_table.hpp"
#include "reference/word_generator.hpp"
#include "stage/run_stage.hpp"

namespace {

TEST(Steps, ShowTheRoadOfTheWorkedExample) {
    const auto steps = mmlconv::convertSteps("V8cn49r8.,l8d.&eV3");
    EXPECT_EQ(steps[0], "V8cn49r8.,L4O4V100l8d.&eV3");
    EXPECT_EQ(steps[1], "V8cO4C+O4r8.,L4O4V100l8d.&eV3");
    EXPECT_EQ(steps[2], "V8cO4C+O4r8r16,L4O4V100l8d.&eV3");
    EXPECT_EQ(steps[3], "V8cO4C+O4r8r16,L4O4V100l8d&d16&eV3");
    EXPECT_EQ(steps[4], "V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30");
}

TEST(Steps, AreThePassesOneAfterAnother) {
    mmlconv::testing::WordGenerator generator(61);
    for (int i = 0; i < 20000; ++i) {
        std::string text = generator.word();
        const auto steps = mmlconv::convertSteps(text);
        for (std::size_t k = 0; k < mmlconv::kPassCount; ++k) {
            text = mmlconv::kPasses[k].pass(std::move(text));
            ASSERT_EQ(steps[k], text) << mmlconv::kPasses[k].name;
        }
    }
}

TEST(Steps, OfASongEndInItsConversion) {
    const std::string song = "o5 n60c\nl8 d.&e, r.\n";
    const auto steps = mmlconv::convertSteps(song, true);
    EXPECT_EQ(steps[mmlconv::kPassCount - 1], mmlconv::convertText(song, mmlconv::TextUnit::kSong));
    EXPECT_EQ(steps[1], "o5 O5CO5c\nl8 d.&e,L4O4V100 r.\n") << "the note numbers read the song's octave";
}

// A text's steps cut as the converter cuts it: each MML@ song (or line, or
// word) through the passes on its own, what lies between as it stands; the
// last step is the conversion, however the text is fed.
TEST(Steps, OfATextAreThoseOfItsUnits) {
    struct Step final : mmlconv::Sink {
        std::string text, between;
        void feed(mmlconv::Chunk chunk) override { text.append(chunk.bytes); }
        void outside(mmlconv::Chunk chunk) override {
            text.append(chunk.bytes);
            between.append(chunk.bytes);
        }
    };
    const struct {
        const char* text;
        mmlconv::TextUnit unit;
        const char* notes;  // what the note numbers' step holds, and what was outside every unit
        const char* outside;
    } cases[] = {
        {"Title n60\nMML@o5c;\nmml@n60;", mmlconv::TextUnit::kSong, "Title n60\nMML@o5c;\nmml@O5CO4;",
         "Title n60\nMML@;\nmml@;"},
        {"MML@o5c\nMML@n60", mmlconv::TextUnit::kSong, "MML@o5c\nMML@O5CO4", "MML@MML@"},
        {"o5\nn60\n", mmlconv::TextUnit::kSong, "o5\nO5CO5\n", ""},
        {"o5\nn60\n\n", mmlconv::TextUnit::kLine, "o5\nO5CO4\n\n", "\n\n\n"},
        {"o5 n60\tn61", mmlconv::TextUnit::kWord, "o5 O5CO4\tO5C+O4", " \t"},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            std::array<Step, mmlconv::kPassCount> steps;
            std::array<mmlconv::Sink*, mmlconv::kPassCount> sinks;
            for (std::size_t i = 0; i < mmlconv::kPassCount; ++i) sinks[i] = &steps[i];
            mmlconv::TextStepsConverter converter(sinks, c.unit);
            converter.feed(std::string_view(text).substr(0, cut));
            converter.feed(std::string_view(text).substr(cut));
            converter.finish();
            EXPECT_EQ(steps[1].text, c.notes) << mmlconv::testing::printable(text) << " cut at " << cut;
            EXPECT_EQ(steps[1].between, c.outside) << mmlconv::testing::printable(text) << " cut at " << cut;
            EXPECT_EQ(steps[mmlconv::kPassCount - 1].text, mmlconv::convertText(text, c.unit))
                << mmlconv::testing::printable(text) << " cut at " << cut;
        }
    }
}

// Each MML@ song from its MML@ to where it ends: its ";", the next MML@, the
// end of the text; forgotten once a later part of the text is all that
// is asked about.
TEST(Steps, SayWhereEachSongOfATextIs) {
    std::array<mmlconv::StringSink, mmlconv::kPassCount> sinks;
    std::array<mmlconv::Sink*, mmlconv::kPassCount> steps;
    for (std::size_t i = 0; i < mmlconv::kPassCount; ++i) steps[i] = &sinks[i];
    mmlconv::TextStepsConverter converter(steps, mmlconv::TextUnit::kSong);
    auto spans = [&] {
        std::string all = std::to_string(converter.firstSong()) + ":";
        for (const auto& song : converter.songs())
            all.append(" ")
                .append(std::to_string(song.start))
                .append("-")
                .append(song.end == UINT64_MAX ? std::string("open") : std::to_string(song.end));
        return all;
    };
    converter.feed("T\nMML@c;MML@d\nMML@e");
    EXPECT_EQ(spans(), "1: 2-7 8-14 14-open");
    converter.finish();
    EXPECT_EQ(spans(), "1: 2-7 8-14 14-19");
    converter.forgetSongs(14);
    EXPECT_EQ(spans(), "3: 14-19");
}

}  // namespace
