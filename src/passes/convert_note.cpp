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
#include <string_view>

#include "passes.hpp"

namespace mmlconv {

namespace {

constexpr int kLowestNumber = 10;
constexpr int kHighestNumber = 88;
constexpr int kNumbersPerLetter = kHighestNumber - kLowestNumber + 1;
constexpr int kTableRows = 2 * kNumbersPerLetter;

constexpr std::string_view kLetterText[12] = {"C", "C+", "D", "D+", "E", "F", "F+", "G", "G+", "A", "A+", "B"};

// A note-number command found in the text, with its row in the table.
struct NoteNumber {
    std::size_t position;
    int number;
    int row;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The command that starts at `i`, if one does. Only its first two digits
// count, so n100 is n10 followed by a 0.
bool noteNumberAt(std::string_view text, std::size_t i, NoteNumber& command) {
    if ((text[i] != 'n' && text[i] != 'N') || i + 2 >= text.size()) return false;
    if (!isDigit(text[i + 1]) || !isDigit(text[i + 2])) return false;
    int number = 10 * (text[i + 1] - '0') + (text[i + 2] - '0');
    if (number < kLowestNumber || number > kHighestNumber) return false;
    command = {i, number, (text[i] == 'N' ? kNumbersPerLetter : 0) + number - kLowestNumber};
    return true;
}

// Finds the next command at or after `from`, moving `from` to it. Commands
// are found from the left and do not overlap: after a letter that starts
// none, the search goes on at the next character.
bool nextNoteNumber(std::string_view text, std::size_t& from, NoteNumber& command) {
    auto isNoteNumberLetter = [](auto c) { return (c | 0x20) == 'n'; };
    for (;; ++from) {
        from = findFirst(text, from, isNoteNumberLetter);
        if (from == text.size()) return false;
        if (noteNumberAt(text, from, command)) return true;
    }
}

// Applies the character at `i` to the octave in force. An octave letter
// takes the next character's signed code minus that of "0" as the octave
// ("O5" sets 5, "O>" sets 14); a comma starts a track at octave 4; ">" and
// "<" step without bounds. Returns whether the octave was set outright.
bool applyOctaveCharacter(std::string_view text, std::size_t i, std::int64_t& octave) {
    switch (text[i]) {
        case 'O':
        case 'o':
            if (i + 1 >= text.size()) return false;  // nothing after the letter to read
            octave = static_cast<signed char>(text[i + 1]) - '0';
            return true;
        case ',':
            octave = 4;
            return true;
        case '>':
            ++octave;
            return false;
        case '<':
            --octave;
            return false;
        default:
            return false;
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

// The octave state of the original text from its start up to a position,
// kept as what no later text can change: the total of the ">" and "<"
// steps, and the last character that set the octave outright with the
// octave it set and the steps before it. The octave in force after any
// stretch of text follows from these, whatever octave the stretch is
// entered with. Only the characters that act on the octave are visited.
class OctaveWalk {
public:
    explicit OctaveWalk(std::string_view text) : text_(text) {}

    // Takes in the text up to, not including, `limit` (limits must not
    // decrease). An octave letter right before `limit` reads the character
    // at `limit`, as it does in the text as it came.
    void advanceTo(std::size_t limit) {
        auto isOctaveCharacter = [](auto c) { return ((c | 0x20) == 'o') | (c == ',') | (c == '>') | (c == '<'); };
        std::string_view before = text_.substr(0, limit);
        for (next_ = findFirst(before, next_, isOctaveCharacter); next_ < limit;
             next_ = findFirst(before, next_ + 1, isOctaveCharacter)) {
            std::int64_t octave = 0;
            if (applyOctaveCharacter(text_, next_, octave)) {
                lastSet_ = next_;
                setOctave_ = octave;
                stepsAtSet_ = steps_;
            } else {
                steps_ += octave;
            }
        }
    }

    std::int64_t steps() const { return steps_; }

    // The octave in force at the limit, for a walk entered at `start` with
    // `octave`, when the steps taken in by then were `stepsAtStart`.
    std::int64_t octaveSince(std::size_t start, std::int64_t octave, std::int64_t stepsAtStart) const {
        if (lastSet_ != kNone && lastSet_ >= start) return setOctave_ + steps_ - stepsAtSet_;
        return octave + steps_ - stepsAtStart;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::string_view text_;
    std::size_t next_ = 0;
    std::int64_t steps_ = 0;
    std::size_t lastSet_ = kNone;
    std::int64_t setOctave_ = 0;
    std::int64_t stepsAtSet_ = 0;
};

// An expanded command as the commands to its right see it: its table row,
// where it ends, the walk's steps there, and the octave that its restoring
// command reads back as.
struct Expanded {
    int row;
    std::size_t end;
    std::int64_t steps;
    std::int64_t octave;
};

void appendOctaveText(std::string& out, std::int64_t octave) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, octave).ptr;
    out += 'O';
    out.append(digits, end);
}

}  // namespace

std::string currentOctave(std::string_view text, std::int64_t limit) {
    std::int64_t octave = 4;
    std::size_t end = limit <= 0 ? 0 : std::min(text.size(), static_cast<std::size_t>(limit));
    for (std::size_t i = 0; i < end; ++i) applyOctaveCharacter(text, i, octave);
    std::string out;
    appendOctaveText(out, octave);
    return out;
}

std::string convertNote(std::string text) {
    // Expanding one command at a time, searching from the start each time,
    // would cost the square of the text. Instead:
    // - The commands are fixed from the start: an expansion inserts no "n"
    //   or "N", and what follows an "n" never becomes a pair of digits (an
    //   expansion begins with "O"). So the order of expansion is the table
    //   order of the commands found in the text, from the left within a code.
    // - An expanded command sets the octave outright with the octave command
    //   it ends in, so the octave at a command depends only on the nearest
    //   command to its left that is expanded before it (how its octave reads
    //   back) and on the original text between the two; without one, on the
    //   original text from the start, entered at octave 4. (An octave letter
    //   right before an unexpanded command reads its "n"; one before an
    //   expanded command is overridden by the expansion.)
    // - The commands expanded before a command are those of an earlier row,
    //   or of its own row further left. So the nearest one to its left is the
    //   nearest command to its left in the same or an earlier row, and every
    //   restoring octave is known once the walk from the left reaches its
    //   command. A command of row r hides every command to its left in row r
    //   or later from everything to its right, so the candidates form a stack
    //   of at most one command per row, in rising rows.
    // One walk from the left therefore writes every expansion, with a stack
    // of fixed size besides the output.
    std::size_t at = 0;
    NoteNumber command;
    if (!nextNoteNumber(text, at, command)) return text;

    std::string out;
    out.reserve(text.size() + text.size() / 2 + 8);
    OctaveWalk walk(text);
    std::array<Expanded, kTableRows> candidates;
    std::size_t depth = 0;
    std::size_t from = 0;
    do {
        walk.advanceTo(command.position);
        while (depth > 0 && candidates[depth - 1].row > command.row) --depth;
        std::int64_t restored;
        if (depth == 0) {
            restored = walk.octaveSince(0, 4, 0);
        } else {
            const Expanded& left = candidates[depth - 1];
            restored = walk.octaveSince(left.end, left.octave, left.steps);
            if (left.row == command.row) --depth;
        }
        // The command's own three characters do not act on the octave.
        candidates[depth++] = {command.row, command.position + 3, walk.steps(), readBack(restored)};

        out.append(text, from, command.position - from);
        out += 'O';
        out += static_cast<char>('0' + command.number / 12);
        out += kLetterText[command.number % 12];
        appendOctaveText(out, restored);
        from = at = command.position + 3;
    } while (nextNoteNumber(text, at, command));
    out.append(text, from);
    return out;
}

}  // namespace mmlconv
