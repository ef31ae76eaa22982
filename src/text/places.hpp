// Where a byte of a text stands, by line and column, for what a front end
// tells a songwriter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "stage/byte_search.hpp"

namespace mmlconv {

// A place in a text, as an editor shows it: lines counted from 1 at each
// line feed (a CR before it belongs to the line it ends), columns from 1 in
// bytes, a tab one column like any other byte.
struct TextPlace {
    std::uint64_t line;
    std::uint64_t column;
};

// A line of a text as an editor shows it: the CR of a CR LF line end, which
// is layout, left out.
inline std::string_view shownLine(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// The lines of a text as it streams past, for placing its bytes. It keeps
// where the last `kept` lines start (all of them, by default), so that its
// memory stays bounded on a text of any number of lines: a byte before the
// oldest of them is placed at that line's start.
class Lines {
public:
    explicit Lines(std::size_t kept = SIZE_MAX) : kept_(kept) {}

    void feed(std::string_view bytes) {
        for (std::size_t at = 0;; ++at) {
            at = findFirst(bytes, at, [](auto c) { return c == '\n'; });
            if (at == bytes.size()) break;
            starts_.push_back(size_ + at + 1);
        }
        size_ += bytes.size();
        if (starts_.size() / 2 > kept_) {
            // Drop the oldest at once, so that each line start is moved only
            // a few times.
            const std::size_t dropped = starts_.size() - kept_;
            starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(dropped));
            dropped_ += dropped;
        }
    }
    TextPlace at(std::uint64_t position) const {
        const auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
        if (after == starts_.begin()) return {dropped_ + 1, 1};
        return {dropped_ + static_cast<std::uint64_t>(after - starts_.begin()), position - *(after - 1) + 1};
    }
    // How many bytes have come.
    std::uint64_t size() const { return size_; }

private:
    std::size_t kept_;
    std::vector<std::uint64_t> starts_{0};
    std::uint64_t dropped_ = 0;  // line starts no longer kept
    std::uint64_t size_ = 0;
};

}  // namespace mmlconv
