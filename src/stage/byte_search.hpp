// Finding the first byte of a small set in a long text, 64 bytes at a time
// where none is among them. Used where a whole word is scanned for the few
// bytes that matter (whitespace when reading, the bytes that start a
// rewrite), so that long texts with nothing to do pass at memory speed.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// One bit for each lane of a block of matches (lanes of all ones or all
// zeros, of whatever signedness), lane 0 lowest.
template <typename Hits>
std::uint64_t laneBits(Hits hits) {
    static_assert(sizeof hits == sizeof(ByteBlock));
#if defined(__SSE2__)
    __m128i lanes;
    std::memcpy(&lanes, &hits, sizeof lanes);
    return static_cast<std::uint16_t>(_mm_movemask_epi8(lanes));
#else
    std::uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    if constexpr (std::endian::native == std::endian::big) {
        halves[0] = __builtin_bswap64(halves[0]);
        halves[1] = __builtin_bswap64(halves[1]);
    }
    // The multiply gathers the low bit of every byte into the top byte, lane
    // i as bit i, with no carries between them.
    constexpr std::uint64_t kLowBits = 0x0101010101010101, kGather = 0x0102040810204080;
    return ((halves[0] & kLowBits) * kGather >> 56) | (((halves[1] & kLowBits) * kGather >> 56) << 8);
#endif
}

