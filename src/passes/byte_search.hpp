// Finding the first byte of a small set in a long text, sixteen bytes at a
// time. Used where a whole word is scanned for the few bytes that matter
// (whitespace when reading, the bytes that start a rewrite), so that long
// texts with nothing to do pass at memory speed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mmlconv {

using ByteBlock = unsigned char __attribute__((vector_size(16)));

// The index of the first byte in memory order of a word that is not zero.
inline std::size_t firstSetByte(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(std::countr_zero(word)) / 8;
    } else {
        return static_cast<std::size_t>(std::countl_zero(word)) / 8;
    }
}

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
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        // The lanes are bytes of all ones or all zeros; the first lane set
        // is the lowest set byte of the halves, read in memory order.
        if (halves[0] != 0) return from + firstSetByte(halves[0]);
        if (halves[1] != 0) return from + 8 + firstSetByte(halves[1]);
    }
    for (; from < text.size(); ++from) {
        if (matches(static_cast<unsigned char>(text[from]))) return from;
    }
    return text.size();
}

}  // namespace mmlconv
