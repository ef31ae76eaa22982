// Note numbers: n60 becomes O5CO4 (note_numbers.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "stage/held_bytes.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/stage.hpp"
#include "stage/stage_output.hpp"

namespace mmlconv {

// The octave in force along a text, as the walk from the left keeps it: the
// octave steps (">" and "<") so far, and the last byte that set the octave
// outright (an octave letter or a comma), with the octave it set and the
// steps before it. From that alone, the octave after any stretch follows,
// whatever octave the stretch was entered with.
struct OctaveWalk {
    static constexpr std::uint64_t kNone = UINT64_MAX;

    std::int64_t steps = 0;
    std::uint64_t lastSet = kNone;
    std::int64_t setOctave = 0;
    std::int64_t stepsAtSet = 0;

    void set(std::uint64_t position, std::int64_t octave) {
        lastSet = position;
        setOctave = octave;
        stepsAtSet = steps;
    }
    // Takes the byte `c` at `position`; `next()` gives the byte after it (-1
    // where nothing that an octave letter reads follows: the end of the text,
    // or layout), asked for only where `c` is an octave letter. An octave
    // letter sets the octave to the signed code of the next byte minus that
    // of "0" ("O5" sets 5, "O>" sets 14); a comma starts a track at octave 4;
    // ">" and "<" step without bounds.
    template <typename Next>
    void take(std::uint64_t position, unsigned char c, Next next) {
        switch (c) {
            case 'O':
            case 'o':
                if (const int after = next(); after >= 0) set(position, static_cast<signed char>(after) - '0');
                break;
            case ',':
                set(position, 4);
                break;
            case '>':
                ++steps;
                break;
            case '<':
                --steps;
                break;
            default:
                break;
        }
    }
    // The octave now, for a stretch entered at `octave` at `start`, with
    // `stepsAtStart` steps then.
    std::int64_t octaveSince(std::uint64_t start, std::int64_t octave, std::int64_t stepsAtStart) const {
        if (lastSet != kNone && lastSet >= start) return setOctave + steps - stepsAtSet;
        return octave + steps - stepsAtStart;
    }
};

// The note numbers that are converted: n10 to n88 (N10 to N88).
inline constexpr int kLowestNoteNumber = 10;
inline constexpr int kHighestNoteNumber = 88;

class NoteNumbersStage final : public Stage {
public:
    // In a song (options.layout) an octave letter before layout sets
    // nothing. With options.writesPrevious the stage writes the track
    // defaults after every comma too, the pass before this one: the comma is
    // a byte this stage looks at anyway, and the defaults set the octave the
    // comma sets, so the walk goes on as if it had read them, and the text is
    // not walked once more for its commas.
    NoteNumbersStage(Sink& next, bool tracked, StageOptions options = {}) : out_(next, tracked), options_(options) {}
    static constexpr bool kWritesPrevious = true;

    void feed(Chunk chunk) override;
    void finish() override;
    void feedLast(Chunk chunk) override;
    bool idle() const override { return held_.size() == 0; }
    void skip(std::string_view stretch) override { position_ += stretch.size(); }
    void restart() override {
        position_ = 0;
        walk_ = OctaveWalk{};
        depth_ = 0;
    }

    // The bytes a rewrite of this pass starts at: the letter of a note
    // number.
    static constexpr auto rewritesStartAt = isNoteNumberLetter;
    // The letters of note-number commands and every byte that acts on the
    // octave.
    static constexpr auto actsOn = [](auto c) {
        return isNoteNumberLetter(c) | ((c | 0x20) == 'o') | (c == ',') | (c == '>') | (c == '<');
    };

    static constexpr int kTableRows = 158;

private:
    StageOutput& output() override { return out_; }
    // An expanded command as the commands to its right see it: its table
    // row, where it ends, the octave steps there, and the octave its
    // restoring command reads back as.
    struct Expanded {
        int row;
        std::uint64_t end;
        std::int64_t steps;
        std::int64_t octave;
    };
    // What the walk keeps while it goes, in locals.
    struct State {
        OctaveWalk walk;
        std::size_t depth;
    };

    template <typename Track>
    void feed(Chunk chunk);
    template <typename Track>
    std::size_t walk(Chunk chunk, std::size_t from, std::size_t decideBefore, std::uint64_t base, bool atEnd,
                     std::size_t readablePast = 0);
    char* expand(char letter, int number, std::uint64_t end, char* text, State& state, bool tied);

    StageOutput out_;
    StageOptions options_;
    std::uint64_t position_ = 0;  // of the next chunk's first byte in the text
    OctaveWalk walk_;
    HeldBytes<3> held_;
    PaddedLast<3> last_;
    std::array<Expanded, kTableRows> candidates_{};
    std::size_t depth_ = 0;
};

}  // namespace mmlconv
