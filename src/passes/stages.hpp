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

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "passes.hpp"

namespace mmlconv {

class StageOutput {
public:
    StageOutput(Sink& next, bool trackOrigins);

    // Starts on a chunk of input; `pass` refers to its bytes.
    void begin(Chunk input) {
        input_ = input;
        directFrom_ = directTo_ = 0;
    }
    // The input bytes [from, to) of the chunk, unchanged.
    void pass(std::size_t from, std::size_t to) {
        if (from >= to) return;
        if (directTo_ == from && directFrom_ < directTo_) {
            directTo_ = to;
        } else if (size_ != 0 && to - from <= kCopyLimit) {
            copyInput(from, to);
        } else {
            passLong(from, to);
        }
    }
    // Bytes the stage writes itself (at most kCopyLimit), all of one origin.
    // Short texts the stages build are padded to kPadded bytes, so that they
    // can be copied in one fixed-size move.
    void write(std::string_view bytes, Origin origin) {
        if (directFrom_ < directTo_) collectDirect();
        copyBytes(bytes_.get() + size_, bytes.data(), bytes.size(), bytes.size());
        if (trackOrigins_) std::memset(origins_.get() + size_, static_cast<int>(origin), bytes.size());
        size_ += bytes.size();
        if (size_ >= kCollectLimit) forwardCollected();
    }
    // `padded` holds kPadded bytes, of which the first `size` are written.
    void writePadded(const char* padded, std::size_t size, Origin origin) {
        if (directFrom_ < directTo_) collectDirect();
        std::memcpy(bytes_.get() + size_, padded, kPadded);
        if (trackOrigins_) std::memset(origins_.get() + size_, static_cast<int>(origin), size);
        size_ += size;
        if (size_ >= kCollectLimit) forwardCollected();
    }
    static constexpr std::size_t kPadded = 32;

    // Room for a text of at most kPadded bytes, built where it goes: the
    // stage writes its bytes there, then says how many with `commit`.
    char* room() {
        if (directFrom_ < directTo_) collectDirect();
        return bytes_.get() + size_;
    }
    void commit(std::size_t size, Origin origin) {
        if (trackOrigins_) std::memset(origins_.get() + size_, static_cast<int>(origin), size);
        size_ += size;
        if (size_ >= kCollectLimit) forwardCollected();
    }
    void write(char byte, Origin origin) { write(std::string_view(&byte, 1), origin); }

    // The input bytes [from, to), then room as `room` gives it: the usual
    // step where rewrites are dense, a short stretch and a rewrite after
    // it, in one fixed-size move for the stretch.
    char* passThenRoom(std::size_t from, std::size_t to) {
        if (directFrom_ == directTo_ && to - from <= 64 && input_.bytes.size() - from >= 64) {
            if (to - from <= 16) {
                std::memcpy(bytes_.get() + size_, input_.bytes.data() + from, 16);
            } else {
                std::memcpy(bytes_.get() + size_, input_.bytes.data() + from, 64);
            }
            if (trackOrigins_) copyOrigins(from, to);
            size_ += to - from;
            return bytes_.get() + size_;
        }
        pass(from, to);
        return room();
    }
    // The input bytes [from, to), then `padded` as writePadded writes it.
    void passThenWritePadded(std::size_t from, std::size_t to, const char* padded, std::size_t size, Origin origin) {
        std::memcpy(passThenRoom(from, to), padded, kPadded);
        commit(size, origin);
    }
    // Dense rewriting without origins (see Cursor): the stage writes at
    // `cursor` itself, fixed-size moves included, while the cursor is below
    // `limit`, then says where it got to.
    char* cursor() { return room(); }
    const char* limit() const { return bytes_.get() + kCollectLimit; }
    void advanceTo(const char* cursor) {
        size_ = static_cast<std::size_t>(cursor - bytes_.get());
        if (size_ >= kCollectLimit) forwardCollected();
    }
    bool tracksOrigins() const { return trackOrigins_; }

    // The chunk is done: everything collected goes to the next sink.
    void end() {
        forwardDirect();
        forwardCollected();
    }
    // The word is done.
    void endWord() {
        end();
        next_.endWord();
    }

