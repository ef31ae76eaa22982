// Dotted ties: c4.&d becomes c4&c8&d (dotted_ties.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "passes/default_length.hpp"
#include "stage/held_bytes.hpp"
#include "stage/stage.hpp"
#include "stage/stage_output.hpp"

namespace mmlconv {

// The note a text ends in, if it ends in one: a note letter, an optional
// accidental ("+", "#" or "-") and optional digits, its length number. Held
// in two words, so that it passes in registers.
struct TrailingNote {
    static constexpr std::uint32_t kHasDigits = 1 << 16, kTooLong = 1 << 17;

    std::uint32_t bits = 0;  // the letter, the accidental above it, and the flags; 0: no note
    std::uint64_t length = 0;

    static TrailingNote make(int letter, int accidental, std::uint32_t flags, std::uint64_t length) {
        return {static_cast<std::uint32_t>(letter) | static_cast<std::uint32_t>(accidental) << 8 | flags, length};
    }
    bool any() const { return bits != 0; }
    char letter() const { return static_cast<char>(bits & 0xff); }
    char accidental() const { return static_cast<char>(bits >> 8 & 0xff); }
    bool hasDigits() const { return (bits & kHasDigits) != 0; }
    bool tooLong() const { return (bits & kTooLong) != 0; }

    // The note that `text` ends in, where `before` is the one the text before
    // it ended in.
    static TrailingNote of(std::string_view text, const TrailingNote& before);
    // The same note handed to `onNote`, whose result it returns.
    template <typename OnNote>
    static auto read(std::string_view text, const TrailingNote& before, OnNote onNote);

private:
    static TrailingNote ofAnyLength(std::string_view text, const TrailingNote& before);
};

class DottedTiesStage final : public Stage {
public:
    DottedTiesStage(Sink& next, bool tracked, StageOptions = {}) : out_(next, tracked) {}

    void feed(Chunk chunk) override;
    void finish() override;
    void feedLast(Chunk chunk) override;
    bool idle() const override { return dots_ == 0 && !length_.waiting(); }
    void skip(std::string_view stretch) override;
    void restart() override {
        note_ = {};
        length_.reset();
    }

    // The bytes a rewrite of this pass starts at: the first dot of a note.
    static constexpr auto rewritesStartAt = isDot;
    // (What a stretch without them does to the note before a dot, skip
    // takes from its end.)
    static constexpr auto actsOn = DefaultLength::dotOrSetsLength;

private:
    StageOutput& output() override { return out_; }
    // With kLast, the chunk is the text's last, and the stage holds no dots:
    // a run of dots at its end has no tie after it, and what only a later
    // chunk would read of it (the note it ends in, the length at its end) is
    // not kept.
    // `readablePast`: how many bytes past the chunk's end may be read.
    template <typename Track, bool kLast = false>
    void feed(Chunk chunk, std::size_t readablePast = 0);
    template <typename Track>
    void writeTiedNotes(StageOutput::Cursor<Track>& out, std::size_t written, std::size_t dot, const TrailingNote& note,
                        std::uint64_t length, std::uint64_t dots, Source source);
    template <typename Track>
    void releaseDots(StageOutput::Cursor<Track>& out);
    template <typename Track>
    bool tieOneDot(StageOutput::Cursor<Track>& out, std::string_view text, std::size_t written, std::size_t dot);
    // Where a run ends, and where the output stands after it.
    struct TakenRun {
        std::size_t end;
        std::size_t written;
    };
    template <typename Track, bool kLast>
    TakenRun takeRun(Chunk chunk, std::size_t written, std::size_t run);

    StageOutput out_;
    // Short last bytes, copied where they may be read in moves of a fixed
    // size.
    PaddedLast<0> last_;
    DefaultLength length_;
    // The note the text so far ends in, in the text as it came.
    TrailingNote note_;
    // A run of dots that the last chunk ended in, held as a count: the note
    // before it, its length number, and the source of its first dot.
    std::uint64_t dots_ = 0;
    TrailingNote runNote_;
    std::uint64_t runLength_ = 0;
    Source firstDot_{};
};

}  // namespace mmlconv
