// Marks: the stretches of a conversion that each pass wrote, for showing a
// result with every rewrite in its pass's colour. The sources the engine
// keeps say, for every byte, which pass wrote it last; a mark is a run of
// bytes that the same pass wrote, and ends wherever a byte of another pass,
// or from the input, follows, or the text ends. So V8 followed by 600 c
// gives one mark of the 3 bytes V80, and a, followed by 600 c one of the 8
// bytes of the track defaults.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/pass_table.hpp"
#include "stage/chunk.hpp"

namespace mmlconv {

struct Mark {
    std::uint64_t offset;  // in the output
    std::uint64_t length;
    Origin pass;
};

// Folds the sources of a conversion into marks as its chunks come, one look
// at each byte. Only the first `limit` marks are kept (a page can show only
// so many); the output is marked up to where the first mark beyond them
// begins, and the count of marks per pass still covers the whole output.
class MarkFolder {
public:
    explicit MarkFolder(std::size_t limit = SIZE_MAX) : limit_(limit) {}

    // The sources of the output's next `size` bytes.
    void fold(const Source* sources, std::size_t size);
    // The output is complete: ends the last mark.
    void finish();

    const std::vector<Mark>& marks() const { return marks_; }
    // The output up to here has every mark it holds kept.
    std::uint64_t markedUntil() const { return markedUntil_; }
    // Marks of each pass (index: Origin - 1), kept or not.
    const std::array<std::uint64_t, kPassCount>& counts() const { return counts_; }

private:
    void endRun(std::uint64_t end);

    std::size_t limit_;
    std::vector<Mark> marks_;
    std::array<std::uint64_t, kPassCount> counts_{};
    std::uint64_t offset_ = 0;
    std::uint64_t markedUntil_ = UINT64_MAX;
    Origin run_ = Origin::kInput;
    std::uint64_t runStart_ = 0;
};

}  // namespace mmlconv
