#include "stage/stage_output.hpp"

namespace mmlconv {

namespace {
// The limit, and what one step may write past it: a stretch of up to the copy
// limit (or a fixed-size move of 64), then a room.
constexpr std::size_t kCapacity = 64 * 1024 + StageOutput::kCopyLimit + 64 + StageOutput::kRoom;
}  // namespace

StageOutput::StageOutput(Sink& next, bool tracked) : next_(next), tracked_(tracked), bytes_(new char[kCapacity]) {
    static_assert(kGatherLimit + kCopyLimit + 64 + kRoom == kCapacity);
    if (tracked_) sources_.reset(new Source[kCapacity]);
    at_ = bytes_.get();
    limit_ = bytes_.get() + kGatherLimit;
}

void StageOutput::passLong(std::size_t from, std::size_t to) {
    forward();
    next_.feed(input_.slice(from, to - from));
}

void Stage::feedLast(Chunk chunk) {
    if (!chunk.bytes.empty()) {
        output().holdToEnd();
        feed(chunk);
    }
    finish();
}

void StageOutput::forward() {
    const auto size = static_cast<std::size_t>(at_ - bytes_.get());
    if (size == 0) return;
    at_ = bytes_.get();
    next_.feed({std::string_view(bytes_.get(), size), tracked_ ? sources_.get() : nullptr, bytes_.get()});
}

}  // namespace mmlconv