// The position of the first byte of `text` at or after `from` for which
// `matches` holds, or the text's size. `matches` is called both on single
// bytes and on ByteBlocks (lanewise, giving all-ones lanes where it holds),
// so it must be written with operators that work on both.
template <typename Matches>
std::size_t findFirst(std::string_view text, std::size_t from, Matches matches) {
    // One block first: a short search (the end of a console word) ends in
    // it, and a long one loses one block's test.
    if (from + sizeof(ByteBlock) <= text.size()) {
        ByteBlock block;
        std::memcpy(&block, text.data() + from, sizeof block);
        if (const std::uint64_t lanes = laneBits(matches(block)); lanes != 0)
            return from + static_cast<std::size_t>(std::countr_zero(lanes));
        from += sizeof(ByteBlock);
    }
    // Four blocks at a time where nothing matches, the usual case on a long
    // text; the block loop below finds the match in the four that hold one.
    for (; from + 4 * sizeof(ByteBlock) <= text.size(); from += 4 * sizeof(ByteBlock)) {
        ByteBlock blocks[4];
        std::memcpy(blocks, text.data() + from, sizeof blocks);
        auto hits = matches(blocks[0]) | matches(blocks[1]) | matches(blocks[2]) | matches(blocks[3]);
        std::uint64_t halves[2];
        std::memcpy(halves, &hits, sizeof halves);
        if ((halves[0] | halves[1]) != 0) break;
    }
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

// How many bytes of `text` `matches` holds for, 16 at a time.
template <typename Matches>
std::size_t countMatching(std::string_view text, Matches matches);

template <typename Matches>
std::size_t countMatching(std::string_view text, Matches matches) {
    std::size_t count = 0, i = 0;
    for (; i + sizeof(ByteBlock) <= text.size(); i += sizeof(ByteBlock)) {
        ByteBlock block;
        std::memcpy(&block, text.data() + i, sizeof block);
        count += static_cast<std::size_t>(std::popcount(laneBits(matches(block))));
    }
    for (; i < text.size(); ++i) count += matches(static_cast<unsigned char>(text[i])) ? 1 : 0;
    return count;
}

// The position of the last byte of `text` in [from, to) for which `matches`
// holds, or kNotFound: the same search from the right, for a stage that
// looks back for a byte only when it needs it.
inline constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

template <typename Matches>
std::size_t findLast(std::string_view text, std::size_t from, std::size_t to, Matches matches) {
    for (; to - from >= sizeof(ByteBlock); to -= sizeof(ByteBlock)) {
        ByteBlock block;
        std::memcpy(&block, text.data() + to - sizeof block, sizeof block);
        if (const std::uint64_t lanes = laneBits(matches(block)); lanes != 0)
            return to - sizeof block + static_cast<std::size_t>(std::bit_width(lanes)) - 1;
    }
    while (to > from) {
        if (matches(static_cast<unsigned char>(text[--to]))) return to;
    }
    return kNotFound;
}

// Finds the positions of a text that pass a test one after another, where
// they stand close together: the test is run on 64 positions at once and its
// results kept as a mask, so that each further one costs a bit scan rather
// than a fresh look at the bytes. `next` may be asked for any position,
// forwards or back.
//
// The test may read a few bytes around the position it judges: `Test` gives
// kBehind and kAhead, how many it reads before and after; `block(at)`, its
// results on the 16 positions from `at` as bits, where those bytes around
// them are all readable; and `one(text, i)`, its result on one position
// anywhere in the text, reading nothing outside it. It may also give
// `skip(text, from)`: a position at or before the next one that passes, for
// the scanner to jump to over a long stretch where none does.
//
// A short text copied with padding after it (the last bytes of a console
// word) may say how many bytes past its end may be read, `readablePast`: it
// is then tested as one block at once, the positions past its end left out.
template <typename Test>
class Scanner {
public:
    Scanner(std::string_view text, Test test) : text_(text), test_(test) {}
    Scanner(std::string_view text, Test test, std::size_t readablePast) : Scanner(text, test) {
        const std::size_t size = text.size();
        if (Test::kBehind == 0 && size < sizeof(ByteBlock) && size + readablePast >= sizeof(ByteBlock) + Test::kAhead) {
            base_ = 0;
            mask_ = test_.block(text.data()) & ((std::uint64_t{1} << size) - 1);
        }
    }

    // The first position at or after `from` that passes, or the text's size.
    std::size_t next(std::size_t from) {
        if (from - base_ < kWindow) {
            const std::uint64_t ahead = mask_ >> (from - base_);
            if (ahead != 0) return from + static_cast<std::size_t>(std::countr_zero(ahead));
            if (base_ + kWindow >= text_.size()) return text_.size();
            from = base_ + kWindow;
        }
        if (from >= text_.size()) return text_.size();
        for (;; from += kWindow) {
            load(from);
            if (mask_ != 0) return from + static_cast<std::size_t>(std::countr_zero(mask_));
            if (from + kWindow >= text_.size()) return text_.size();
            if constexpr (kSkips) {
                // A window with nothing: what follows may hold nothing for long.
                from = test_.skip(text_, from + kWindow) - kWindow;
                if (from + kWindow >= text_.size()) return text_.size();
            }
        }
    }

    // The positions that pass from `from` (inside the text) to the end of
    // its window, as bits from `base`, which it sets: for a stage to take
    // them one by one, then ask again from base + kWindow.
    std::uint64_t window(std::size_t from, std::size_t& base) {
        if (from - base_ >= kWindow) {
            load(from);
            if constexpr (kSkips) {
                // A window with nothing: what follows may hold nothing for long.
                if (mask_ == 0 && from + kWindow < text_.size()) {
                    from = test_.skip(text_, from + kWindow);
                    if (from >= text_.size()) {
                        base = text_.size();
                        return 0;
                    }
                    load(from);
                }
            }
        }
        base = base_;
        return mask_ & (~std::uint64_t{0} << (from - base_));
    }

    // Calls `take(i)` on each position that passes, from `from` on, in order,
    // taking them a window at a time, one bit each, until `take` returns
    // false or the text ends.
    template <typename Take>
    [[gnu::always_inline]] void each(std::size_t from, Take take) {
        for (std::size_t at = from; at < text_.size();) {
            std::size_t base;
            std::uint64_t bits = window(at, base);
            at = base + kWindow;
            for (; bits != 0; bits &= bits - 1) {
                if (!take(base + static_cast<std::size_t>(std::countr_zero(bits)))) return;
            }
        }
    }

    // The test, for a stage to change; the results already found stand
    // until `forget`.
    Test& test() { return test_; }
    void forget() { base_ = kNoWindow; }

    static constexpr std::size_t kWindow = 64;

private:
    static constexpr std::size_t kNoWindow = static_cast<std::size_t>(0) - kWindow;
    // A test may say where the next position that passes can first be, to
    // jump over long stretches where none does faster than windows go.
    static constexpr bool kSkips = requires(const Test& test, std::string_view text) { test.skip(text, 0); };

    // The results on the (at most kWindow) positions from `from`.
    void load(std::size_t from) {
        base_ = from;
        const std::size_t size = text_.size();
        const char* at = text_.data() + from;
        if (from >= Test::kBehind && size - from >= kWindow + Test::kAhead) {
            // A whole window, the usual case, in four blocks with no loop.
            mask_ =
                test_.block(at) | test_.block(at + 16) << 16 | test_.block(at + 32) << 32 | test_.block(at + 48) << 48;
            return;
        }
        // Near an end of the text, position by position.
        mask_ = 0;
        const std::size_t end = std::min(size, from + kWindow);
        for (std::size_t i = from; i < end; ++i) {
            if (test_.one(text_, i)) mask_ |= std::uint64_t{1} << (i - from);
        }
    }

    std::string_view text_;
    Test test_;
    // The window of positions from base_ whose results mask_ holds; none yet.
    std::size_t base_ = kNoWindow;
    std::uint64_t mask_ = 0;
};

// The test of whether a byte is one of a set, as findFirst takes it.
template <typename Matches>
struct ByteTest {
    static constexpr std::size_t kBehind = 0, kAhead = 0;
    std::uint64_t block(const char* at) const {
        ByteBlock bytes;
        std::memcpy(&bytes, at, sizeof bytes);
        return laneBits(matches(bytes));
    }
    bool one(std::string_view text, std::size_t i) const { return matches(static_cast<unsigned char>(text[i])); }
    std::size_t skip(std::string_view text, std::size_t from) const { return findFirst(text, from, matches); }
    Matches matches;
};

// Finds the bytes of a set one after another.
template <typename Matches>
class ByteScanner : public Scanner<ByteTest<Matches>> {
public:
    ByteScanner(std::string_view text, Matches matches) : Scanner<ByteTest<Matches>>(text, {matches}) {}
    ByteScanner(std::string_view text, Matches matches, std::size_t readablePast)
        : Scanner<ByteTest<Matches>>(text, {matches}, readablePast) {}
};

}  // namespace mmlconv
