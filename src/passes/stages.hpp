// The passes as streaming stages: the pieces the word converter chains.
//
// A stage is a Sink: it is written its input in chunks of any size, writes
// its output to the next sink as soon as it is decided, and keeps state of a
// fixed size however long the word is. `endWord` ends the word: the stage
// writes what it was still holding, starts afresh and passes the end on.
//
// Within a chunk, a stage collects what it writes through a StageOutput,
// which hands the next sink either stretches of the input itself (no copy:
// a stage with nothing to do passes a chunk on at memory speed) or, where
// rewrites are dense, one buffer of many small pieces, so the next stage is
// called once per buffer rather than once per rewrite.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "passes.hpp"

namespace mmlconv {

class StageOutput {
public:
    StageOutput(Sink& next, bool trackOrigins) : next_(next), trackOrigins_(trackOrigins) {}

    // Starts on a chunk of input; `pass` refers to its bytes.
    void begin(Chunk input);
    // The input bytes [from, to) of the chunk, unchanged.
    void pass(std::size_t from, std::size_t to);
    // Bytes the stage writes itself, all of one origin.
    void write(std::string_view bytes, Origin origin);
    void write(char byte, Origin origin) { write(std::string_view(&byte, 1), origin); }
    // The chunk is done: everything collected goes to the next sink.
    void end();
    // The word is done.
    void endWord() {
        end();
        next_.endWord();
    }

    bool tracksOrigins() const { return trackOrigins_; }
    // The origin of input byte `i` of the chunk.
    Origin originAt(std::size_t i) const { return input_.origins == nullptr ? Origin::kInput : input_.origins[i]; }

private:
    void forwardDirect();
    void forwardCollected();

    Sink& next_;
    bool trackOrigins_;
    Chunk input_;
    // A stretch of the input passed on as it stands, not yet handed on.
    std::size_t directFrom_ = 0, directTo_ = 0;
    // Small pieces collected in order, handed on together.
    std::string collected_;
    std::vector<Origin> collectedOrigins_;
};

// The last few bytes a stage has written, for rules that look back at them.
class Tail {
public:
    void append(std::string_view bytes);
    // The bytes, oldest first: at most three.
    std::string_view view() const { return {bytes_.data(), size_}; }
    void clear() { size_ = 0; }

private:
    std::array<char, 3> bytes_{};
    std::size_t size_ = 0;
};

// Track defaults: writes L4O4V100 after every comma.
class AppendDefaultStage final : public Sink {
public:
    AppendDefaultStage(Sink& next, bool trackOrigins) : out_(next, trackOrigins) {}
    void write(Chunk chunk) override;
    void endWord() override { out_.endWord(); }

private:
    StageOutput out_;
};

// Note numbers: n60 becomes O5CO4.
class NoteStage final : public Sink {
public:
    NoteStage(Sink& next, bool trackOrigins) : out_(next, trackOrigins) {}
    void write(Chunk chunk) override;
    void endWord() override;

    static constexpr int kTableRows = 158;

private:
    // An expanded command as the commands to its right see it: its table row,
    // where it ends, the steps of the octave walk there, and the octave that
    // its restoring command reads back as.
    struct Expanded {
        int row;
        std::uint64_t end;
        std::int64_t steps;
        std::int64_t octave;
    };
    static constexpr std::uint64_t kNone = UINT64_MAX;

    bool idle() const { return held_ == 0 && !octaveLetterPending_; }
    void walk(unsigned char c, std::uint64_t position);
    // Takes byte `i` of the chunk; returns whether it stays where it is in
    // the stretch being passed on.
    bool take(std::size_t i, unsigned char c);
    void release();
    void expand(char letter, int number, std::uint64_t end);
    std::int64_t octaveSince(std::uint64_t start, std::int64_t octave, std::int64_t stepsAtStart) const;
    void reset();

