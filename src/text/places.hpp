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

// Where line `line` (from 0) of a text starts, and where it ends, at its
// line feed; past the last line, both at the end of the text.
struct LineSpan {
    std::size_t start, end;
};
inline LineSpan lineSpan(std::string_view text, std::uint64_t line) {
    std::size_t start = 0;
    for (std::uint64_t seen = 0; seen < line; ++seen) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) return {text.size(), text.size()};
        start = end + 1;
    }
    return {start, std::min(text.find('\n', start), text.size())};
}

// Line `line` (from 0) of a text as an editor shows it: without its line
// feed and the CR before it; empty past the last line.
inline std::string_view lineOf(std::string_view text, std::uint64_t line) {
    const LineSpan span = lineSpan(text, line);
    return shownLine(text.substr(span.start, span.end - span.start));
}

// The lines of a text as it streams past, for placing its bytes. Every line
// start is kept until the text's reader says which it needs no more
// (`forget`), so that places are exact for a text of any number of lines,
// and memory stays bounded where the reader forgets as it goes.
class Lines {
public:
    void feed(std::string_view bytes) {
        for (std::size_t at = 0;; ++at) {
            at = findFirst(bytes, at, [](auto c) { return c == '\n'; });
            if (at == bytes.size()) break;
            starts_.push_back(size_ + at + 1);
        }
        size_ += bytes.size();
    }
    // Nothing before `position` will be placed again: the starts of the
    // lines before its own go (its own line and those after stay, and the
    // places of `position` and of every byte after it stay exact).
    void forget(std::uint64_t position) {
        const auto after =
            std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(first_), starts_.end(), position);
        const auto own = static_cast<std::size_t>(after - starts_.begin()) - 1;
        if (own <= first_) return;
        dropped_ += own - first_;
        first_ = own;
        // Drop the forgotten starts once they are half of those held, so
        // that each line start is moved only a few times.
        if (first_ > starts_.size() / 2) {
            starts_.erase(starts_.begin(), starts_.begin() + static_cast<std::ptrdiff_t>(first_));
            first_ = 0;
        }
    }
    // The place of `position`; one before the lines kept is placed at the
    // start of the first of them.
    TextPlace at(std::uint64_t position) const {
        const auto first = starts_.begin() + static_cast<std::ptrdiff_t>(first_);
        const auto after = std::upper_bound(first, starts_.end(), position);
        if (after == first) return {dropped_ + 1, 1};
        return {dropped_ + static_cast<std::uint64_t>(after - first), position - *(after - 1) + 1};
    }
    // How many bytes have come.
    std::uint64_t size() const { return size_; }
    // How many line starts are held, for tests of the memory it keeps.
    std::size_t held() const { return starts_.size() - first_; }

private:
    std::vector<std::uint64_t> starts_{0};
    std::size_t first_ = 0;      // the first start kept
    std::uint64_t dropped_ = 0;  // line starts forgotten
    std::uint64_t size_ = 0;
};

}  // namespace mmlconv
