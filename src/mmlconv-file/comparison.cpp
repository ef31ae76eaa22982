// Comparing a conversion with its input as both stream past.
#include "mmlconv-file/comparison.hpp"

#include <algorithm>

namespace mmlconv::file_tool {

void Comparison::feed(std::string_view bytes, Side side) {
    // The side ahead adds to its lead; the other side matches the lead and,
    // once past it, overtakes and leads with the rest.
    if (differs_ || bytes.empty()) return;
    if (start_ == held_.size() || side == ahead_) {
        held_.erase(0, start_);
        start_ = 0;
        held_.append(bytes);
        ahead_ = side;
        return;
    }
    std::size_t common = std::min(held_.size() - start_, bytes.size());
    if (std::string_view(held_).substr(start_, common) != bytes.substr(0, common)) {
        differs_ = true;
        held_ = {};
        start_ = 0;
        return;
    }
    start_ += common;
    bytes.remove_prefix(common);
    if (!bytes.empty()) {
        held_.assign(bytes);
        start_ = 0;
        ahead_ = side;
    }
}

}  // namespace mmlconv::file_tool
