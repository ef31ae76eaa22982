// Shortening: a converted song rewritten into the shortest text of the
// written dialect that plays the same notes.
//
// A game limits the characters of every track, and conversion says much
// that is already in force: n55 n57 n59 in octave 4 becomes O4GO4 O4AO4
// O4BO4, where G A B plays the same. The shortener reads the converted song
// with the music model and writes, track by track, the fewest characters
// that play exactly its notes (track, start, length, pitch, volume), end
// every track at the same time and keep every tempo change at its time,
// read with the state unknown at each comma (music.hpp, AtComma::kUnknown):
// every track after the first sets its octave, default length and volume
// itself before the first note that needs them, and the first starts from
// L4 O4 V100.
//
// What it rewrites: the octave, length, volume, note, rest and tie commands
// it understands. An octave is set by ">"/"<" or "O", whichever is shorter,
// or a note is written with the accidental of its neighbour letter (b+ for
// the C above) where that saves an octave command; a command that sets what
// is in force is dropped; the default length is chosen for each stretch so
// that the fewest characters are written (l1 before a run of whole notes);
// a run of rests becomes the fewest rests of the lengths the game plays (1,
// 2, 4, 8, 16, 32, 64), never a dotted one; the tied notes of one pitch
// become the fewest tied notes, the last of them dotted where that is
// shorter and nothing is tied after it; "&" before a rest or another pitch
// is dropped. c,L4O4V100l8o5V120c becomes c,o5V120c8.
//
// What it keeps as it stands, in the same order with the notes around it:
// commands it does not read (instruments such as @3, and every other byte
// the model ignores), tempo commands, and what the model or the game would
// not play as such (a problem the model reports, a length outside those
// the game plays, a dotted rest, dots before a tie, a byte that would join
// the command before it once that is rewritten); before such a command the
// octave, length and volume the conversion had there are set. Line ends
// stay where they are; blanks and tabs stay between the commands that are
// kept (those after a run of commands that is dropped whole go with it,
// except the indent after a line end). Notes never move across a blank, a
// line end or a command kept as it stands: c4& c4 stays two tied quarters.
//
// Exact: each track is one shortest path. Its steps are the pieces of notes
// and the runs of rests between two kept things, its state the octave and
// the default length in force (the volume costs the same wherever it is
// written, before each note whose volume is not the one in force). A piece
// of a note or a rest run of length d costs the fewest characters of any
// set of tokens that sums to d with at most three changes of default
// length in it (the one in force, one for a run of tokens of one length,
// the one it leaves in force), which is all a shortest text needs: two
// tokens of one length are never shorter than the one token of twice the
// length, but for rests of the default length or of whole notes. The tests
// hold it to a breadth-first search over every text up to the shortest.
//
// Streaming, in bounded memory: the shortest paths of all states are
// traced back every so often, and where they meet, everything before is
// decided and written. Where they do not meet within 4096 steps or 1 MiB
// held (a track of thousands of rests and notes with nothing that settles
// the octave), the best path so far is written: the text is then at most a
// few characters longer than the shortest. Before a stretch is written, it
// is read with the music model, on its own from the state it starts in,
// and its notes and length are compared with those the model heard in the
// conversion where the stretch stands (the conversion is read once, for
// the search and for this check; where the conversion's times there are
// not exact, or a tie runs across the stretch's ends, the conversion's
// text of the stretch is read on its own too, from the same state); where
// their notes would ever differ, the conversion's text is written instead,
// with the octave, length and volume it needs, and the stretch is reported
// (refusals), so a fault here costs characters, never a note.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stage/chunk.hpp"

namespace mmlconv::music {

class Shortener final : public Sink {
public:
    // The shortened song goes to `out`, as it is decided, without sources.
    explicit Shortener(Sink& out);
    ~Shortener();
    Shortener(const Shortener&) = delete;
    Shortener& operator=(const Shortener&) = delete;

    // The converted song's next bytes; where the chunk carries sources, a
    // refusal is placed at the source of its first byte.
    void feed(Chunk chunk) override;
    // The song ends: the rest of it is written, and `out` is ended too. The
    // shortener is then ready for another song.
    void finish() override;

    // The positions of the stretches whose check refused the shortened text
    // (in the input, where the chunks carried sources; otherwise offsets in
    // the conversion), in the order they came.
    const std::vector<std::uint64_t>& refusals() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A whole converted song shortened at once.
std::string shortenText(std::string_view converted);

}  // namespace mmlconv::music
