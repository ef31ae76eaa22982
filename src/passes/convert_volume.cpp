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
#include <algorithm>

#include "stages.hpp"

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

}  // namespace

std::string convertVolume(std::string text) {
    // Most texts hold no volume command at all: one look for either letter.
    auto isVolumeLetter = [](auto c) { return (c | 0x20) == 'v'; };
    if (findFirst(text, 0, isVolumeLetter) == text.size()) return text;
    StringSink sink;
    sink.text.reserve(text.size() + text.size() / 4);
    VolumeStage stageTwo(sink, false, true);
    VolumeStage stageOne(stageTwo, false, false);
    stageOne.write({text});
    stageOne.endWord();
    return std::move(sink.text);
}

// One stage rewrites every command of its letter from the left until one
// fits no row. A rewrite leaves the text to its left as it was, and its
// literal holds no letter of its stage, so the next command a fresh search
// from the start would find is the next one to the right in the text as it
// came: after the characters the rewrite replaced, which may themselves
// hold the letter (V13V5). One walk therefore does the work of searching
// again from the start, holding only the letter and the three characters
// after it that the decision table reads.

void VolumeStage::hold(char byte, Origin origin) {
    if (held_ == 0 && byte != letter_) {
        out_.write(byte, origin);
        return;
    }
    heldBytes_[held_] = byte;
    heldOrigins_[held_] = origin;
    if (++held_ == heldBytes_.size()) decide();
}

void VolumeStage::decide() {
    const std::size_t held = held_;
    held_ = 0;
    const std::string_view command(heldBytes_.data(), held);
    const VolumeRow* row = rowFor(command, 0, stageTwo_);
    std::size_t replaced = 0;
    if (row == nullptr) {
        stopped_ = true;
    } else {
        // A rewrite of the letter alone changes only its case: stage one
        // marks it so, and stage two, changing it back, gives it its origin
        // again. Anything else the stages write is the volume pass's own.
        Origin origin = Origin::kVolumes;
        const auto letterOrigin = static_cast<std::uint8_t>(heldOrigins_[0]);
        if (row->replaced == 1 && !stageTwo_) origin = static_cast<Origin>(letterOrigin | kCaseOnly);
        if (row->replaced == 1 && stageTwo_ && (letterOrigin & kCaseOnly) != 0)
            origin = static_cast<Origin>(letterOrigin & ~kCaseOnly);
        char text[4];
        text[0] = stageTwo_ ? 'V' : 'v';
        std::copy(row->value.begin(), row->value.end(), text + 1);
        out_.write(std::string_view(text, 1 + row->value.size()), origin);
        replaced = row->replaced;
    }
    // What follows the replaced characters is read again: it may start the
    // next command.
    std::array<char, 4> rest = heldBytes_;
    std::array<Origin, 4> restOrigins = heldOrigins_;
    for (std::size_t i = replaced; i < held; ++i) {
        if (stopped_) {
            out_.write(rest[i], restOrigins[i]);
        } else {
            hold(rest[i], restOrigins[i]);
        }
    }
}

void VolumeStage::write(Chunk chunk) {
    out_.begin(chunk);
    std::string_view bytes = chunk.bytes;
    std::size_t from = 0;
    const char letter = letter_;
    auto isLetter = [letter](auto c) { return c == letter; };
    for (std::size_t i = 0; i < bytes.size() && !stopped_; ++i) {
        if (held_ == 0) {
            i = findFirst(bytes, i, isLetter);
            if (i == bytes.size()) break;
            out_.pass(from, i);
        }
        hold(bytes[i], out_.originAt(i));
        from = i + 1;
    }
    out_.pass(from, bytes.size());
    out_.end();
}

void VolumeStage::endWord() {
    // A command cut short by the end of the word: the missing characters are
    // no characters at all. Deciding may leave a shorter command held.
    while (held_ > 0 && !stopped_) decide();
    stopped_ = false;
    held_ = 0;
    out_.endWord();
}

}  // namespace mmlconv
