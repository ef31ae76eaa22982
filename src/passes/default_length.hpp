// The default length in force along a text, as the dotted rests and the
// dotted ties read it: 4 at the start and after every comma; a length letter
// ("L" or "l") followed by one or two digits sets it to them (L8 sets 8, L16
// sets 16, L128 sets 12, L05 sets 5); a length letter with no digit after it
// sets nothing. `currentLength` gives it at any position of a text.
//
// A stage asks for it only where a rest or note without a length number
// needs it, which is rare. So nothing is done for length letters as they
// pass: the last byte that sets the length before a position is found from
// the right when it is asked for, no further back than where it was last
// asked, so that every byte is looked at once. Between chunks it keeps the
// length, and a length letter at the very end still waiting for its digits.
#pragma once

#include <cstdint>
#include <string_view>

#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv {

class DefaultLength {
public:
    // The bytes that may set the length: commas and length letters.
    static constexpr auto setsLength = [](auto c) { return isLengthLetter(c) | (c == ','); };
    // Dots, and the bytes that may set the length: what the dot passes act
    // on.
    static constexpr auto dotOrSetsLength = [](auto c) { return isDot(c) | setsLength(c); };

    // Starts on a chunk: takes the digits of a length command that the end of
    // the last chunk cut, and returns how many of its first bytes they are.
    std::size_t begin(std::string_view chunk) {
        text_ = chunk;
        std::size_t i = 0;
        for (; waiting_ >= 0 && i < chunk.size(); ++i) {
            if (!isDigit(byteAt(i))) {
                waiting_ = -1;
                break;
            }
            length_ = waiting_ == 0 ? byteAt(i) - '0' : 10 * length_ + (byteAt(i) - '0');
            waiting_ = waiting_ == 0 ? 1 : -1;
        }
        known_ = i;
        return i;
    }

    // The default length just before byte `to` of the chunk. Asked for
    // positions that never decrease within a chunk.
    std::int64_t before(std::size_t to) {
        for (std::size_t end = to; end > known_;) {
            const std::size_t at = findLast(text_, known_, end, setsLength);
            if (at == kNotFound) break;
            if (text_[at] == ',') {
                length_ = 4;
                break;
            }
            if (const int first = byteAt(at + 1); isDigit(first)) {
                const int second = byteAt(at + 2);
                length_ = isDigit(second) ? 10 * (first - '0') + (second - '0') : first - '0';
                break;
            }
            end = at;
        }
        if (to > known_) known_ = to;
        return length_;
    }

    // Ends the chunk: the length at its end, and a length letter in its last
    // two bytes that may still get digits from the next.
    void finish() {
        const std::size_t size = text_.size();
        if (known_ >= size) return;
        if (isLengthLetter(byteAt(size - 1))) {
            before(size - 1);
            waiting_ = 0;
        } else if (size >= known_ + 2 && isLengthLetter(byteAt(size - 2)) && isDigit(byteAt(size - 1))) {
            before(size - 2);
            length_ = byteAt(size - 1) - '0';
            waiting_ = 1;
        } else {
            before(size);
        }
    }

    // A length letter at the end of the last chunk is still waiting.
    bool waiting() const { return waiting_ >= 0; }
    void reset() {
        length_ = 4;
        waiting_ = -1;
    }

private:
    // The byte at `i` of the chunk, or -1 past its end.
    int byteAt(std::size_t i) const { return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1; }

    std::string_view text_;
    std::size_t known_ = 0;  // the length in force before byte known_ is length_
    std::int64_t length_ = 4;
    int waiting_ = -1;  // -1: no letter waiting; 0: for its first digit; 1: for its second
};

}  // namespace mmlconv
