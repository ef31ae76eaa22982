// The steps of a text are what each stage wrote: the worked example pass by
// pass, and on generated words the string functions applied one after another.
#include "pipeline/steps.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cases.hpp"
#include "pipeline/converter.hpp"
#include "pipeline/pass_table.hpp"
#include "reference/word_generator.hpp"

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

}  // namespace
