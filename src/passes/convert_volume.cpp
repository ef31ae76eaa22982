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
#include <cstring>

#include "stages.hpp"

namespace mmlconv {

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

namespace {

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Whether `c` is one of the `allowed` characters, or nothing is tested.
constexpr bool fits(std::string_view allowed, int c) {
    if (allowed.empty()) return true;
    for (char candidate : allowed) {
        if (static_cast<unsigned char>(candidate) == c) return true;
    }
    return false;
}

constexpr bool fits(Third test, int c) { return test == Third::NotTested || (test == Third::Digit) == isDigit(c); }

constexpr int kNoRow = -1;

// The first row whose tests hold, or kNoRow. A missing character is -1.
constexpr int firstRow(bool stageTwo, int c1, int c2, int c3) {
    for (int row = 0; row < static_cast<int>(std::size(kVolumeRows)); ++row) {
        const VolumeRow& r = kVolumeRows[row];
        if (r.stageTwoOnly && !stageTwo) continue;
        if (fits(r.c1, c1) && fits(r.c2, c2) && fits(r.c3, c3)) return row;
    }
    return kNoRow;
}

// The rows test C1 and C2 only against digits, and C3 only for being one,
// so a character counts only as its digit or as no digit; the table is read
// once, at compile time, into the row for every such class.
constexpr int kClasses = 11;  // "0" to "9", and anything else
constexpr int classOf(int c) { return isDigit(c) ? c - '0' : 10; }
constexpr int representative(int cls) { return cls < 10 ? '0' + cls : -1; }

// A row and how many characters it replaces, read together.
struct Decision {
    signed char row;
    unsigned char replaced;
};

struct Decisions {
    Decision of[2][kClasses][kClasses][2];
};

constexpr Decisions kDecisions = [] {
    Decisions d{};
    for (int stage = 0; stage < 2; ++stage)
        for (int c1 = 0; c1 < kClasses; ++c1)
            for (int c2 = 0; c2 < kClasses; ++c2)
                for (int c3 = 0; c3 < 2; ++c3) {
                    const int row = firstRow(stage == 1, representative(c1), representative(c2), c3 == 1 ? '0' : -1);
                    d.of[stage][c1][c2][c3] = {
                        static_cast<signed char>(row),
                        static_cast<unsigned char>(row == kNoRow ? 0 : kVolumeRows[row].replaced)};
                }
    return d;
}();

// What each row writes in each stage (the stage's new letter and the row's
// digits), padded for one fixed-size move.
struct Rewrite {
    std::array<char, StageOutput::kPadded> bytes;
    std::size_t size;
};

constexpr auto kRewrites = [] {
    std::array<std::array<Rewrite, std::size(kVolumeRows)>, 2> rewrites{};
    for (int stage = 0; stage < 2; ++stage) {
        for (std::size_t row = 0; row < std::size(kVolumeRows); ++row) {
            Rewrite& rewrite = rewrites[stage][row];
            rewrite.bytes[0] = stage == 1 ? 'V' : 'v';
            for (std::size_t k = 0; k < kVolumeRows[row].value.size(); ++k)
                rewrite.bytes[1 + k] = kVolumeRows[row].value[k];
            rewrite.size = 1 + kVolumeRows[row].value.size();
        }
    }
    return rewrites;
}();

// The decision for a command of `letter` whose characters after it are c1
// to c3 (-1 where there is none).
Decision decisionFor(char letter, int c1, int c2, int c3) {
    return kDecisions.of[letter == 'v'][classOf(c1)][classOf(c2)][isDigit(c3)];
}

// The class of every byte, looked up rather than worked out where commands
// come thick and fast.
constexpr auto kClassOfByte = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) classes[c] = static_cast<unsigned char>(classOf(c));
    return classes;
}();

// The decision for the command whose letter is at `i` (a "v" where `lower`),
// with its three characters after it in the text.
[[gnu::always_inline]] inline Decision decisionAt(const char* text, std::size_t i, bool lower) {
    auto classAt = [&](std::size_t k) { return kClassOfByte[static_cast<unsigned char>(text[i + k])]; };
    return kDecisions.of[lower][classAt(1)][classAt(2)][classAt(3) < 10];
}

constexpr auto isVolumeLetter = [](auto c) { return (c | 0x20) == 'v'; };

}  // namespace

std::string convertVolume(std::string text) {
    // Most texts hold no volume command at all: one look for either letter.
    if (findFirst(text, 0, isVolumeLetter) == text.size()) return text;
    return runStage<VolumeStage>(text);
}

// One stage rewrites every command of its letter from the left until one
// fits no row. A rewrite leaves the text to its left as it was, and its
// literal holds no letter of its stage, so the next command a fresh search
// from the start would find is the next one to the right in the text as it
// came: after the characters the rewrite replaced, which may themselves
// hold the letter (V13V5). One walk therefore does the work of searching
// again from the start, holding only the letter and the three characters
// after it that the decision table reads.
//
// The two stages are one walk, taking each command of either letter as it
// comes, because stage two's view of the text follows from stage one's:
// - Every lower-case form stage one writes fits a row of stage two that
//   turns it into the same form in upper case (v80 by its "0", v100 and v120
//   and a case-changed v1xy by their third digit), whatever follows it. So a
//   "V" command becomes its stage-one form in upper case, or, once stage two
//   has ended, in lower case; and stage one never ends stage two.
// - Stage one changes only "V" commands and the digits right after their
//   letter. Where that touches the three characters after a "v", it turns a
//   "V" there into a "v": no digit either way, and a command whose C1 or C2
//   is no digit is decided without its later characters. So stage two
//   decides a "v" and what it replaces from the text as it came.
// The stages' ends are kept apart: stage one's at its first "V" that fits
// no row, stage two's at its first "v".

