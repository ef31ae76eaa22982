// Finding the first byte of a small set in a long text, sixteen bytes at a
// time. Used where a whole word is scanned for the few bytes that matter
// (whitespace when reading, the bytes that start a rewrite), so that long
// texts with nothing to do pass at memory speed.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace mmlconv {

using ByteBlock = unsigned char __attribute__((vector_size(16)));

// The position of the first byte of `text` at or after `from` for which
// `matches` holds, or the text's size. `matches` is called both on single
// bytes and on ByteBlocks (lanewise, giving all-ones lanes where it holds),
// so it must be written with operators that work on both.
template <typename Matches>
std::size_t findFirst(std::string_view text, std::size_t from, Matches matches) {
    for (; from + sizeof(ByteBlock) <= text.size(); from += sizeof(ByteBlock)) {
        ByteBlock block;
        std::memcpy(&block, text.data() + from, sizeof block);
        auto hits = matches(block);
        static_assert(sizeof hits == sizeof(ByteBlock));
        unsigned long long halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) != 0) break;
    }
    for (; from < text.size(); ++from) {
        if (matches(static_cast<unsigned char>(text[from]))) return from;
    }
    return text.size();
}

}  // namespace mmlconv
