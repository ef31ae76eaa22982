// Checks every pass and scanner against the step-by-step model on a few
// hundred thousand generated words each, byte for byte. A failure is shrunk
// to a short input before it is reported.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cases.hpp"
#include "passes/passes.hpp"
#include "pipeline/converter.hpp"
#include "reference/reference.hpp"
#include "reference/word_generator.hpp"

namespace {

using TextPass = std::function<std::string(std::string)>;

constexpr int kWordsPerPass = 200000;

// Removes characters from a failing input for as long as it keeps failing.
std::string shrink(std::string input, const std::function<bool(const std::string&)>& fails) {
    for (bool smaller = true; smaller;) {
        smaller = false;
        for (std::size_t i = 0; i < input.size(); ++i) {
            std::string candidate = input;
            candidate.erase(i, 1);
            if (fails(candidate)) {
                input = candidate;
                smaller = true;
                --i;
            }
        }
    }
    return input;
}

using mmlconv::testing::printable;

void expectSameAsReference(const TextPass& fast, const TextPass& reference, std::uint64_t seed) {
    auto fails = [&](const std::string& input) { return fast(input) != reference(input); };
    mmlconv::testing::WordGenerator generator(seed);
    for (int i = 0; i < kWordsPerPass; ++i) {
        std::string input = generator.word();
        if (!fails(input)) continue;
        std::string small = shrink(input, fails);
        FAIL() << "input \"" << printable(small) << "\" gives \"" << printable(fast(small)) << "\", expected \""
               << printable(reference(small)) << "\"";
    }
}

TEST(Differential, AppendDefault) {
    expectSameAsReference(mmlconv::appendDefault, mmlconv::reference::appendDefault, 1);
}

TEST(Differential, ConvertNote) { expectSameAsReference(mmlconv::convertNote, mmlconv::reference::convertNote, 2); }

TEST(Differential, ConvertDotRest) {
    expectSameAsReference(mmlconv::convertDotRest, mmlconv::reference::convertDotRest, 3);
}

TEST(Differential, ConvertDotSlur) {
    expectSameAsReference(mmlconv::convertDotSlur, mmlconv::reference::convertDotSlur, 4);
}

TEST(Differential, ConvertVolume) {
    expectSameAsReference(mmlconv::convertVolume, mmlconv::reference::convertVolume, 5);
}

TEST(Differential, WholeConversion) { expectSameAsReference(mmlconv::convert, mmlconv::reference::convert, 6); }

// The scanners, at every limit from before the start to past the end.
TEST(Differential, Scanners) {
    mmlconv::testing::WordGenerator generator(7);
    for (int i = 0; i < kWordsPerPass / 10; ++i) {
        std::string text = generator.word();
        for (std::int64_t limit = -2; limit <= static_cast<std::int64_t>(text.size()) + 2; ++limit) {
            ASSERT_EQ(mmlconv::currentOctave(text, limit), mmlconv::reference::currentOctave(text, limit))
                << "text \"" << printable(text) << "\", limit " << limit;
            ASSERT_EQ(mmlconv::currentLength(text, limit), mmlconv::reference::currentLength(text, limit))
                << "text \"" << printable(text) << "\", limit " << limit;
        }
    }
}

}  // namespace

namespace {

// The shortcut a front end takes for text that no pass can change must agree
// with the passes themselves.
TEST(ConvertsToItself, AgreesWithThePasses) {
    mmlconv::testing::WordGenerator generator(8);
    for (int i = 0; i < kWordsPerPass; ++i) {
        std::string word = generator.word();
        std::string plain;
        for (char c : word) {
            if (std::string_view(",.nNvV").find(c) == std::string_view::npos) plain += c;
        }
        ASSERT_TRUE(mmlconv::convertsToItself(plain)) << printable(plain);
        ASSERT_EQ(mmlconv::convert(plain), plain) << printable(plain);
        ASSERT_EQ(mmlconv::convertsToItself(word), word == plain) << printable(word);
    }
    // Each of the bytes, at every place in a block of the fast scan.
    for (char c : std::string_view(",.nNvV")) {
        for (std::size_t at = 0; at < 40; ++at) {
            std::string text(40, 'c');
            text[at] = c;
            EXPECT_FALSE(mmlconv::convertsToItself(text)) << c << " at " << at;
        }
    }
}

}  // namespace
