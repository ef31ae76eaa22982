// Note-number expansion.
//
// The accepted dialect can play a note by its number: "n" or "N" and a
// two-digit number from 10 to 88, counting semitones up from the lowest note
// of octave 0 (n12 is O1C, n60 is O5C). Each such command is written out as
// an octave command for the note, its letter (with "+" for a sharp), and an
// octave command that restores the octave in force where the command stood,
// so that the notes after it keep their octave: o5n60 becomes o5O5CO5.
//
// The commands are expanded in the order of the note-number table (n10 to
// n88, then N10 to N88; within a code, from the left), and each restoring
// octave is read from the text as the earlier expansions left it. The order
// shows wherever the octave leaves 0 to 9, since the restoring command then
// reads back differently (O10 reads as octave 1, O-1 as -3).
#include "passes/note_numbers.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "passes/passes.hpp"
#include "passes/track_defaults.hpp"
#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/run_stage.hpp"

namespace mmlconv {

namespace {

constexpr int kLowestNumber = kLowestNoteNumber;
constexpr int kHighestNumber = kHighestNoteNumber;
constexpr int kNumbersPerLetter = kHighestNumber - kLowestNumber + 1;
static_assert(2 * kNumbersPerLetter == NoteNumbersStage::kTableRows);

constexpr std::string_view kLetterText[12] = {"C", "C+", "D", "D+", "E", "F", "F+", "G", "G+", "A", "A+", "B"};

// The octave command and letter of every note number, padded for one
// fixed-size move: n60 is O5C, n61 is O5C+.
struct NoteText {
    std::array<char, 8> bytes;
    std::size_t size;
};

constexpr auto kNoteTexts = [] {
    std::array<NoteText, kNumbersPerLetter> texts{};
    for (int number = kLowestNumber; number <= kHighestNumber; ++number) {
        NoteText& text = texts[number - kLowestNumber];
        text.bytes[0] = 'O';
        text.bytes[1] = static_cast<char>('0' + number / 12);
        text.size = 2;
        for (char c : kLetterText[number % 12]) text.bytes[text.size++] = c;
    }
    return texts;
}();

// The number of the note-number command whose letter is followed by `tens`
// and `ones`, or 0 where they make none: two digits from 10 to 88.
int commandNumber(int tens, int ones) {
    if (!isDigit(tens) || !isDigit(ones)) return 0;
    const int number = 10 * (tens - '0') + (ones - '0');
    return number >= kLowestNumber && number <= kHighestNumber ? number : 0;
}

// What the octave reads as right after an expanded command whose restoring
// command is "O" followed by the decimal text of `octave`: only the first
// character after the letter is read, so 10 reads back as 1 and -1 as the
// code of "-" minus that of "0".
std::int64_t readBack(std::int64_t octave) {
    if (octave < 0) return '-' - '0';
    while (octave >= 10) octave /= 10;
    return octave;
}

char* appendOctaveText(char* out, std::int64_t octave) {
    *out++ = 'O';
    return std::to_chars(out, out + 20, octave).ptr;
}

}  // namespace

std::string currentOctave(std::string_view text, std::int64_t limit) {
    OctaveWalk walk;
    const std::size_t end = limit <= 0 ? 0 : std::min(text.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < end; ++i) {
        walk.take(i, static_cast<unsigned char>(text[i]),
                  [&] { return i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : -1; });
    }
    char digits[24];
    return std::string(digits, appendOctaveText(digits, walk.octaveSince(0, 4, 0)));
}

std::string convertNote(std::string text) { return runStage<NoteNumbersStage>(text); }

// Writes the expansion of the command at `text` (room for kRoom bytes) with
// the walk as it stands there, and returns its end. Where `tied`, the "&"
// right after the command is written between the note and its restoring
// octave command, so that the tie still follows the note.
[[gnu::always_inline]] inline char* NoteNumbersStage::expand(char letter, int number, std::uint64_t end, char* text,
                                                             State& state, bool tied) {
    // Expanding one command at a time, searching from the start each time,
    // would cost the square of the text. Instead:
    // - The commands are fixed from the start: an expansion inserts no "n"
    //   or "N", and what follows an "n" never becomes a pair of digits (an
    //   expansion begins with "O"). So the order of expansion is the table
    //   order of the commands found in the text, from the left within a code.
    // - An expanded command sets the octave outright with the octave command
    //   it ends in, so the octave at a command depends only on the nearest
    //   command to its left that is expanded before it (how its octave reads
    //   back) and on the text as it came between the two; without one, on
    //   the text from its start, entered at octave 4. (An octave letter right
    //   before an unexpanded command reads its "n"; one before an expanded
    //   command is overridden by the expansion.)
    // - The commands expanded before a command are those of an earlier row,
    //   or of its own row further left. So the nearest one to its left is the
    //   nearest command to its left in the same or an earlier row, and every
    //   restoring octave is known once the walk from the left reaches the end
    //   of its command. A command of row r hides every command to its left in
    //   row r or later from everything to its right, so the candidates form a
    //   stack of at most one command per row, in rising rows.
    // - OctaveWalk gives the octave after any stretch from what it keeps.
    // So the stage holds the stack, the walk, and at most the letter and
    // first digit of a command still being read.
    const int row = (letter == 'N' ? kNumbersPerLetter : 0) + number - kLowestNumber;
    std::size_t& depth = state.depth;
    while (depth > 0 && candidates_[depth - 1].row > row) --depth;
    std::int64_t restored;
    if (depth == 0) {
        restored = state.walk.octaveSince(0, 4, 0);
    } else {
        const Expanded& left = candidates_[depth - 1];
        restored = state.walk.octaveSince(left.end, left.octave, left.steps);
        if (left.row == row) --depth;
    }
    // The command's own three bytes do not act on the octave, so the walk
    // stands where it stood before the command.
    candidates_[depth++] = {row, end, state.walk.steps, readBack(restored)};

    const NoteText& note = kNoteTexts[number - kLowestNumber];
    std::memcpy(text, note.bytes.data(), note.bytes.size());
    char* write = text + note.size;
    if (tied) *write++ = '&';
    if (restored >= 0 && restored <= 9) {
        write[0] = 'O';
        write[1] = static_cast<char>('0' + restored);
        return write + 2;
    }
    return appendOctaveText(write, restored);
}

// Walks the bytes of `chunk` that act on the octave or start a command, from
// `from`, deciding those before `decideBefore`; `base` is the position of the
// chunk's first byte in the text. A byte within three of the chunk's end
// waits for what follows it (a command's two digits and a tie after them),
// unless `atEnd`: then nothing follows but the padding after the chunk,
// which is no digit and no tie.
template <typename Track>
std::size_t NoteNumbersStage::walk(Chunk chunk, std::size_t from, std::size_t decideBefore, std::uint64_t base,
                                   bool atEnd, std::size_t readablePast) {
    const char* bytes = chunk.bytes.data();
    const std::size_t size = chunk.bytes.size();
    const std::size_t decideEnd = std::min(decideBefore, size);
    // The walk and the depth of the stack are held here while the walk goes
    // on, where writing the output cannot touch them, and kept again after.
    State state{walk_, depth_};
    const bool writesTrackDefaults = options_.writesPrevious, layout = options_.layout;
    StageOutput::Cursor<Track> out(out_, chunk);
    std::size_t written = from;
    std::size_t stop = decideEnd;
    // The bytes before this are decided by what follows them in the chunk.
    const std::size_t decidable = atEnd ? decideEnd : std::min(decideEnd, size < 3 ? 0 : size - 3);
    // A command's digits are none of the bytes the stage looks at, so no
    // byte it looks at is ever inside what a rewrite replaced.
    ByteScanner(chunk.bytes, actsOn, readablePast).each(from, [&](std::size_t i) {
        if (i >= decidable) {
            // Within three bytes of the end: decided by the next chunk.
            if (i < decideEnd) stop = i;
            return false;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (isNoteNumberLetter(c)) {
            const int number =
                commandNumber(static_cast<unsigned char>(bytes[i + 1]), static_cast<unsigned char>(bytes[i + 2]));
            if (number == 0) return true;
            // A tie right after the command is moved in front of the
            // restoring octave command: n48&c becomes O4C&O4c, not O4CO4&c,
            // where the octave command would stand between the note and its
            // tie and the tie would be lost.
            const bool tied = bytes[i + 3] == '&';
            const std::size_t replaced = tied ? 4 : 3;
            char* text = out.passThenRoom(written, i);
            out.commit(expand(static_cast<char>(c), number, base + i + replaced, text, state, tied),
                       out.sourceAt(i, Origin::kNoteNumbers));
            written = i + replaced;
            return true;
        }
        // What an octave letter reads: nothing at the end of the text, or
        // before layout in a song.
        state.walk.take(base + i, c, [&] {
            const int next = i + 1 < size ? static_cast<unsigned char>(bytes[i + 1]) : -1;
            return layout && next >= 0 && isLayout(static_cast<unsigned char>(next)) ? -1 : next;
        });
        // The track defaults after a comma set the octave again, to the same.
        if (c == ',' && writesTrackDefaults) written = writeTrackDefaults(out, written, i);
        return true;
    });
    walk_ = state.walk;
    depth_ = state.depth;
    if (written < stop) out.pass(written, stop);
    out.release();
    return std::max(written, stop);
}

template <typename Track>
void NoteNumbersStage::feed(Chunk chunk) {
    walkChunk<Track>(
        held_, out_, chunk, [&](Chunk part, std::size_t from, std::size_t decideBefore, std::ptrdiff_t offset) {
            return walk<Track>(part, from, decideBefore, position_ + static_cast<std::uint64_t>(offset), false);
        });
    position_ += chunk.bytes.size();
}

void NoteNumbersStage::feed(Chunk chunk) { out_.tracked() ? feed<Tracked>(chunk) : feed<Untracked>(chunk); }

void NoteNumbersStage::finish() {
    // A command cut short by the end of the text is no command; an octave
    // letter at the very end has nothing to read and sets nothing.
    if (const std::size_t heldSize = held_.size(); heldSize > 0) {
        const Chunk rest = held_.alone('\0', out_.tracked());
        const std::uint64_t base = position_ - heldSize;
        out_.tracked() ? walk<Tracked>(rest, 0, heldSize, base, true) : walk<Untracked>(rest, 0, heldSize, base, true);
        held_.clear();
    }
    restart();
    out_.finish();
}

void NoteNumbersStage::feedLast(Chunk chunk) {
    if (held_.size() > 0 || chunk.bytes.empty() || !last_.fits(chunk)) return Stage::feedLast(chunk);
    // Short last bytes are walked once as the end of the text, as finish()
    // would walk the last three of them.
    const Chunk padded = last_.copy(chunk, '\0');
    const std::size_t size = padded.bytes.size(), readable = last_.readablePast(size);
    out_.tracked() ? walk<Tracked>(padded, 0, size, position_, true, readable)
                   : walk<Untracked>(padded, 0, size, position_, true, readable);
    restart();
    out_.finish();
}

}  // namespace mmlconv
