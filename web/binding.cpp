// The web page's entry into the pass library: converts a whole text with
// `mmlconv::TextConverter`, exactly as the library converts a file (every
// word as the console program converts it, the whitespace between words as
// it stands), and says which pass wrote each stretch of the result.
//
// The converter keeps sources: every byte it writes comes with the pass that
// wrote it last, or with "input" for a byte that came through as it stood.
// The library's MarkFolder folds them into marks, one per run of bytes that
// the same pass wrote, as the bytes arrive. The page can show only so many
// marks, so at most `markLimit` are kept; the result is marked up to where
// the first mark beyond them begins, and the count of marks per pass still
// covers the whole text.
//
// The page talks to this file through C functions over the module's memory,
// so that text crosses as bytes with an explicit length and no byte value is
// special:
//
//   char* at = mmlconv_input(size);       // the page copies `size` bytes to `at`
//   size_t n = mmlconv_convert(limit);    // converts them as a text
//   mmlconv_result()                      // the `n` converted bytes
//   mmlconv_marks(), mmlconv_mark_count() // offset, length, pass of each mark
//   mmlconv_marked_until()                // the result is marked up to here
//   mmlconv_pass_marks()                  // marks per pass, whole text
//
//   size_t n = mmlconv_steps();           // the input as one word, pass by pass
//   mmlconv_result(), mmlconv_step_sizes()
//
// Passes are numbered from 1 in the order of `kPasses` (0 is the input), as
// `mmlconv::Origin` numbers them; `mmlconv_pass_id` and `mmlconv_pass_name`
// give their names. The buffers belong to this file and are reused by the
// next call, so the page allocates and frees nothing itself.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/converter.hpp"
#include "engine/marks.hpp"
#include "engine/steps.hpp"
#include "passes/passes.hpp"

namespace {

struct PageMark {
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t pass;
};

// Collects the converted bytes and folds their sources into marks.
class MarkingSink final : public mmlconv::Sink {
public:
    MarkingSink(std::string& out, std::size_t markLimit) : out_(out), folder_(markLimit) {}

    void write(mmlconv::Chunk chunk) override {
        out_.append(chunk.bytes);
        folder_.fold(chunk.sources, chunk.bytes.size());
    }
    mmlconv::MarkFolder& folder() { return folder_; }

private:
    std::string& out_;
    mmlconv::MarkFolder folder_;
};

std::string input;
std::string result;
std::vector<PageMark> marks;
std::size_t markedUntil = 0;
std::array<std::uint32_t, mmlconv::kPassCount> passMarks{};
std::array<std::uint32_t, mmlconv::kPassCount> stepSizes{};

}  // namespace

extern "C" {

// Makes room for a text of `size` bytes and returns where the page writes it.
char* mmlconv_input(std::size_t size) {
    input.resize(size);
    return input.data();
}

// Converts the text written at `mmlconv_input`, keeping at most `markLimit`
// marks, and returns the size of the result. The input buffer is released: a
// large paste need not be held twice while the page shows its result.
std::size_t mmlconv_convert(std::size_t markLimit) {
    result.clear();
    marks.clear();
    // The passes mostly lengthen a text; a little room up front saves most
    // of the regrowth on a large paste.
    result.reserve(input.size() + input.size() / 4);
    MarkingSink sink(result, markLimit);
    mmlconv::TextConverter converter(sink, mmlconv::TextUnit::kWord, true);
    converter.feed(input);
    converter.finish();
    mmlconv::MarkFolder& folder = sink.folder();
    folder.finish();
    for (const mmlconv::Mark& mark : folder.marks()) {
        marks.push_back({static_cast<std::uint32_t>(mark.offset), static_cast<std::uint32_t>(mark.length),
                         static_cast<std::uint32_t>(mark.pass)});
    }
    markedUntil = folder.markedUntil();
    for (std::size_t i = 0; i < passMarks.size(); ++i) passMarks[i] = static_cast<std::uint32_t>(folder.counts()[i]);
    std::string().swap(input);
    return result.size();
}

// The bytes of the last result, valid until the next call into this file.
const char* mmlconv_result() { return result.data(); }

// The kept marks of the last conversion, three 32-bit numbers each: offset
// and length in the result, and the pass.
const std::uint32_t* mmlconv_marks() { return &marks.data()->offset; }
std::size_t mmlconv_mark_count() { return marks.size(); }
std::size_t mmlconv_marked_until() { return markedUntil; }
const std::uint32_t* mmlconv_pass_marks() { return passMarks.data(); }

// Converts the input as one word and returns the size of all its steps: the
// text after each pass, one after the other, `mmlconv_step_sizes` long each.
std::size_t mmlconv_steps() {
    std::array<std::string, mmlconv::kPassCount> steps = mmlconv::convertSteps(input);
    std::string().swap(input);
    result.clear();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        stepSizes[i] = static_cast<std::uint32_t>(steps[i].size());
        result.append(steps[i]);
    }
    return result.size();
}
const std::uint32_t* mmlconv_step_sizes() { return stepSizes.data(); }

// The passes' names as markup and as people read them, for pass 1 to
// mmlconv_pass_count(); the bytes are not terminated, their size comes apart.
std::size_t mmlconv_pass_count() { return mmlconv::kPassCount; }
const char* mmlconv_pass_id(std::size_t pass) { return mmlconv::kPasses[pass - 1].id.data(); }
std::size_t mmlconv_pass_id_size(std::size_t pass) { return mmlconv::kPasses[pass - 1].id.size(); }
const char* mmlconv_pass_name(std::size_t pass) { return mmlconv::kPasses[pass - 1].name.data(); }
std::size_t mmlconv_pass_name_size(std::size_t pass) { return mmlconv::kPasses[pass - 1].name.size(); }

}  // extern "C"