    StageOutput out_;
    std::uint64_t position_ = 0;  // of the chunk's first byte in the word
    // The octave walk over the word as it came.
    std::int64_t steps_ = 0;
    std::uint64_t lastSet_ = kNone;
    std::int64_t setOctave_ = 0;
    std::int64_t stepsAtSet_ = 0;
    bool octaveLetterPending_ = false;
    std::uint64_t octaveLetterAt_ = 0;
    // The start of a command still being read: its letter and first digit.
    std::array<char, 2> heldBytes_{};
    std::array<Origin, 2> heldOrigins_{};
    int held_ = 0;
    std::array<Expanded, kTableRows> candidates_{};
    std::size_t depth_ = 0;
};

// Dotted rests: r8. becomes r8r16.
class DotRestStage final : public Sink {
public:
    DotRestStage(Sink& next, bool trackOrigins) : out_(next, trackOrigins) {}
    void write(Chunk chunk) override;
    void endWord() override;

private:
    void passOn(std::size_t from, std::size_t to);

    StageOutput out_;
    Chunk chunk_;
    Tail tail_;
    // The default length in force, from a walk over the word as it came.
    std::int64_t length_ = 4;
    int lengthDigits_ = -1;  // -1: no length letter waiting; 0: its first digit, 1: its second
    int firstDigit_ = 0;
};

// Dotted ties: c4.&d becomes c4&c8&d.
class DotSlurStage final : public Sink {
public:
    DotSlurStage(Sink& next, bool trackOrigins) : out_(next, trackOrigins) {}
    void write(Chunk chunk) override;
    void endWord() override;

private:
    void passOn(std::size_t from, std::size_t to);
    void writeOut(std::string_view bytes, Origin origin);
    void followLengthLetter(std::string_view bytes);
    void releaseDots();
    void rewriteDots();

    StageOutput out_;
    Chunk chunk_;
    Tail tail_;
    // What follows the last length letter written so far (at most two
    // bytes), or hasLengthLetter_ false where none was written.
    bool hasLengthLetter_ = false;
    std::array<char, 2> afterLengthLetter_{};
    std::size_t afterCount_ = 0;
    std::size_t lengthLetterAt_ = SIZE_MAX;  // a length letter in the chunk not yet passed on
    std::uint64_t dots_ = 0;                 // a run of dots held back, not yet written
    bool stopped_ = false;
};

// One stage of the volume rescaling: stage one rewrites "V" commands into
// lower-case forms, stage two every "v" command into upper-case forms.
class VolumeStage final : public Sink {
public:
    VolumeStage(Sink& next, bool trackOrigins, bool stageTwo)
        : out_(next, trackOrigins), letter_(stageTwo ? 'v' : 'V'), stageTwo_(stageTwo) {}
    void write(Chunk chunk) override;
    void endWord() override;

    // Stage one marks the origin of a letter whose case alone it changed, so
    // that stage two, changing it back, can give it its own origin again.
    static constexpr std::uint8_t kCaseOnly = 0x80;

private:
    void hold(char byte, Origin origin);
    void decide();

    StageOutput out_;
    char letter_;
    bool stageTwo_;
    bool stopped_ = false;
    // A command being read: the letter and up to three characters after it.
    std::array<char, 4> heldBytes_{};
    std::array<Origin, 4> heldOrigins_{};
    std::size_t held_ = 0;
};

// A Sink that gathers everything into a string, for the string functions.
struct StringSink final : Sink {
    std::string text;
    void write(Chunk chunk) override { text.append(chunk.bytes); }
};

// Runs one stage (or a short chain) over a whole text.
template <typename Stage, typename... Arguments>
std::string runStage(std::string_view text, Arguments... arguments) {
    StringSink sink;
    sink.text.reserve(text.size() + text.size() / 4);
    Stage stage(sink, false, arguments...);
    stage.write({text});
    stage.endWord();
    return std::move(sink.text);
}

}  // namespace mmlconv
