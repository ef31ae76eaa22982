// Whether the conversion of a file equals the file, found as both stream
// past: --check lists the files that differ, and -i leaves the others
// untouched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mmlconv::file_tool {

// The two sides arrive in pieces of any size, in any order: the input is
// given a block just before the converter sees it, and the converter hands
// out its conversion as soon as it is decided, holding back what it has not
// decided yet. Only the bytes by which one side is ahead of the other are
// held, so a file of any size is compared in the memory of that lead.
class Comparison {
public:
    void feedInput(std::string_view bytes) { feed(bytes, Side::kInput); }
    void feedOutput(std::string_view bytes) { feed(bytes, Side::kOutput); }
    // Both sides are over, and they were equal.
    bool same() const { return !differs_ && start_ == held_.size(); }
    // Known to differ, whatever the rest of the file holds.
    bool differs() const { return differs_; }

private:
    enum class Side { kInput, kOutput };

    void feed(std::string_view bytes, Side side);

    std::string held_;       // the lead of the side ahead
    std::size_t start_ = 0;  // held_ before this is matched already
    Side ahead_ = Side::kInput;
    bool differs_ = false;
};

}  // namespace mmlconv::file_tool
