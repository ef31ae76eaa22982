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
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "stages.hpp"

namespace mmlconv {

namespace {

constexpr int kLowestNumber = 10;
constexpr int kHighestNumber = 88;
constexpr int kNumbersPerLetter = kHighestNumber - kLowestNumber + 1;
static_assert(2 * kNumbersPerLetter == NoteStage::kTableRows);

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

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Applies the character at `i` to the octave in force. An octave letter
// takes the next character's signed code minus that of "0" as the octave
// ("O5" sets 5, "O>" sets 14); a comma starts a track at octave 4; ">" and
// "<" step without bounds.
void applyOctaveCharacter(std::string_view text, std::size_t i, std::int64_t& octave) {
    switch (text[i]) {
        case 'O':
        case 'o':
            if (i + 1 < text.size()) octave = static_cast<signed char>(text[i + 1]) - '0';
            break;
        case ',':
            octave = 4;
            break;
        case '>':
            ++octave;
            break;
        case '<':
            --octave;
            break;
        default:
            break;
    }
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

// The bytes the stage must look at: the letters of note-number commands and
// every character that acts on the octave.
constexpr auto isNoteOrOctaveByte = [](auto c) {
    auto folded = c | 0x20;
    return (folded == 'n') | (folded == 'o') | (c == ',') | (c == '>') | (c == '<');
};

}  // namespace

std::string currentOctave(std::string_view text, std::int64_t limit) {
    std::int64_t octave = 4;
    std::size_t end = limit <= 0 ? 0 : std::min(text.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < end; ++i) applyOctaveCharacter(text, i, octave);
    char digits[24];
    return std::string(digits, appendOctaveText(digits, octave));
}

std::string convertNote(std::string text) { return runStage<NoteStage>(text); }

// Expanding one command at a time, searching from the start each time, would
// cost the square of the text. Instead:
// - The commands are fixed from the start: an expansion inserts no "n" or
//   "N", and what follows an "n" never becomes a pair of digits (an expansion
//   begins with "O"). So the order of expansion is the table order of the
//   commands found in the word, from the left within a code.
// - An expanded command sets the octave outright with the octave command it
//   ends in, so the octave at a command depends only on the nearest command
//   to its left that is expanded before it (how its octave reads back) and on
//   the word as it came between the two; without one, on the word from its
//   start, entered at octave 4. (An octave letter right before an unexpanded
//   command reads its "n"; one before an expanded command is overridden by
//   the expansion.)
// - The commands expanded before a command are those of an earlier row, or
//   of its own row further left. So the nearest one to its left is the
//   nearest command to its left in the same or an earlier row, and every
//   restoring octave is known once the walk from the left reaches the end of
//   its command. A command of row r hides every command to its left in row r
//   or later from everything to its right, so the candidates form a stack of
//   at most one command per row, in rising rows.
// - The octave after any stretch of the word follows, whatever octave the
//   stretch is entered with, from the total of its ">" and "<" steps and the
//   last character in it that set the octave outright, with the octave it set
//   and the steps before it; so the walk keeps just those.
// So the stage holds the stack, a few counters, and at most the letter and
// first digit of a command still being read.

void NoteStage::walk(unsigned char c, std::uint64_t position) {
    if (octaveLetterPending_) {
        octaveLetterPending_ = false;
        walk_.set(octaveLetterAt_, static_cast<signed char>(c) - '0');
    }
    switch (c) {
        case 'O':
        case 'o':
            // Sets the octave from the next character, whenever it comes.
            octaveLetterPending_ = true;
            octaveLetterAt_ = position;
            break;
        case ',':
            walk_.set(position, 4);
            break;
        case '>':
            ++walk_.steps;
            break;
        case '<':
            --walk_.steps;
            break;
        default:
            break;
    }
}

void NoteStage::release() {
    for (int i = 0; i < held_; ++i) out_.write(heldBytes_[i], heldOrigins_[i]);
    held_ = 0;
}

// Writes the expansion at `text` (room for kPadded bytes); returns its end.
[[gnu::always_inline]] inline char* NoteStage::expand(char letter, int number, std::uint64_t end, char* text,
                                                      const Walk& walk, std::size_t& depth) {
    const int row = (letter == 'N' ? kNumbersPerLetter : 0) + number - kLowestNumber;
    while (depth > 0 && candidates_[depth - 1].row > row) --depth;
    std::int64_t restored;
    if (depth == 0) {
        restored = walk.octaveSince(0, 4, 0);
    } else {
        const Expanded& left = candidates_[depth - 1];
        restored = walk.octaveSince(left.end, left.octave, left.steps);
        if (left.row == row) --depth;
    }
    // The command's own three characters do not act on the octave, so the
    // walk stands where it stood before the command.
    candidates_[depth++] = {row, end, walk.steps, readBack(restored)};

    const NoteText& note = kNoteTexts[number - kLowestNumber];
    std::memcpy(text, note.bytes.data(), note.bytes.size());
    char* write = text + note.size;
    if (restored >= 0 && restored <= 9) {
        write[0] = 'O';
        write[1] = static_cast<char>('0' + restored);
        write += 2;
    } else {
        write = appendOctaveText(write, restored);
    }
    return write;
}

bool NoteStage::take(std::size_t i, unsigned char c) {
    walk(c, position_ + i);
    if (held_ == 2) {
        int number = 10 * (heldBytes_[1] - '0') + (c - '0');
        if (isDigit(c) && number >= kLowestNumber && number <= kHighestNumber) {
            char* text = out_.room();
            out_.commit(
                static_cast<std::size_t>(expand(heldBytes_[0], number, position_ + i + 1, text, walk_, depth_) - text),
                Origin::kNoteNumbers);
            held_ = 0;
            return false;
        }
        release();
        if (isDigit(c)) return true;
    } else if (held_ == 1) {
        if (isDigit(c)) {
            heldBytes_[1] = static_cast<char>(c);
            heldOrigins_[1] = out_.originAt(i);
            held_ = 2;
            return false;
        }
        release();
    }
    if ((c | 0x20) == 'n') {
        heldBytes_[0] = static_cast<char>(c);
        heldOrigins_[0] = out_.originAt(i);
        held_ = 1;
        return false;
    }
    return true;
}

void NoteStage::write(Chunk chunk) {
    out_.begin(chunk);
    std::string_view bytes = chunk.bytes;
    const std::size_t size = bytes.size();
    std::size_t from = 0;  // the start of the stretch passed on as it stands
    // Byte by byte where a command or an octave letter may be cut by the
    // edge of a chunk; elsewhere each is decided from the bytes after it.
    auto takeEach = [&](std::size_t i, std::size_t to) {
        for (; i < to; ++i) {
            if (!take(i, static_cast<unsigned char>(bytes[i]))) {
                out_.pass(from, i);
                from = i + 1;
            } else if (bytes[i] == ',' && writesTrackDefaults_) {
                out_.passThenWritePadded(from, i + 1, kPaddedDefaults.data(), kTrackDefaults.size(),
                                         Origin::kTrackDefaults);
                from = i + 1;
            }
        }
        return i;
    };
    std::size_t i = 0;
    while (!idle() && i < size) i = takeEach(i, i + 1);
    ByteScanner scanner(bytes, isNoteOrOctaveByte);
    const bool dense = !out_.tracksOrigins();
    Cursor cursor(out_);
    // The walk and the depth of the stack are held here while the walk goes
    // on, where writing the output cannot touch them, and kept again after.
    Walk walk = walk_;
    std::size_t depth = depth_;
    // The bytes the stage looks at are taken a window at a time, one bit
    // each; a command's digits are none of them, so no bit is ever skipped.
    // Those within two bytes of the end are left to be taken one by one.
    std::size_t rest = size;
    for (std::size_t at = i; at < size;) {
        std::size_t base;
        std::uint64_t bits = scanner.window(at, base);
        at = base + decltype(scanner)::kWindow;
        for (; bits != 0; bits &= bits - 1) {
            i = base + static_cast<std::size_t>(std::countr_zero(bits));
            if (i + 2 >= size) {
                rest = i;
                at = size;
                break;
            }
            const std::uint64_t position = position_ + i;
            switch (const char c = bytes[i]) {
                case 'O':
                case 'o':
                    walk.set(position, static_cast<signed char>(bytes[i + 1]) - '0');
                    break;
                case ',':
                    // The track defaults after it set the octave again, to the same.
                    walk.set(position, 4);
                    if (!writesTrackDefaults_) break;
                    if (dense && i + 1 <= from + 16 && from + 16 <= size) {
                        char* room = cursor.passThenRoom(bytes.data(), from, i + 1);
                        std::memcpy(room, kPaddedDefaults.data(), kTrackDefaults.size());
                        if (cursor.wrote(room + kTrackDefaults.size())) cursor.settle();
                    } else {
                        cursor.settle();
                        out_.passThenWritePadded(from, i + 1, kPaddedDefaults.data(), kTrackDefaults.size(),
                                                 Origin::kTrackDefaults);
                    }
                    from = i + 1;
                    break;
                case '>':
                    ++walk.steps;
                    break;
                case '<':
                    --walk.steps;
                    break;
                default: {
                    const auto tens = static_cast<unsigned char>(bytes[i + 1]),
                               ones = static_cast<unsigned char>(bytes[i + 2]);
                    const int number = 10 * (tens - '0') + (ones - '0');
                    if (isDigit(tens) && isDigit(ones) && number >= kLowestNumber && number <= kHighestNumber) {
                        if (dense && i <= from + 16 && from + 16 <= size) {
                            // Written at a cursor while rewrites come close
                            // together, and settled before anything else is
                            // written.
                            char* room = cursor.passThenRoom(bytes.data(), from, i);
                            if (cursor.wrote(expand(c, number, position + 3, room, walk, depth))) cursor.settle();
                        } else {
                            cursor.settle();
                            char* text = out_.passThenRoom(from, i);
                            out_.commit(
                                static_cast<std::size_t>(expand(c, number, position + 3, text, walk, depth) - text),
                                Origin::kNoteNumbers);
                        }
                        from = i + 3;
                    }
                }
            }
        }
    }
    i = rest;
    walk_ = walk;
    depth_ = depth;
    cursor.settle();
    takeEach(i, size);
    out_.pass(from, size);
    out_.end();
    position_ += size;
}
}  // namespace mmlconv

namespace mmlconv {

void NoteStage::reset() {
    position_ = 0;
    walk_ = Walk{};
    octaveLetterPending_ = false;
    held_ = 0;
    depth_ = 0;
}

void NoteStage::endWord() {
    // A command cut short by the end of the word is no command. An octave
    // letter at the very end has nothing to read and sets nothing.
    release();
    reset();
    out_.endWord();
}

}  // namespace mmlconv
