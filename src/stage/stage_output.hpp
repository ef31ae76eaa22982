// What a stage writes for one chunk of its input, handed on in as few pieces
// as possible: a long stretch of the input as it stands is handed on where it
// lies (no copy: a stage with nothing to do passes a chunk on at memory
// speed), and where rewrites come close together the short stretches between
// them and the texts the stage writes are gathered into one buffer, so that
// the next stage is called once per buffer rather than once per rewrite.
//
// A stage writes through a Cursor, which it makes for the walk over a chunk
// and which holds the place it writes at in registers while the walk goes on.
// A rewrite is written in two steps: `passThenRoom` passes the input up to
// the rewrite and gives room for its text, which the stage builds there (in
// fixed-size moves, which may write up to kRoom bytes); `commit` says where
// the text ends and what its source is. Short stretches are copied in
// fixed-size moves too, so a dense run of rewrites costs a few instructions
// each. The Cursor is made with Tracked or Untracked, as the chain keeps
// sources or not; with Untracked nothing is spent on them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

#include "stage/stage.hpp"

namespace mmlconv {

class StageOutput {
public:
    StageOutput(Sink& next, bool tracked);

    bool tracked() const { return tracked_; }

    // Starts on a chunk of input: a Cursor's positions are positions in it.
    void begin(Chunk input) { input_ = input; }
    // The chunk is done: everything gathered goes to the next sink, unless
    // the end of the text follows at once (`holdToEnd`).
    void endChunk() {
        if (!holding_) forward();
    }
    // The chunk about to be written is the text's last.
    void holdToEnd() { holding_ = true; }
    // The text is done: what is gathered goes on with the end. (Inline: a
    // console word ends in every stage it goes through.)
    void finish() {
        holding_ = false;
        const auto size = static_cast<std::size_t>(at_ - bytes_.get());
        if (size == 0) return next_.finish();
        at_ = bytes_.get();
        next_.feedLast({std::string_view(bytes_.get(), size), tracked_ ? sources_.get() : nullptr, bytes_.get()});
    }

    template <typename Track>
    class Cursor;

    // What a stage may write at the room, fixed-size moves included.
    static constexpr std::size_t kRoom = 32;
    // A stretch of input longer than this is handed on where it lies.
    static constexpr std::size_t kCopyLimit = 512;

private:
    // Gathered pieces are handed on once they come to this much.
    static constexpr std::size_t kGatherLimit = 64 * 1024;

    void passLong(std::size_t from, std::size_t to);
    void forward();

    Sink& next_;
    bool tracked_;
    bool holding_ = false;
    Chunk input_;
    std::unique_ptr<char[]> bytes_;
    std::unique_ptr<Source[]> sources_;
    char* at_;
    const char* limit_;
};

// The place a walk writes at, for one chunk: made on the chunk (which it
// begins), and released before `endChunk`. A chunk copied with room after it
// (the short last bytes of a text, held_bytes.hpp) says how many bytes past
// its end may be read, so that its stretches too are copied in moves of a
// fixed size.
template <typename Track>
class StageOutput::Cursor {
public:
    Cursor(StageOutput& out, Chunk input, std::size_t readablePast = 0)
        : out_(out),
          at_(out.at_),
          limit_(out.limit_),
          input_(input.bytes.data()),
          readable_(input.bytes.size() + readablePast) {
        out.begin(input);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Gives the place back to the output; `resume` takes it again, after a
    // call that wrote through a cursor of its own on the same chunk.
    void release() { out_.at_ = at_; }
    void resume() { at_ = out_.at_; }

    // The source of input byte `i` (only where sources are kept).
    Source sourceAt(std::size_t i) const { return out_.input_.sources[i]; }
    // The source of input byte `i` written by `origin`, or nothing where
    // sources are not kept.
    Source sourceAt(std::size_t i, Origin origin) const {
        if constexpr (Track::kOn) return sourceAt(i).writtenBy(origin);
        return {};
    }

    // The input bytes [from, to), as they stand.
    void pass(std::size_t from, std::size_t to) {
        const std::size_t size = to - from;
        if (size == 0) return;
        if (size > kCopyLimit) return passLong(from, to);
        const char* bytes = input_ + from;
        const std::size_t readable = readable_ - from;
        if (size <= 16 && readable >= 16) {
            std::memcpy(at_, bytes, 16);
        } else if (size <= 64 && readable >= 64) {
            std::memcpy(at_, bytes, 64);
        } else {
            std::memcpy(at_, bytes, size);
        }
        if constexpr (Track::kOn) copySources(from, size);
        at_ += size;
        if (at_ >= limit_) forward();
    }

    // The input bytes [from, to), then room for a text of at most kRoom
    // bytes, which the stage writes there and then commits.
    char* passThenRoom(std::size_t from, std::size_t to) {
        const std::size_t size = to - from;
        if (size <= 16 && readable_ - from >= 16) {
            std::memcpy(at_, input_ + from, 16);
            if constexpr (Track::kOn) copySources(from, size);
            at_ += size;
        } else {
            pass(from, to);
        }
        return at_;
    }
    char* room() const { return at_; }

    // The text from the room to `end` is written, every byte from `source`.
    void commit(char* end, Source source) {
        if constexpr (Track::kOn) std::fill(sourcesAt(at_), sourcesAt(end), source);
        at_ = end;
        if (at_ >= limit_) forward();
    }
    // The text from the room to `end` is bytes of the input as they stand,
    // at the positions that follow `first`'s (bytes a stage held back).
    void commitInput(char* end, Source first) {
        if constexpr (Track::kOn) {
            Source* source = sourcesAt(at_);
            for (std::uint64_t k = 0; source + k < sourcesAt(end); ++k)
                source[k] = Source::at(first.position + k, first.pass());
        }
        at_ = end;
        if (at_ >= limit_) forward();
    }

private:
    Source* sourcesAt(const char* at) const { return out_.sources_.get() + (at - out_.bytes_.get()); }
    void copySources(std::size_t from, std::size_t size) {
        std::memcpy(sourcesAt(at_), out_.input_.sources + from, size * sizeof(Source));
    }
    // The ways out of the cursor's fast steps, which take its place by value
    // so that it can stay in a register.
    void forward() { at_ = forwardFrom(out_, at_); }
    void passLong(std::size_t from, std::size_t to) { at_ = passLongFrom(out_, at_, from, to); }
    [[gnu::noinline]] static char* forwardFrom(StageOutput& out, char* at) {
        out.at_ = at;
        out.forward();
        return out.at_;
    }
    [[gnu::noinline]] static char* passLongFrom(StageOutput& out, char* at, std::size_t from, std::size_t to) {
        out.at_ = at;
        out.passLong(from, to);
        return out.at_;
    }

    StageOutput& out_;
    char* at_;
    const char* limit_;
    const char* input_;
    std::size_t readable_;  // how many bytes from input_ on may be read
};

}  // namespace mmlconv
