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
[[gnu::always_inline]] inline std::int64_t textToInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

// Writes the decimal text of `value` at `out`; returns its end. The added
// notes' lengths are almost always below a thousand, written digit by digit.
char* appendInteger(char* out, std::int64_t value) {
    if (value < 0 || value >= 1000) return std::to_chars(out, out + 20, value).ptr;
    if (value >= 100) *out++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *out++ = static_cast<char>('0' + value / 10 % 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// The text of twice every length of one or two digits, for one fixed-size
// move: 8 gives "16".
struct Doubled {
    std::array<char, 4> bytes;
    std::size_t size;
};

constexpr auto kDoubled = [] {
    std::array<Doubled, 100> doubled{};
    for (int length = 0; length < 100; ++length) {
        const int value = 2 * length;
        Doubled& d = doubled[length];
        if (value >= 100) d.bytes[d.size++] = static_cast<char>('0' + value / 100);
        if (value >= 10) d.bytes[d.size++] = static_cast<char>('0' + value / 10 % 10);
        d.bytes[d.size++] = static_cast<char>('0' + value % 10);
    }
    return doubled;
}();

// Writes the decimal text of twice `length` at `out`, which has room for
// twenty bytes; returns its end.
[[gnu::always_inline]] inline char* appendDoubled(char* out, std::int64_t length) {
    if (length < 0 || length >= static_cast<std::int64_t>(kDoubled.size())) return appendInteger(out, 2 * length);
    std::memcpy(out, kDoubled[length].bytes.data(), 4);
    return out + kDoubled[length].size;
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

constexpr auto isDot = [](auto c) { return c == '.'; };
constexpr auto isLengthLetter = [](auto c) { return (c | 0x20) == 'l'; };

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
// written after the last length letter are all it needs of that. Those are
// the two after it in the word as it came, or read as the same number: the
// rewrites add no length letter, and where one starts within two bytes of a
// letter its tie stands where a dot stood, and either ends the number. So
// the walk looks only for dots, and finds the last length letter from the
// right when a note needs the default length, or at the end of a chunk for
// the next: no further back than where it last looked, so every byte is
// looked at once.

// The steps taken for every dot of a dense run of dotted ties are made
// inline into the walk: called apart, they cost it a fifth of its speed.

void DotSlurStage::passOn(std::size_t from, std::size_t to) {
    if (from >= to) return;
    out_.pass(from, to);
    tail_.append(chunk_.bytes.data() + from, to - from);
}

[[gnu::always_inline]] inline char* DotSlurStage::passOnThenRoom(std::size_t from, std::size_t to) {
    char* room = out_.passThenRoom(from, to);
    tail_.append(chunk_.bytes.data() + from, to - from);
    return room;
}

// The bytes after a length letter that ended a chunk, as they come.
void DotSlurStage::takeAfterLengthLetter(std::string_view bytes) {
    if (!letterPending_) return;
    for (std::size_t i = 0; afterCount_ < afterLengthLetter_.size() && i < bytes.size(); ++i)
        afterLengthLetter_[afterCount_++] = bytes[i];
    defaultLength_ = textToInteger(std::string_view(afterLengthLetter_.data(), afterCount_));
    letterPending_ = afterCount_ < afterLengthLetter_.size();
}

// The default length in force at byte `to` of the chunk; positions asked
// for never decrease.
std::int64_t DotSlurStage::defaultLengthBefore(std::size_t to) {
    const std::string_view text = chunk_.bytes;
    if (const std::size_t at = findLast(text, known_, to, isLengthLetter); at != kNotFound)
        defaultLength_ = textToInteger(text.substr(at + 1, std::min<std::size_t>(2, text.size() - at - 1)));
    known_ = std::max(known_, to);
    return defaultLength_;
}

void DotSlurStage::writeOut(const char* padded, std::size_t size, Origin origin) {
    out_.writePadded(padded, size, origin);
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

// `runStart` is where the run began in this chunk (0 for one carried over).
void DotSlurStage::rewriteDots(std::size_t runStart) {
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

    const std::int64_t defaultLength = defaultLengthBefore(runStart);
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
        const auto size = static_cast<std::size_t>(appendDoubled(added + 2, note.length) - added);
        tail_.append(added, size);
        out_.commit(size, Origin::kDottedTies);
    }
}

// The common case on its own: a single dot before a tie, with the three
// bytes before the dot in this chunk as it came, so that they are the last
// three the stage writes before it and the note's shape is read from them
// where they lie. Returns false, having done nothing, where the dot is not
// of that kind.
[[gnu::always_inline]] inline bool DotSlurStage::rewriteSingleDot(std::size_t from, std::size_t dot) {
    const std::string_view text = chunk_.bytes;
    const char* before = text.data() + dot;
    if (isNoteLetter(static_cast<unsigned char>(before[-1]))) {
        // The note's length is the default one.
        char* added = passOnThenRoom(from, dot);
        added[0] = '&';
        added[1] = before[-1];
        const std::size_t size = static_cast<std::size_t>(appendDoubled(added + 2, defaultLengthBefore(dot)) - added);
        tail_.append(added, size);
        out_.commit(size, Origin::kDottedTies);
        return true;
    }
    std::size_t digits;
    if (isNoteLetter(static_cast<unsigned char>(before[-2]))) {
        digits = 1;
    } else if (isNoteLetter(static_cast<unsigned char>(before[-3]))) {
        digits = 2;
    } else {
        return false;
    }
    const char letter = before[-1 - static_cast<std::ptrdiff_t>(digits)];
    char* added = passOnThenRoom(from, dot);
    added[0] = '&';
    added[1] = letter;
    std::size_t size;
    const auto ones = static_cast<unsigned char>(before[-1]), tens = static_cast<unsigned char>(before[-2]);
    if (isDigit(ones) && (digits == 1 || isDigit(tens))) {
        // Plain digits: the added length from the table.
        const int length = digits == 1 ? ones - '0' : 10 * (tens - '0') + (ones - '0');
        std::memcpy(added + 2, kDoubled[length].bytes.data(), 4);
        size = 2 + kDoubled[length].size;
    } else {
        const std::int64_t length = textToInteger(text.substr(dot - digits, digits));
        size = static_cast<std::size_t>(appendDoubled(added + 2, length) - added);
    }
    tail_.append(added, size);
    out_.commit(size, Origin::kDottedTies);
    return true;
}

void DotSlurStage::write(Chunk chunk) {
    chunk_ = chunk;
    out_.begin(chunk);
    std::string_view text = chunk.bytes;
    const std::size_t size = text.size();
    std::size_t i = 0, from = 0;
    known_ = 0;
    takeAfterLengthLetter(text);
    if (dots_ > 0 && !stopped_) {
        // A run of dots the last chunk ended in.
        while (i < size && text[i] == '.') ++dots_, ++i;
        from = i;
        if (i < size) text[i] == '&' ? rewriteDots(0) : releaseDots();
    }
    ByteScanner scanner(text, isDot);
    // Where dotted ties come one after another, each a single dot after a
    // note with a length of plain digits, they are rewritten in a loop of
    // their own: the same as rewriteSingleDot, with the output written at a
    // cursor and the tail taken once at the end. It runs only where origins
    // are not kept.
    const bool dense = !out_.tracksOrigins();
    // It starts at the dot at `dot`, and ends with `from` and `dot` where the
    // walk below takes over: the next byte it looks at is at `dot`.
    auto rewriteDense = [&](std::size_t& from, std::size_t& dot) {
        const char* bytes = text.data();
        Cursor cursor(out_);
        for (;; dot = scanner.next(from)) {
            if (dot + 1 >= size || bytes[dot + 1] != '&' || dot < from + 3 || dot > from + 16 || from + 16 > size)
                break;
            const auto ones = static_cast<unsigned char>(bytes[dot - 1]),
                       tens = static_cast<unsigned char>(bytes[dot - 2]);
            if (!isDigit(ones)) break;
            std::size_t digits;
            int length;
            if (isNoteLetter(tens)) {
                digits = 1;
                length = ones - '0';
            } else if (isDigit(tens) && isNoteLetter(static_cast<unsigned char>(bytes[dot - 3]))) {
                digits = 2;
                length = 10 * (tens - '0') + (ones - '0');
            } else {
                break;
            }
            const char letter = bytes[dot - 1 - digits];
            char* added = cursor.passThenRoom(bytes, from, dot);
            added[0] = '&';
            added[1] = letter;
            std::memcpy(added + 2, kDoubled[length].bytes.data(), 4);
            from = dot + 1;
            if (cursor.wrote(added + 2 + kDoubled[length].size)) {
                dot = scanner.next(from);
                break;
            }
        }
        if (!cursor.started()) return;
        tail_.append(cursor.end() - Tail::kSize, Tail::kSize);
        cursor.settle();
    };
    while (!stopped_) {
        i = scanner.next(i);
        if (i == size) break;
        std::size_t end = i;
        while (end < size && text[end] == '.') ++end;
        if (end == size) {
            // The run may go on in the next chunk: held as a count.
            passOn(from, i);
            dots_ = end - i;
            from = size;
            break;
        }
        if (text[end] != '&') {
            i = end;
            continue;
        }
        if (end == i + 1 && i >= from + 3 && rewriteSingleDot(from, i)) {
            from = i = end;
            // The loop is worth starting only where a dot comes soon.
            std::size_t next = scanner.next(from);
            if (dense && next + 1 < size && next < from + 16 && text[next] == '.' && text[next + 1] == '&')
                rewriteDense(from, next);
            i = next;
            continue;
        }
        passOn(from, i);
        dots_ = end - i;
        rewriteDots(i);
        from = end;
        i = end;
    }
    // The last length letter, for the next chunk.
    if (!stopped_ && known_ < size) {
        if (const std::size_t at = findLast(text, known_, size, isLengthLetter); at != kNotFound) {
            afterCount_ = 0;
            letterPending_ = true;
            takeAfterLengthLetter(text.substr(at + 1));
        }
    }
    passOn(from, size);
    out_.end();
}

void DotSlurStage::endWord() {
    releaseDots();
    tail_.clear();
    defaultLength_ = 4;
    letterPending_ = false;
    afterCount_ = 0;
    stopped_ = false;
    out_.endWord();
}

}  // namespace mmlconv
