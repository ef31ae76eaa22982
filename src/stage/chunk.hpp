// What flows between the stages of the engine: chunks of bytes, and where
// each byte of the output comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mmlconv {

// Which pass wrote a byte of the output: kInput for a byte that came from the
// input as it stands, otherwise the pass whose rewrite wrote it last. The
// values after kInput follow the order of the passes (kPasses).
enum class Origin : std::uint8_t { kInput, kTrackDefaults, kNoteNumbers, kDottedRests, kDottedTies, kVolumes };

// Where a byte of the output comes from: the pass that wrote it, and a
// position in the input. A byte from the input is at its own position; a byte
// a rewrite wrote is at the position of the first byte of what the rewrite
// replaced (the "n" of n60, the dot of r8., the first dot of c4..&, the
// letter of V8), and the track defaults at their comma.
struct Source {
    std::uint64_t position : 56;
    std::uint64_t origin : 8;

    static Source at(std::uint64_t position, Origin origin = Origin::kInput) {
        return {position, static_cast<std::uint8_t>(origin)};
    }
    Origin pass() const { return static_cast<Origin>(origin); }
    Source writtenBy(Origin by) const { return at(position, by); }
};
static_assert(sizeof(Source) == 8);

// Bytes on their way through the stages. `sources` holds the Source of every
// byte where the chain keeps them, and is null exactly where it does not:
// a chain keeps them for every chunk or for none. `writable`, where not null,
// is `bytes` itself, which the receiver may change in place during the call
// (a stage's own buffer, handed on).
struct Chunk {
    std::string_view bytes;
    const Source* sources = nullptr;
    char* writable = nullptr;

    // Bytes [from, from + size) of this chunk, with their sources.
    Chunk slice(std::size_t from, std::size_t size = std::string_view::npos) const {
        const std::string_view part = bytes.substr(from, size);
        return {part, sources == nullptr ? nullptr : sources + from, writable == nullptr ? nullptr : writable + from};
    }
};

// Copies `size` bytes, at most 32, in a few moves of fixed size that may
// overlap, reading and writing none past them.
inline void copyShort(char* to, const char* from, std::size_t size) {
    if (size >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + size - 16, from + size - 16, 16);
    } else if (size >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
}

// Where converted bytes go. `feed` takes the next bytes of the text (valid
// only during the call); `finish` says that the text is complete; `feedLast`
// is both at once, the text's last bytes and its end, which a sink may take
// in one step (a stage walks them as the end of the text, and hands its own
// last bytes on the same way).
//
// Everything in the library that takes a text as it streams uses the same
// words: `feed` for its next bytes, `finish` for its end (`finishSong`,
// `finishUnit` for the end of one song or unit within a longer text), and
// a stage's output `endChunk` for the end of one chunk's walk.
class Sink {
public:
    virtual void feed(Chunk chunk) = 0;
    virtual void finish() {}
    virtual void feedLast(Chunk chunk) {
        feed(chunk);
        finish();
    }
    // Bytes of the text outside every song ("MML@" and ";" among them),
    // which pass as they stand and belong to no track; a sink that reads
    // songs passes over them.
    virtual void outside(Chunk chunk) { feed(chunk); }

protected:
    ~Sink() = default;
};

}  // namespace mmlconv