// Near the end of a chunk, a command is held until the characters after its
// letter have come (or the word has ended).
void VolumeStage::hold(char byte, Origin origin) {
    if (held_ == 0 && !active(byte)) {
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
    auto c = [&](std::size_t i) { return i < held ? static_cast<unsigned char>(heldBytes_[i]) : -1; };
    const char letter = heldBytes_[0];
    const Decision decision = decisionFor(letter, c(1), c(2), c(3));
    std::size_t replaced = 0;
    if (decision.row == kNoRow) {
        (letter == 'V' ? stoppedOne_ : stoppedTwo_) = true;
    } else {
        const bool upper = letter == 'v' || !stoppedTwo_;
        if (decision.replaced == 1 && letter == (upper ? 'V' : 'v')) {
            out_.write(letter, heldOrigins_[0]);
        } else {
            const Rewrite& rewrite = kRewrites[upper][decision.row];
            out_.writePadded(rewrite.bytes.data(), rewrite.size, Origin::kVolumes);
        }
        replaced = decision.replaced;
    }
    // What follows the replaced characters is read again: it may start the
    // next command (and an unchanged letter is now inactive and passes).
    const std::array<char, 4> rest = heldBytes_;
    const std::array<Origin, 4> restOrigins = heldOrigins_;
    for (std::size_t i = replaced; i < held; ++i) hold(rest[i], restOrigins[i]);
}

void VolumeStage::write(Chunk chunk) {
    out_.begin(chunk);
    std::string_view bytes = chunk.bytes;
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    for (; held_ > 0 && i < size; ++i) hold(bytes[i], out_.originAt(i));
    std::size_t from = i;
    ByteScanner scanner(bytes, isVolumeLetter);
    // Where only the letter's case changes, it is changed in place, when the
    // bytes are a stage's own buffer.
    char* const inPlace = tracksOrigins_ ? nullptr : chunk.writable;
    // The next letter is looked for from the one after this, while this one
    // is decided, rather than from the end of what the decision replaces, so
    // that finding it does not wait on the decision. (What a row replaces
    // after the letter is digits, so no letter is ever among it; were one
    // there, the look would start again behind it.)
    // Where commands come one after another, they are rewritten in a loop
    // of their own: the same steps as below, with the output written at a
    // cursor. It leaves to the walk below a command that ends a stage, and a
    // rewrite after a long stretch; origins are not kept in it.
    const bool dense = !tracksOrigins_;
    auto rewriteDense = [&](std::size_t& i, std::size_t& from) {
        const char* text = bytes.data();
        Cursor cursor(out_);
        while (i + 3 < size && i <= from + 16 && from + 16 <= size) {
            const std::size_t next = scanner.next(i + 1);  // found while this one is decided
            const char letter = text[i];
            const bool lower = letter == 'v';
            if (lower ? stoppedTwo_ : stoppedOne_) {
                i = next;
                continue;
            }
            const Decision decision = decisionAt(text, i, lower);
            if (decision.row == kNoRow) break;
            const bool upper = lower || !stoppedTwo_;
            if (decision.replaced == 1 && letter == (upper ? 'V' : 'v')) {
                i = next;
                continue;
            }
            const Rewrite& rewrite = kRewrites[upper][decision.row];
            char* room = cursor.passThenRoom(text, from, i);
            std::memcpy(room, rewrite.bytes.data(), 8);
            from = i + decision.replaced;
            i = next < from ? scanner.next(from) : next;
            if (cursor.wrote(room + rewrite.size)) break;
        }
        cursor.settle();
    };
    for (i = scanner.next(i); i + 3 < size && !(stoppedOne_ && stoppedTwo_);) {
        const std::size_t next = scanner.next(i + 1);
        const char letter = bytes[i];
        const bool lower = letter == 'v';
        if (lower ? stoppedTwo_ : stoppedOne_) {
            i = next;
            continue;
        }
        const Decision decision = decisionAt(bytes.data(), i, lower);
        if (decision.row == kNoRow) {
            (lower ? stoppedTwo_ : stoppedOne_) = true;
            i = next;
            continue;
        }
        const bool upper = lower || !stoppedTwo_;
        if (decision.replaced == 1) {
            // The letter alone: an upper-case one stays, unless stage two
            // has ended, and a lower-case one becomes upper case.
            if (letter != (upper ? 'V' : 'v')) {
                if (inPlace != nullptr) {
                    inPlace[i] = upper ? 'V' : 'v';
                } else {
                    const Rewrite& rewrite = kRewrites[upper][decision.row];
                    out_.passThenWritePadded(from, i, rewrite.bytes.data(), rewrite.size, Origin::kVolumes);
                    from = i + 1;
                }
            }
            i = next;
            continue;
        }
        const Rewrite& rewrite = kRewrites[upper][decision.row];
        out_.passThenWritePadded(from, i, rewrite.bytes.data(), rewrite.size, Origin::kVolumes);
        from = i + decision.replaced;
        i = next < from ? scanner.next(from) : next;
        if (dense && i < from + 16) rewriteDense(i, from);  // worth it where the next letter comes soon
    }
    if (i < size && !(stoppedOne_ && stoppedTwo_)) {
        // A command too near the end to be decided: at most three bytes.
        out_.pass(from, i);
        for (from = size; i < size; ++i) hold(bytes[i], out_.originAt(i));
    }
    out_.pass(from, size);
    out_.end();
}

void VolumeStage::endWord() {
    // A command cut short by the end of the word: the missing characters are
    // no characters at all. Deciding may leave a shorter command held.
    while (held_ > 0) decide();
    stoppedOne_ = stoppedTwo_ = false;
    out_.endWord();
}

}  // namespace mmlconv
