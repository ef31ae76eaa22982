#include "io/console/console_end_of_input.hpp"

#include <string_view>
#include <utility>

namespace mmlconv::io {

namespace {

// The lines that end the input: Ctrl+Z and Enter, with or without its CR.
constexpr std::string_view kEndLines[] = {"\x1A\r\n", "\x1A\n"};

// The start of the line after the one that holds `at`, or npos.
std::size_t nextLine(std::string_view text, std::size_t at) {
    std::size_t end = text.find('\n', at);
    return end == std::string_view::npos ? end : end + 1;
}

}  // namespace

bool ConsoleEndOfInput::take(std::string& piece) {
    // Only a line start can begin the end line, so the walk goes from line
    // start to line start; a piece that stops inside a line leaves the next
    // piece starting inside it too.
    piece.insert(0, held_);
    held_.clear();
    std::size_t line = atLineStart_ ? 0 : nextLine(piece, 0);
    while (line < piece.size()) {
        std::string_view rest = std::string_view(piece).substr(line);
        for (std::string_view end : kEndLines) {
            if (rest.starts_with(end)) {
                piece.resize(line);
                return false;
            }
        }
        for (std::string_view end : kEndLines) {
            if (end.starts_with(rest)) {
                held_ = rest;
                piece.resize(line);
                atLineStart_ = true;
                return true;
            }
        }
        line = nextLine(piece, line);
    }
    atLineStart_ = line == piece.size();
    return true;
}

std::string ConsoleEndOfInput::release() { return std::exchange(held_, {}); }

}  // namespace mmlconv::io
