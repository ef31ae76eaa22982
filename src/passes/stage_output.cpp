// What a stage writes for one chunk of its input, handed on in as few pieces
// as possible.
#include <algorithm>

#include "stages.hpp"

namespace mmlconv {

namespace {
// The limit, one more piece, and the slack a fixed-size move may overrun by.
constexpr std::size_t kRoom = 64 * 1024 + 2 * StageOutput::kCopyLimit + StageOutput::kPadded;
}  // namespace

StageOutput::StageOutput(Sink& next, bool trackOrigins)
    : next_(next), trackOrigins_(trackOrigins), bytes_(new char[kRoom]) {
    static_assert(std::is_same_v<std::underlying_type_t<Origin>, unsigned char>);
    if (trackOrigins_) origins_.reset(new Origin[kRoom]);
}

void StageOutput::collectDirect() {
    std::size_t from = directFrom_, to = directTo_;
    directFrom_ = directTo_ = 0;
    if (to - from > kCopyLimit) {
        next_.write(
            {input_.bytes.substr(from, to - from), input_.origins == nullptr ? nullptr : input_.origins + from});
    } else {
        copyInput(from, to);
    }
}

void StageOutput::passLong(std::size_t from, std::size_t to) {
    forwardDirect();
    forwardCollected();
    directFrom_ = from;
    directTo_ = to;
}

void StageOutput::forwardDirect() {
    if (directFrom_ >= directTo_) return;
    std::size_t from = directFrom_, to = directTo_;
    directFrom_ = directTo_ = 0;
    next_.write({input_.bytes.substr(from, to - from),
                 trackOrigins_ && input_.origins != nullptr ? input_.origins + from : nullptr,
                 input_.writable == nullptr ? nullptr : input_.writable + from});
}

void StageOutput::forwardCollected() {
    if (size_ == 0) return;
    std::size_t size = size_;
    size_ = 0;
    next_.write({std::string_view(bytes_.get(), size), trackOrigins_ ? origins_.get() : nullptr, bytes_.get()});
}

}  // namespace mmlconv
