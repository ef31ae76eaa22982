// Volume rescaling.
//
// The accepted dialect writes volumes on a small scale, V1 to V15; the
// produced dialect uses the wide scale, with an upper-case letter: V8 becomes
// V80, v12 becomes V100, V14 becomes V120. Values from 100 to 129 keep their
// digits, so the V100 of the track defaults passes as it is.
//
// The pass runs in two stages. Stage one rewrites upper-case commands into
// lower-case forms (the lower-case letter marks a command as done); stage two
// rewrites every lower-case command, the user's and stage one's, into
// upper-case forms. Each stage ends at the first command of its letter that
// no row of the decision table fits, leaving that command and every later one
// of its letter as they stand.
#include "passes.hpp"

namespace mmlconv {

namespace {

enum class Third { NotTested, Digit, NotDigit };

// One row of the decision table. A command is its letter and the characters
// C1, C2 and C3 after it; the first row whose tests hold decides.
struct VolumeRow {
    std::string_view c1;     // the characters C1 may be; empty: not tested
    std::string_view c2;     // the characters C2 may be; empty: not tested
    Third c3;                // whether C3 must be a digit, or must not be
    bool stageTwoOnly;       // skipped in stage one
    std::size_t replaced;    // how many characters, the letter included, are replaced
    std::string_view value;  // the digits written after the stage's new letter
};

constexpr VolumeRow kVolumeRows[] = {
    {"1", "012", Third::Digit, false, 1, ""},  // 100 to 129 (and longer): only the letter's case changes
    {"1", "012", Third::NotDigit, false, 3, "100"},
    {"1", "345", Third::NotTested, false, 3, "120"},
    {"1", "", Third::NotTested, false, 2, "30"},
    {"23456789", "0", Third::NotTested, true, 1, ""},  // forms stage one wrote, such as v80
    {"23", "", Third::NotTested, false, 2, "30"},
    {"4", "", Third::NotTested, false, 2, "40"},
    {"5", "", Third::NotTested, false, 2, "50"},
    {"6", "", Third::NotTested, false, 2, "60"},
    {"7", "", Third::NotTested, false, 2, "70"},
    {"8", "", Third::NotTested, false, 2, "80"},
    {"9", "", Third::NotTested, false, 2, "90"},
    // Anything else ("0", a character that is no digit, or the end of the
    // text) ends the stage.
};

// The character at `i`, or -1 at or past the end of the text.
int at(std::string_view text, std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : -1; }

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Whether `c` is one of the `allowed` characters, or nothing is tested. The
// few characters are compared one by one: a call to memchr for each test of
// each row would cost more than the whole rewrite of a short text.
bool fits(std::string_view allowed, int c) {
    if (allowed.empty()) return true;
    for (char candidate : allowed) {
        if (static_cast<unsigned char>(candidate) == c) return true;
    }
    return false;
}

bool fits(Third test, int c) { return test == Third::NotTested || (test == Third::Digit) == isDigit(c); }

const VolumeRow* rowFor(std::string_view text, std::size_t letter, bool stageTwo) {
    int c1 = at(text, letter + 1), c2 = at(text, letter + 2), c3 = at(text, letter + 3);
    for (const VolumeRow& row : kVolumeRows) {
        if (row.stageTwoOnly && !stageTwo) continue;
        if (fits(row.c1, c1) && fits(row.c2, c2) && fits(row.c3, c3)) return &row;
    }
    return nullptr;
}

// One stage: rewrite every command of `letter` from the left until one fits
// no row. A rewrite leaves the text to its left as it was, and its literal
// holds no letter of its stage, so the next command a fresh search from the
// start would find is the next one to the right in the text as it came.
// One walk therefore does the work of searching again from the start.
void rescaleStage(std::string& text, char letter, char newLetter, bool stageTwo) {
    std::size_t found = text.find(letter);
    if (found == std::string::npos) return;

    std::string out;
    out.reserve(text.size() + text.size() / 2);
    std::size_t from = 0;
    for (; found != std::string::npos; found = text.find(letter, from)) {
        const VolumeRow* row = rowFor(text, found, stageTwo);
        if (row == nullptr) break;
        out.append(text, from, found - from);
        out += newLetter;
        out += row->value;
        from = found + row->replaced;
    }
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

std::string convertVolume(std::string text) {
    // Most texts hold no volume command at all: one look for either letter.
    auto isVolumeLetter = [](auto c) { return (c | 0x20) == 'v'; };
    if (findFirst(text, 0, isVolumeLetter) == text.size()) return text;
    rescaleStage(text, 'V', 'v', false);
    rescaleStage(text, 'v', 'V', true);
    return text;
}

}  // namespace mmlconv