    // The origin of input byte `i` of the chunk.
    Origin originAt(std::size_t i) const { return input_.origins == nullptr ? Origin::kInput : input_.origins[i]; }

    // A stretch of input this short is copied among the collected pieces
    // rather than handed on by itself; a longer one is handed on where it lies.
    static constexpr std::size_t kCopyLimit = 512;

private:
    // Collected pieces are handed on once they come to this much.
    static constexpr std::size_t kCollectLimit = 64 * 1024;

    // Copies `size` bytes of `from`, of which `readable` may be read: a short
    // piece is moved in fixed-size steps (the buffer has room behind it),
    // which costs far less than a call to memcpy for a few bytes.
    static void copyBytes(char* to, const char* from, std::size_t size, std::size_t readable) {
        if (size <= 16 && readable >= 16) {
            std::memcpy(to, from, 16);
        } else if (size <= 32 && readable >= 32) {
            std::memcpy(to, from, 32);
        } else if (size <= 64 && readable >= 64) {
            std::memcpy(to, from, 64);
        } else {
            std::memcpy(to, from, size);
        }
    }
    void copyInput(std::size_t from, std::size_t to) {
        copyBytes(bytes_.get() + size_, input_.bytes.data() + from, to - from, input_.bytes.size() - from);
        if (trackOrigins_) copyOrigins(from, to);
        size_ += to - from;
        if (size_ >= kCollectLimit) forwardCollected();
    }
    // The origins of input bytes [from, to), collected at size_.
    void copyOrigins(std::size_t from, std::size_t to) {
        if (input_.origins == nullptr) {
            std::memset(origins_.get() + size_, static_cast<int>(Origin::kInput), to - from);
        } else {
            std::memcpy(origins_.get() + size_, input_.origins + from, to - from);
        }
    }
    void collectDirect();
    void passLong(std::size_t from, std::size_t to);
    void forwardDirect();
    void forwardCollected();

    Sink& next_;
    bool trackOrigins_;
    Chunk input_;
    // A stretch of the input passed on as it stands, not yet handed on.
    std::size_t directFrom_ = 0, directTo_ = 0;
    // Small pieces collected in order, handed on together: room for the
    // limit and one more piece.
    std::unique_ptr<char[]> bytes_;
    std::unique_ptr<Origin[]> origins_;
    std::size_t size_ = 0;
};

// Where rewrites come close together and origins are not kept, a stage
// writes them at a cursor into its output's buffer: each a short stretch of
// its input and the text it writes there, in fixed-size moves, with none of
// the output's bookkeeping between them. The cursor is taken at the first
// write, so that until then a long stretch before it may still be handed on
// where it lies, and is settled before anything else is written.
class Cursor {
public:
    explicit Cursor(StageOutput& out) : out_(out) {}

    // Input bytes [from, to) of `bytes` (at most 16 of them, with 16
    // readable from `from`), then room for a text of at most kPadded bytes:
    // the stage writes it there and says where it ends with `wrote`.
    char* passThenRoom(const char* bytes, std::size_t from, std::size_t to) {
        if (at_ == nullptr) {
            at_ = out_.cursor();
            limit_ = out_.limit();
        }
        std::memcpy(at_, bytes + from, 16);
        return at_ + (to - from);
    }
    // Returns whether the buffer is full: the cursor must be settled before
    // more is written.
    bool wrote(char* end) {
        at_ = end;
        return at_ >= limit_;
    }
    bool started() const { return at_ != nullptr; }
    // Just past the last byte written.
    const char* end() const { return at_; }
    void settle() {
        if (at_ != nullptr) out_.advanceTo(at_);
        at_ = nullptr;
    }

private:
    StageOutput& out_;
    char* at_ = nullptr;
    const char* limit_ = nullptr;
};

// The last few bytes a stage has written, for rules that look back at them,
// packed into one number: the last byte lowest.
class Tail {
public:
    void append(const char* bytes, std::size_t size) {
        auto byte = [&](std::size_t back) { return std::uint32_t{static_cast<unsigned char>(bytes[size - back])}; };
        if constexpr (std::endian::native == std::endian::little) {
            if (size > kSize) {
                // The last four bytes in one load, the last one lowest after
                // the swap.
                std::uint32_t last;
                std::memcpy(&last, bytes + size - 4, 4);
                packed_ = __builtin_bswap32(last) & 0xffffff;
                size_ = kSize;
                return;
            }
        }
        if (size >= kSize) {
            packed_ = byte(3) << 16 | byte(2) << 8 | byte(1);
            size_ = kSize;
            return;
        }
        for (std::size_t i = 0; i < size; ++i) packed_ = (packed_ << 8) | static_cast<unsigned char>(bytes[i]);
        size_ = std::min(kSize, size_ + size);
    }
    void append(std::string_view bytes) { append(bytes.data(), bytes.size()); }
    // The byte `back` places from the end (1 the last), or -1 where the
    // bytes are fewer.
    int back(std::size_t back) const {
        return back <= size_ ? static_cast<int>((packed_ >> (8 * (back - 1))) & 0xff) : -1;
    }
    // The bytes, oldest first.
    std::size_t copyTo(char* out) const {
        for (std::size_t i = 0; i < size_; ++i) out[i] = static_cast<char>(packed_ >> (8 * (size_ - 1 - i)));
        return size_;
    }
    void clear() { size_ = packed_ = 0; }

