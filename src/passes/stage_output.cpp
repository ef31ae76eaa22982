// What a stage writes for one chunk of its input, handed on in as few pieces
// as possible.
#include <algorithm>

#include "stages.hpp"

namespace mmlconv {

namespace {
// A stretch of input this short is copied among the collected pieces rather
// than handed on by itself; a longer one is handed on where it lies.
constexpr std::size_t kCopyLimit = 512;
// Collected pieces are handed on once they come to this much.
constexpr std::size_t kCollectLimit = 64 * 1024;
}  // namespace

void StageOutput::begin(Chunk input) {
    input_ = input;
    directFrom_ = directTo_ = 0;
}

void StageOutput::pass(std::size_t from, std::size_t to) {
    if (from >= to) return;
    if (directFrom_ < directTo_ && directTo_ == from) {
        directTo_ = to;
        return;
    }
    forwardDirect();
    if (!collected_.empty() && to - from <= kCopyLimit) {
        collected_.append(input_.bytes.substr(from, to - from));
        if (trackOrigins_) {
            if (input_.origins == nullptr) {
                collectedOrigins_.insert(collectedOrigins_.end(), to - from, Origin::kInput);
            } else {
                collectedOrigins_.insert(collectedOrigins_.end(), input_.origins + from, input_.origins + to);
            }
        }
        if (collected_.size() >= kCollectLimit) forwardCollected();
        return;
    }
    forwardCollected();
    directFrom_ = from;
    directTo_ = to;
}

void StageOutput::write(std::string_view bytes, Origin origin) {
    if (directFrom_ < directTo_) {
        if (directTo_ - directFrom_ > kCopyLimit) {
            forwardDirect();
        } else {
            std::size_t from = directFrom_, to = directTo_;
            directFrom_ = directTo_ = 0;
            collected_.append(input_.bytes.substr(from, to - from));
            if (trackOrigins_) {
                if (input_.origins == nullptr) {
                    collectedOrigins_.insert(collectedOrigins_.end(), to - from, Origin::kInput);
                } else {
                    collectedOrigins_.insert(collectedOrigins_.end(), input_.origins + from, input_.origins + to);
                }
            }
        }
    }
    collected_.append(bytes);
    if (trackOrigins_) collectedOrigins_.insert(collectedOrigins_.end(), bytes.size(), origin);
    if (collected_.size() >= kCollectLimit) forwardCollected();
}

void StageOutput::end() {
    forwardDirect();
    forwardCollected();
}

void StageOutput::forwardDirect() {
    if (directFrom_ >= directTo_) return;
    std::size_t from = directFrom_, to = directTo_;
    directFrom_ = directTo_ = 0;
    next_.write({input_.bytes.substr(from, to - from),
                 trackOrigins_ && input_.origins != nullptr ? input_.origins + from : nullptr});
}

void StageOutput::forwardCollected() {
    if (collected_.empty()) return;
    next_.write({collected_, trackOrigins_ ? collectedOrigins_.data() : nullptr});
    collected_.clear();
    collectedOrigins_.clear();
}

void Tail::append(std::string_view bytes) {
    if (bytes.size() >= bytes_.size()) {
        std::copy(bytes.end() - bytes_.size(), bytes.end(), bytes_.begin());
        size_ = bytes_.size();
        return;
    }
    std::size_t keep = std::min(size_, bytes_.size() - bytes.size());
    std::copy(bytes_.begin() + (size_ - keep), bytes_.begin() + size_, bytes_.begin());
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + keep);
    size_ = keep + bytes.size();
}

}  // namespace mmlconv
