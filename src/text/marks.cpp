/*
 * Compares each byte's origin with the open run's, which carries over from one `fold` to the next
 * until another origin or `finish` closes it.
 */
#include "text/marks.hpp"

namespace mmlconv {

void MarkFolder::fold(const Source* sources, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const Origin origin = sources[i].pass();
        if (origin == run_) continue;
        endRun(offset_ + i);
        run_ = origin;
        runStart_ = offset_ + i;
    }
    offset_ += size;
}

void MarkFolder::finish() {
    endRun(offset_);
    run_ = Origin::kInput;
    if (markedUntil_ == UINT64_MAX) markedUntil_ = offset_;
}

void MarkFolder::endRun(std::uint64_t end) {
    if (run_ == Origin::kInput) return;
    ++counts_[static_cast<std::size_t>(run_) - 1];
    // Once one mark is dropped, later ones are only counted; `UINT64_MAX` means none has been.
    if (markedUntil_ != UINT64_MAX) return;
    if (marks_.size() == limit_) {
        markedUntil_ = runStart_;
        return;
    }
    marks_.push_back({runStart_, end - runStart_, run_});
}

}  // namespace mmlconv
