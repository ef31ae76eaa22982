// Dotted-tie expansion.
//
// A dot after a note lengthens it by half, and "&" ties a note to the next.
// Where a dotted note stands directly before a tie, the dot becomes a tie to
// a second note of the same letter at twice the length number (half the
// duration), and that note keeps the tie to what followed: c4.&d becomes
// c4&c8&d. The note is recognised in three shapes: a note letter right before
// the dot (its length is the default length), or a note letter one or two
// characters before it (those characters are read as its length number). The
// pass works from the left and ends at the first dotted tie that fits none.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>

#include "stages.hpp"

namespace mmlconv {

namespace {

bool isNoteLetter(int c) { return (c >= 'a' && c <= 'g') || (c >= 'A' && c <= 'G'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign followed by decimal digits, read as far as they go; 0
// when no digit follows.
std::int64_t textToInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// The note that replaces a dot: a tie, the letter, and the length number.
struct AddedNote {
    char letter;
    std::int64_t length;
};

// The character `back` places before the end of `text`, or -1 before its start.
int before(std::string_view text, std::size_t back) {
    return back <= text.size() ? static_cast<unsigned char>(text[text.size() - back]) : -1;
}

// The note for the dot that ends `text`, or false where no shape fits.
// `defaultLength` is the default length at that dot.
bool addedNoteFor(std::string_view text, std::int64_t defaultLength, AddedNote& note) {
    std::size_t dot = text.size() - 1;
    if (isNoteLetter(before(text, 2))) {
        note = {text[dot - 1], defaultLength};
    } else if (isNoteLetter(before(text, 3))) {
        note = {text[dot - 2], textToInteger(text.substr(dot - 1, 1))};
    } else if (isNoteLetter(before(text, 4))) {
        note = {text[dot - 3], textToInteger(text.substr(dot - 2, 2))};
    } else {
        return false;
    }
    return true;
}

// The bytes the stage must look at: dots, and length letters.
constexpr auto isDotOrLengthLetter = [](auto c) { return (c == '.') | ((c | 0x20) == 'l'); };

}  // namespace

std::string convertDotSlur(std::string text) {
    if (text.find(".&") == std::string::npos) return text;
    return runStage<DotSlurStage>(text);
}

// Searching again from the start after each rewrite finds one of two places:
// the text to the left of a rewritten dot is unchanged and held no dotted
// tie, and the added note ends in a digit, so the next dotted tie is either
// a dot just before the rewritten one (now directly before the added note's
// tie) or the next ".&" further on in the text as it came. So one walk
// handles each run of dots before a tie from its right end leftwards, then
// moves on. The added notes of a run come out in the reverse order of their
// making: the note made first stays next to the original tie.
//
// A run holds at most three dots that can be rewritten: the first dot
// rewritten needs a note letter at most three places before it, so no more
// dots stand between that letter and the tie; and once the rightmost dot of
// a run fits a shape, every dot to its left fits one too (the letter the
// rightmost one found is at most one place further from each). So the stage
// holds a run of dots as a count, and keeps the last three bytes it wrote
// before it: together they are all the text the shapes read. The default
// length is read only by the first shape, where a note letter stands right
// before the dot, and number parsing stops at that letter; so the two bytes
// written after the last length letter are all it needs of that.

void DotSlurStage::passOn(std::size_t from, std::size_t to) {
    if (from >= to) return;
    out_.pass(from, to);
    std::string_view bytes = chunk_.bytes.substr(from, to - from);
    if (lengthLetterAt_ != SIZE_MAX && lengthLetterAt_ >= from && lengthLetterAt_ < to) {
        hasLengthLetter_ = true;
        afterCount_ = 0;
        bytes = chunk_.bytes.substr(lengthLetterAt_ + 1, to - lengthLetterAt_ - 1);
        lengthLetterAt_ = SIZE_MAX;
    }
    followLengthLetter(bytes);
    tail_.append(chunk_.bytes.data() + from, to - from);
}

void DotSlurStage::followLengthLetter(std::string_view bytes) {
    for (std::size_t i = 0; hasLengthLetter_ && afterCount_ < afterLengthLetter_.size() && i < bytes.size(); ++i)
        afterLengthLetter_[afterCount_++] = bytes[i];
}

void DotSlurStage::writeOut(const char* padded, std::size_t size, Origin origin) {
    out_.writePadded(padded, size, origin);
    followLengthLetter(std::string_view(padded, size));
    tail_.append(padded, size);
}

void DotSlurStage::releaseDots() {
    // Dots reach this stage only from the word as it came: no pass writes one.
    static constexpr std::array<char, StageOutput::kPadded> kDots = [] {
        std::array<char, StageOutput::kPadded> dots{};
        dots.fill('.');
        return dots;
    }();
    for (; dots_ > 0; dots_ -= std::min<std::uint64_t>(dots_, kDots.size()))
        writeOut(kDots.data(), std::min<std::uint64_t>(dots_, kDots.size()), Origin::kInput);
}

void DotSlurStage::rewriteDots() {
    // The text the shapes read: the last bytes written and the dots.
    if (dots_ > 3) {
        releaseDots();
        stopped_ = true;
        return;
    }
    char text[Tail::kSize + 3];
    std::size_t size = tail_.copyTo(text);
    std::memset(text + size, '.', 3);  // one fixed-size fill; dots_ of them count
    size += dots_;

    std::int64_t defaultLength = 4;
    if (hasLengthLetter_) defaultLength = textToInteger(std::string_view(afterLengthLetter_.data(), afterCount_));
    std::array<AddedNote, 3> run;
    std::size_t made = 0;
    for (; made < dots_; ++made, --size) {
        if (!addedNoteFor(std::string_view(text, size), defaultLength, run[made])) {
            releaseDots();
            stopped_ = true;
            return;
        }
    }
    dots_ = 0;
    while (made > 0) {
        const AddedNote& note = run[--made];
        char* added = out_.room();
        added[0] = '&';
        added[1] = note.letter;
        const auto size = static_cast<std::size_t>(
            std::to_chars(added + 2, added + StageOutput::kPadded, 2 * note.length).ptr - added);
        followLengthLetter(std::string_view(added, size));
        tail_.append(added, size);
        out_.commit(size, Origin::kDottedTies);
    }
}

void DotSlurStage::write(Chunk chunk) {
    chunk_ = chunk;
    out_.begin(chunk);
    std::string_view text = chunk.bytes;
    const std::size_t size = text.size();
    std::size_t i = 0, from = 0;
    if (dots_ > 0 && !stopped_) {
        // A run of dots the last chunk ended in.
        while (i < size && text[i] == '.') ++dots_, ++i;
        from = i;
        if (i < size) text[i] == '&' ? rewriteDots() : releaseDots();
    }
    ByteScanner scanner(text, isDotOrLengthLetter);
    while (!stopped_) {
        i = scanner.next(i);
        if (i == size) break;
        if (text[i] != '.') {
            lengthLetterAt_ = i++;
            continue;
        }
        std::size_t end = i;
        while (end < size && text[end] == '.') ++end;
        if (end == size) {
            // The run may go on in the next chunk: held as a count.
            passOn(from, i);
            dots_ = end - i;
            from = size;
            break;
        }
        if (text[end] == '&') {
            passOn(from, i);
            dots_ = end - i;
            rewriteDots();
            from = end;
        }
        i = end;
    }
    passOn(from, size);
    lengthLetterAt_ = SIZE_MAX;
    out_.end();
}

void DotSlurStage::endWord() {
    releaseDots();
    tail_.clear();
    hasLengthLetter_ = false;
    afterCount_ = 0;
    lengthLetterAt_ = SIZE_MAX;
    stopped_ = false;
    out_.endWord();
}

}  // namespace mmlconv