    static constexpr std::size_t kSize = 3;

private:
    std::uint32_t packed_ = 0;
    std::size_t size_ = 0;
};

// What the track defaults write after every comma.
inline constexpr std::string_view kTrackDefaults = "L4O4V100";

// The defaults padded for one fixed-size move.
inline constexpr auto kPaddedDefaults = [] {
    std::array<char, StageOutput::kPadded> padded{};
    std::copy(kTrackDefaults.begin(), kTrackDefaults.end(), padded.begin());
    return padded;
}();

// Whether the eight bytes at `at` are the track defaults: after a comma they
// almost always are, and a stage that knows what they do to it can step over
// them at once.
inline bool isTrackDefaults(const char* at) {
    static_assert(kTrackDefaults.size() == 8);
    std::uint64_t bytes, defaults;
    std::memcpy(&bytes, at, 8);
    std::memcpy(&defaults, kTrackDefaults.data(), 8);
    return bytes == defaults;
}

// Track defaults: writes L4O4V100 after every comma.
class AppendDefaultStage final : public Sink {
public:
    AppendDefaultStage(Sink& next, bool trackOrigins) : out_(next, trackOrigins) {}
    void write(Chunk chunk) override;
    void endWord() override { out_.endWord(); }
    // What the stages hold between chunks where they are idle: the bytes of
    // a stretch that starts no rewrite and acts on no stage pass around them
    // (see WordConverter), and each is told of them with `skip`.
    bool idle() const { return true; }
    void skip(std::string_view) {}

private:
    StageOutput out_;
};

// Note numbers: n60 becomes O5CO4. In the engine it also writes the track
// defaults after every comma, the pass before it: the comma is a byte it
// looks at anyway, and the defaults set the octave the comma sets, so the
// walk goes on as if it had read them, and the word is not walked once more
// for its commas alone.
class NoteStage final : public Sink {
public:
    NoteStage(Sink& next, bool trackOrigins, bool writesTrackDefaults = false)
        : out_(next, trackOrigins), writesTrackDefaults_(writesTrackDefaults) {}
    void write(Chunk chunk) override;
    void endWord() override;
    bool idle() const { return held_ == 0 && !octaveLetterPending_; }
    void skip(std::string_view bytes) { position_ += bytes.size(); }
    // Told of `stretch` bytes that skip would take, then a comma, whose track
    // defaults were written past it: the comma and their O4 set the octave.
    void skipTrackDefaults(std::size_t stretch) {
        position_ += stretch;
        walk_.set(position_, 4);
        position_ += writesTrackDefaults_ ? 1 : 1 + kTrackDefaults.size();
    }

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

    // The octave walk over the word as it came: the steps so far, and the
    // last character that set the octave outright, with the octave it set
    // and the steps before it.
    struct Walk {
        std::int64_t steps = 0;
        std::uint64_t lastSet = kNone;
        std::int64_t setOctave = 0;
        std::int64_t stepsAtSet = 0;

