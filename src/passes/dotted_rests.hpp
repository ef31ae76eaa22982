// Dotted rests: r8. becomes r8r16 (dotted_rests.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "passes/default_length.hpp"
#include "stage/stage.hpp"
#include "stage/stage_output.hpp"

namespace mmlconv {

// The last three bytes a stage has written, for a rule that looks back at
// them, packed into one number: the last byte lowest.
class Tail {
public:
    void append(const char* bytes, std::size_t size) {
        if (size >= kSize) {
            std::uint32_t last = 0;
            if constexpr (std::endian::native == std::endian::little) {
                if (size > kSize) {
                    // The last four bytes in one load, the last one lowest
                    // after the swap.
                    std::memcpy(&last, bytes + size - 4, 4);
                    packed_ = __builtin_bswap32(last) & 0xffffff;
                    size_ = kSize;
                    return;
                }
            }
            for (std::size_t back = kSize; back > 0; --back) last = last << 8 | byteAt(bytes, size - back);
            packed_ = last;
            size_ = kSize;
            return;
        }
        for (std::size_t i = 0; i < size; ++i) packed_ = (packed_ << 8 | byteAt(bytes, i)) & 0xffffff;
        size_ = std::min(kSize, size_ + size);
    }
    // The byte `back` places from the end (1 the last), or -1 where the
    // bytes are fewer.
    int back(std::size_t back) const {
        return back <= size_ ? static_cast<int>((packed_ >> (8 * (back - 1))) & 0xff) : -1;
    }
    void clear() { size_ = packed_ = 0; }

    static constexpr std::size_t kSize = 3;

private:
    static std::uint32_t byteAt(const char* bytes, std::size_t i) { return static_cast<unsigned char>(bytes[i]); }

    std::uint32_t packed_ = 0;
    std::size_t size_ = 0;
};

class DottedRestsStage final : public Stage {
public:
    DottedRestsStage(Sink& next, bool tracked, StageOptions = {}) : out_(next, tracked) {}

    void feed(Chunk chunk) override;
    void finish() override;
    void feedLast(Chunk chunk) override;
    bool idle() const override { return !length_.waiting(); }
    void skip(std::string_view stretch) override { tail_.append(stretch.data(), stretch.size()); }
    void restart() override {
        tail_.clear();
        length_.reset();
    }

    // The bytes a rewrite of this pass starts at: the first dot after a rest.
    static constexpr auto rewritesStartAt = isDot;
    static constexpr auto actsOn = DefaultLength::dotOrSetsLength;
    // Whether the last bytes of a text pass as they stand: none of their
    // dots may end a rest (a dotted note, c4.&d).
    static bool passesUnchanged(std::string_view last);

private:
    StageOutput& output() override { return out_; }
    // With kLast, the chunk is the text's last: what only a later chunk
    // would read of it (its last bytes written, the length at its end) is
    // not kept.
    template <typename Track, bool kLast = false>
    void feed(Chunk chunk);

    StageOutput out_;
    Tail tail_;
    // The default length in the text as it came: the rewrites add no comma
    // and no length letter.
    DefaultLength length_;
    // What the dot of a rest without a length number becomes ("r" and twice
    // the default length), written out where the length changes.
    std::array<char, 24> bare_{'r'};
    std::size_t bareSize_ = 0;
    std::int64_t bareLength_ = 0;
};

}  // namespace mmlconv
