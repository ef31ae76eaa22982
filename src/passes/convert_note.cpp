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
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Every note-number command in the text, from the left. The letters are
// found with memchr, one cursor for each case, so text without them is
// passed over quickly.
std::vector<NoteNumber> findNoteNumbers(std::string_view text) {
    std::vector<NoteNumber> commands;
    auto next = [&](char letter, std::size_t from) {
        const void* found = from < text.size() ? std::memchr(text.data() + from, letter, text.size() - from) : nullptr;
        return found == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    };
    std::size_t lower = next('n', 0), upper = next('N', 0);
    while (lower < text.size() || upper < text.size()) {
        std::size_t at = std::min(lower, upper), after = at + 1;
        NoteNumber command;
        if (noteNumberAt(text, at, command)) {
            commands.push_back(command);
            after = at + 3;
        }
        if (lower < after) lower = next('n', after);
        if (upper < after) upper = next('N', after);
    }
    return commands;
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

// A set of indices below a bound, answering "the largest member below i" in
// a few steps: one bit per index, and above that one bit per non-empty word
// of the level below.
class PredecessorSet {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    explicit PredecessorSet(std::size_t bound) {
        std::size_t words = bound;
        do {
            words = (words + 63) / 64;
            levels_.emplace_back(words, 0);
        } while (words > 1);
    }

    void insert(std::size_t index) {
        for (std::vector<std::uint64_t>& level : levels_) {
            level[index / 64] |= std::uint64_t{1} << (index % 64);
            index /= 64;
        }
    }

    std::size_t largestBelow(std::size_t index) const {
        for (std::size_t level = 0; level < levels_.size(); ++level, index /= 64) {
            std::uint64_t lower = levels_[level][index / 64] & ((std::uint64_t{1} << (index % 64)) - 1);
            if (lower == 0) continue;
            std::size_t found = index / 64 * 64 + highestBit(lower);
            while (level-- > 0) found = found * 64 + highestBit(levels_[level][found]);
            return found;
        }
        return kNone;
    }

private:
    static std::size_t highestBit(std::uint64_t word) { return 63 - static_cast<std::size_t>(std::countl_zero(word)); }

    std::vector<std::vector<std::uint64_t>> levels_;
};

// The effect on the octave of the stretches of original text between
// commands. Stretch i runs from the end of command i - 1 (the start of the
// text for i = 0) to the start of command i. A stretch either sets the octave
// outright and then shifts it, or only shifts it.
class Stretches {
public:
    Stretches(std::string_view text, const std::vector<NoteNumber>& commands)
        : shiftSum_(commands.size()), lastSetting_(commands.size()), octaveAfter_(commands.size()) {
        std::size_t start = 0, latest = kNone;
        std::int64_t shifts = 0;
        for (std::size_t i = 0; i < commands.size(); ++i) {
            std::int64_t octave = 0;
            bool sets = false;
            for (std::size_t at = start; at < commands[i].position; ++at)
                sets |= applyOctaveCharacter(text, at, octave);
            if (sets) {
                latest = i;
                octaveAfter_[i] = octave;
            } else {
                shifts += octave;
            }
            shiftSum_[i] = shifts;
            lastSetting_[i] = latest;
            start = commands[i].position + 3;
        }
    }

    // The octave after stretches first..last, entered with `octave`.
    std::int64_t octaveAfter(std::size_t first, std::size_t last, std::int64_t octave) const {
        std::size_t setting = lastSetting_[last];
        if (setting != kNone && setting >= first) return octaveAfter_[setting] + shiftSum_[last] - shiftSum_[setting];
        return octave + shiftSum_[last] - (first > 0 ? shiftSum_[first - 1] : 0);
    }

private:
    static constexpr std::size_t kNone = PredecessorSet::kNone;

    std::vector<std::int64_t> shiftSum_;     // shifts of the stretches up to i that set nothing
    std::vector<std::size_t> lastSetting_;   // the last stretch up to i that sets the octave
    std::vector<std::int64_t> octaveAfter_;  // for a stretch that sets it: the octave after it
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
    // Expanding one command one at a time, searching from the start each
    // time, would cost the square of the text. Instead:
    // - The commands are fixed from the start: an expansion inserts no "n"
    //   or "N", and what follows an "n" never becomes a pair of digits (an
    //   expansion begins with "O"). So the order of expansion is the table
    //   order of the commands found in the text, from the left within a code.
    // - An expanded command sets the octave outright with the octave command
    //   it ends in, so the octave at a command depends only on the nearest
    //   already expanded command to its left (how its octave reads back) and
    //   on the original text between the two; before any expanded command,
    //   it depends on the original text from the start, entered at octave 4.
    //   (An octave letter right before an unexpanded command reads its "n";
    //   one before an expanded command is overridden by the expansion.)
    // Summaries of the stretches between commands answer the second part in
    // constant time, and a set of the expanded commands finds the nearest
    // one, so the pass takes time linear in the text plus a small factor per
    // command.
    std::vector<NoteNumber> commands = findNoteNumbers(text);
    if (commands.empty()) return text;

    // Table order: by row, and from the left within a row.
    std::array<std::size_t, kTableRows + 1> rowStart{};
    for (const NoteNumber& command : commands) ++rowStart[command.row + 1];
    for (int row = 0; row < kTableRows; ++row) rowStart[row + 1] += rowStart[row];
    std::vector<std::size_t> order(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) order[rowStart[commands[i].row]++] = i;

    const Stretches stretches(text, commands);
    PredecessorSet expanded(commands.size());
    std::vector<std::int64_t> restored(commands.size());
    for (std::size_t i : order) {
        std::size_t left = expanded.largestBelow(i);
        restored[i] = left == PredecessorSet::kNone ? stretches.octaveAfter(0, i, 4)
                                                    : stretches.octaveAfter(left + 1, i, readBack(restored[left]));
        expanded.insert(i);
    }

    std::string out;
    out.reserve(text.size() + commands.size() * 6);
    std::size_t from = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const NoteNumber& command = commands[i];
        out.append(text, from, command.position - from);
        out += 'O';
        out += static_cast<char>('0' + command.number / 12);
        out += kLetterText[command.number % 12];
        appendOctaveText(out, restored[i]);
        from = command.position + 3;
    }
    out.append(text, from);
    return out;
}

}  // namespace mmlconv
