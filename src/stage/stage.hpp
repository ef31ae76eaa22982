// The stage contract: what every pass is to the engine.
//
// Each pass of the converter is a stage: a Sink that takes the text in chunks
// and writes its conversion to the next sink. The engine (converter.hpp)
// chains them in the order of the passes. A stage keeps to this contract:
//
// - Fed: `feed` hands it the text's next bytes, in chunks of any size, cut
//   anywhere, even inside a construct; `finish` says that the text is
//   complete.
//   Where the engine converts a song rather than a word, a chunk may hold
//   layout: the whitespace bytes (isLayout, stage/mml_bytes.hpp). A layout byte ends the construct
//   it interrupts, which is read as it would be at the end of the text (n6 0
//   is no note number, V1 2 is a V1 and a 2), and is otherwise a byte no rule
//   reads: it passes as it stands, and what the song set before it (the
//   octave, the default length, the track) carries on past it. (Only the
//   octave letter reads its next byte whatever it is, so only the note
//   numbers' stage is told whether it converts a song.)
// - Holds: at most the few bytes of a construct it cannot decide yet, because
//   the end of the chunk cut it (a run of dots, which may be of any length,
//   is held as a count), and a context of fixed size (the octave walk, the
//   default length, the last bytes it wrote). Nothing it keeps grows with the
//   text.
// - Hands on: everything it has decided, before `feed` returns, through its
//   StageOutput (stage_output.hpp): stretches of its input where they lie, or
//   small pieces gathered into one buffer. Where the chain keeps sources, every
//   chunk it hands on carries the Source of each of its bytes, exactly: a
//   byte it passes keeps the source it came with, and a byte it writes has the
//   source of what it replaced, with the stage's own Origin.
// - Ends: `finish` decides what it holds as at the end of the text, hands it on,
//   returns to its state at the start of a text, and passes the end on.
//   Given its last bytes with the end (`feedLast`), it hands on everything
//   it decides from them in one `feedLast` of its own, so that a short text
//   costs each stage one call rather than a feed and a finish each.
// - Shortcut: `idle` says that it holds no bytes back. While it is idle, a
//   stretch none of whose bytes is in its type's `actsOn` set would pass it
//   unchanged; the engine may hand such a stretch past it instead, and then
//   calls `skip` with the stretch, after which the stage must stand exactly as
//   if it had been written the stretch. (The engine's tests check this for
//   every stage: the same text through a chain that skips and one that does
//   not gives the same bytes.) Where the stretch is the rest of the text,
//   the engine calls `restart` instead of `skip` and `finish`: an idle stage
//   ends holding nothing, so all its end does is return to its start. A
//   stage type may also give `passesUnchanged(last)`, a narrower test for the
//   short last bytes of a text (a console word): where it holds, those bytes
//   would pass the idle stage as they stand even though some of them are in
//   `actsOn`, and the engine may hand them past it in the same way.
//
// A stage's walk over a chunk is written once, as a template over whether
// sources are kept (Tracked or Untracked, below), so that the rules it applies
// are the same code either way.
#pragma once

#include <string_view>
#include <type_traits>

#include "stage/chunk.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv {

class StageOutput;

// What the chain tells a stage it builds, besides where its output goes and
// whether the chain keeps sources.
struct StageOptions {
    // The stage writes the pass before it too, which then has no stage of its
    // own in the chain (the table of passes says which). Only a stage that
    // says it can (kWritesPrevious) is asked to.
    bool writesPrevious = false;
    // The text is a song, which may hold layout (above). Only a stage whose
    // rules read a byte whatever it is needs to know.
    bool layout = false;
};

class Stage : public Sink {
public:
    virtual bool idle() const = 0;
    virtual void skip(std::string_view stretch) = 0;
    virtual void restart() = 0;
    // The text's last bytes are walked as any chunk, and what the stage
    // decides from them is held in its output until its end hands it on. (A
    // stage that holds bytes may walk short last bytes as the end at once.)
    void feedLast(Chunk chunk) override;

protected:
    ~Stage() = default;

private:
    virtual StageOutput& output() = 0;
};

// Whether a walk keeps the sources of what it writes.
struct Tracked {
    static constexpr bool kOn = true;
};
struct Untracked {
    static constexpr bool kOn = false;
};

// A byte set that holds where any of the sets given holds, for findFirst.
// (A set's answer for one byte may be a bool, which is joined as a number:
// one walk with no branch.)
template <typename... Sets>
constexpr auto eitherOf(Sets... sets) {
    constexpr auto joined = [](auto answer) {
        if constexpr (std::is_same_v<decltype(answer), bool>) {
            return static_cast<int>(answer);
        } else {
            return answer;
        }
    };
    return [=](auto c) { return (joined(sets(c)) | ...); };
}

}  // namespace mmlconv
