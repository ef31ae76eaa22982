// Where a byte of a text stands, by line and column, for what a front end
// tells a songwriter.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"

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

// The line (from 0) that holds byte `offset` of a text, or, where that line
// holds layout alone and another line does not, the nearest line that does
// (the one before where two are as near), `nearest` then true: the line a
// songwriter's cursor stands for.
struct LineWithText {
    std::uint64_t line;
    bool nearest;
};
inline LineWithText lineWithText(std::string_view text, std::uint64_t offset) {
    const auto startOf = [&](std::size_t at) -> std::size_t {
        const std::size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
        return before == std::string_view::npos ? 0 : before + 1;
    };
    const auto endOf = [&](std::size_t at) { return std::min(text.find('\n', at), text.size()); };
    const auto blank = [&](std::size_t start, std::size_t end) { return findFirst(text, start, isNotLayout) >= end; };
    const auto number = [&](std::size_t start) {
        return static_cast<std::uint64_t>(
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    };
    const std::size_t start = startOf(static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size())));
    const std::size_t end = endOf(start);
    if (!blank(start, end)) return {number(start), false};
    for (std::size_t up = start, down = end; up > 0 || down < text.size();) {
        if (up > 0) {
            up = startOf(up - 1);
            if (!blank(up, endOf(up))) return {number(up), true};
        }
        if (down < text.size()) {
            const std::size_t next = down + 1;
            down = endOf(next);
            if (!blank(next, down)) return {number(next), true};
        }
    }
    return {number(start), false};
}

// The lines of a text as it streams past, for placing its bytes. Every line
// start is kept until the text's reader says which it needs no more
// (`forget`), so that places are exact for a text of any number of lines,
// and memory stays bounded where the reader forgets as it goes.
class Lines {
public:
    Lines() = default;
    // The lines of a text read from `position` on, which stands on line
    // `line` (from 1), a line that starts at `lineStart`.
    Lines(std::uint64_t position, std::uint64_t line, std::uint64_t lineStart)
        : starts_{lineStart}, dropped_(line - 1), size_(position) {}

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
