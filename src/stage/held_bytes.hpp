// The bytes at the end of a chunk that a stage cannot decide yet, because
// what decides them is still to come: "n6" waits for a digit, "V1" for two
// more characters. A stage whose rules look at most kAhead bytes ahead holds
// at most kAhead of them. At the next chunk it walks them again, followed by
// the first bytes of that chunk, as a small chunk of their own (the seam),
// with the same walk it gives every chunk; at the end of the text it walks
// them alone, followed by padding that no rule takes for anything but the
// end of the text.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "stage/chunk.hpp"
#include "stage/stage_output.hpp"

namespace mmlconv {

template <std::size_t kAhead>
class HeldBytes {
public:
    std::size_t size() const { return size_; }

    // Holds bytes [from, end) of `chunk` (at most kAhead of them; the chunk
    // may be the last seam).
    void hold(Chunk chunk, std::size_t from) {
        size_ = chunk.bytes.size() - from;
        std::memmove(bytes_.data(), chunk.bytes.data() + from, size_);
        if (chunk.sources != nullptr) std::copy(chunk.sources + from, chunk.sources + from + size_, sources_.begin());
    }
    void clear() { size_ = 0; }

    // The held bytes and as many of `chunk`'s first bytes as decide them.
    Chunk seam(Chunk chunk) {
        const std::size_t added = std::min(kAhead, chunk.bytes.size());
        std::memcpy(bytes_.data() + size_, chunk.bytes.data(), added);
        if (chunk.sources != nullptr) std::copy_n(chunk.sources, added, sources_.begin() + size_);
        return view(size_ + added, chunk.sources != nullptr);
    }
    // The held bytes alone, with kAhead bytes of `padding` readable after them.
    Chunk alone(char padding, bool tracked) {
        std::memset(bytes_.data() + size_, padding, kAhead);
        return view(size_, tracked);
    }

private:
    Chunk view(std::size_t size, bool tracked) {
        return {std::string_view(bytes_.data(), size), tracked ? sources_.data() : nullptr, bytes_.data()};
    }

    std::array<char, 2 * kAhead> bytes_{};
    std::array<Source, 2 * kAhead> sources_{};
    std::size_t size_ = 0;
};

// A text's last chunk, where it is short, copied with kAhead bytes of padding
// after it, that no rule takes for anything but the end of the text: a stage
// that holds nothing walks it once as the end of the text, where it would
// otherwise hold its last bytes and walk them again alone (a console word).
template <std::size_t kAhead>
class PaddedLast {
public:
    static constexpr std::size_t kMost = 32;

    static bool fits(Chunk chunk) { return chunk.bytes.size() <= kMost; }
    // How many bytes past the end of a copy of `size` bytes may be read: the
    // padding, and what the buffer holds after it, room enough for a move
    // of 16 bytes from anywhere in the copy.
    static constexpr std::size_t readablePast(std::size_t size) { return kMost + kAhead + kRoom - size; }
    // The copy, with the chunk's sources, valid until the next copy.
    Chunk copy(Chunk chunk, char padding) {
        const std::size_t size = chunk.bytes.size();
        copyShort(bytes_.data(), chunk.bytes.data(), size);
        std::memset(bytes_.data() + size, padding, kAhead);
        return {std::string_view(bytes_.data(), size), chunk.sources, bytes_.data()};
    }

private:
    static constexpr std::size_t kRoom = 16;
    std::array<char, kMost + kAhead + kRoom> bytes_{};
};

// One chunk through a stage that holds bytes: the seam first, where bytes
// are held, then the chunk from where the seam's walk ended, then the bytes
// left undecided at its end are held. `walk(chunk, from, decideBefore,
// offset)` walks `chunk` from `from`, deciding the bytes before
// `decideBefore`, and returns where it stopped: every byte before that is
// written, and the bytes from there are undecided (or, in the seam, are the
// chunk's own, left to its walk). `offset` is the position of the walk's
// chunk relative to the chunk given (negative for the seam).
template <typename Track, std::size_t kAhead, typename Walk>
void walkChunk(HeldBytes<kAhead>& held, StageOutput& out, Chunk chunk, Walk walk) {
    std::size_t start = 0;
    if (const std::size_t heldSize = held.size(); heldSize > 0) {
        const Chunk seam = held.seam(chunk);
        const std::size_t stop = walk(seam, 0, heldSize, -static_cast<std::ptrdiff_t>(heldSize));
        if (stop < heldSize) {
            // The chunk was too short to decide them: it is all in the seam.
            held.hold(seam, stop);
            out.endChunk();
            return;
        }
        out.endChunk();
        start = stop - heldSize;
    }
    const std::size_t stop = walk(chunk, start, chunk.bytes.size(), 0);
    held.hold(chunk, std::max(stop, start));
    out.endChunk();
}

}  // namespace mmlconv