        void set(std::uint64_t position, std::int64_t octave) {
            lastSet = position;
            setOctave = octave;
            stepsAtSet = steps;
        }
        // The octave now, for a stretch entered at `octave` at `start`,
        // with `stepsAtStart` steps then.
        std::int64_t octaveSince(std::uint64_t start, std::int64_t octave, std::int64_t stepsAtStart) const {
            if (lastSet != kNone && lastSet >= start) return setOctave + steps - stepsAtSet;
            return octave + steps - stepsAtStart;
        }
    };

    void walk(unsigned char c, std::uint64_t position);
    // Takes byte `i` of the chunk; returns whether it stays where it is in
    // the stretch being passed on.
    bool take(std::size_t i, unsigned char c);
    void release();
    // Writes the expansion at `text`, room the stage's output gave, with the
    // walk and the depth of the stack as they stand.
    char* expand(char letter, int number, std::uint64_t end, char* text, const Walk& walk, std::size_t& depth);
    void reset();

    StageOutput out_;
    bool writesTrackDefaults_;
    std::uint64_t position_ = 0;  // of the chunk's first byte in the word
    Walk walk_;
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
    bool idle() const { return lengthDigits_ < 0; }
    void skip(std::string_view bytes) { tail_.append(bytes); }
    // Their L4 sets the length the comma set; they end the tail.
    void skipTrackDefaults(std::size_t) {
        length_ = 4;
        tail_.append(kTrackDefaults);
    }

private:
    bool takeLengthDigit(char c);

    StageOutput out_;
    Tail tail_;
    // The default length in force at the end of the last chunk, in the word
    // as it came.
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
    bool idle() const { return dots_ == 0; }
    void skip(std::string_view bytes) {
        takeAfterLengthLetter(bytes);
        tail_.append(bytes);
    }
    // Their L4 is the last length letter, and they end the tail.
    void skipTrackDefaults(std::size_t) {
        defaultLength_ = 4;
        letterPending_ = false;
        tail_.append(kTrackDefaults);
    }

private:
    void passOn(std::size_t from, std::size_t to);
    char* passOnThenRoom(std::size_t from, std::size_t to);
    bool rewriteSingleDot(std::size_t from, std::size_t dot);
    std::int64_t defaultLengthBefore(std::size_t to);
    void writeOut(const char* padded, std::size_t size, Origin origin);
    void takeAfterLengthLetter(std::string_view bytes);
    void releaseDots();
    void rewriteDots(std::size_t runStart);

    StageOutput out_;
    Chunk chunk_;
    Tail tail_;
    // The default length that the last length letter before the chunk sets
    // (4 where none came), read from the two bytes after it in the word as it
    // came. A letter at the very end of a chunk is still waiting for them:
    // letterPending_, with afterCount_ of them in afterLengthLetter_.
    std::int64_t defaultLength_ = 4;
    bool letterPending_ = false;
    std::array<char, 2> afterLengthLetter_{};
    std::size_t afterCount_ = 0;
    // Where in the chunk defaultLength_ holds: the letters before it are read.
    std::size_t known_ = 0;
    std::uint64_t dots_ = 0;  // a run of dots held back, not yet written
    bool stopped_ = false;
};

// Volumes: V8 becomes V80, v12 becomes V100. The pass's two stages (the
// upper-case commands, then every lower-case one) run as one walk.
class VolumeStage final : public Sink {
public:
    VolumeStage(Sink& next, bool trackOrigins) : out_(next, trackOrigins), tracksOrigins_(trackOrigins) {}
    void write(Chunk chunk) override;
    void endWord() override;
    bool idle() const { return held_ == 0; }
    void skip(std::string_view) {}
    // Whether the V100 of the track defaults comes out as it stands: unless
    // stage two has ended while stage one goes on, leaving it in lower case.
    bool keepsTrackDefaults() const { return stoppedOne_ || !stoppedTwo_; }

private:
    bool active(char c) const { return c == 'V' ? !stoppedOne_ : c == 'v' && !stoppedTwo_; }
    void hold(char byte, Origin origin);
    void decide();

    StageOutput out_;
    bool tracksOrigins_;
    // Each stage ends at its first command that fits no row.
    bool stoppedOne_ = false, stoppedTwo_ = false;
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
