// Dotted-rest expansion.
//
// The produced dialect has no dotted rests, so each is written as the rest
// without its dot followed by a rest of twice its length number (half the
// duration): r4. becomes r4r8, and r. with the default length 4 becomes rr8.
// Only rests without a length number and rests of length 1, 2, 4, 8, 16, 32
// or 64 are known; other dotted rests, and dotted notes, pass unchanged. A
// rest with several dots is expanded dot by dot, each added rest at twice the
// length of the one before it, while that length stays known: r4.. becomes
// r4r8r16, but r64.. becomes r64r128., as the 128th rest has no rule.
#include <array>
#include <charconv>
#include <cstring>

#include "stages.hpp"

namespace mmlconv {

namespace {

// A known dotted rest: the rest as it stands before its dot, and what the
// dot becomes. An empty replacement marks the rest without a length number,
// whose dot becomes a rest of twice the default length.
struct DottedRest {
    std::string_view rest;
    std::string_view replacement;
};

// clang-format off
constexpr DottedRest kDottedRests[] = {
    {"r",   ""},
    {"r1",  "r2"},
    {"r2",  "r4"},
    {"r4",  "r8"},
    {"r8",  "r16"},
    {"r16", "r32"},
    {"r32", "r64"},
    {"r64", "r128"},
};
// clang-format on

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The character at `i`, or -1 at or past the end of the text.
int at(std::string_view text, std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : -1; }

// The rests of the table packed as a Tail packs its bytes, and their
// replacements padded for one fixed-size move.
struct PackedRule {
    std::uint32_t rest;
    std::size_t restSize;
    std::array<char, StageOutput::kPadded> replacement;
    std::size_t replacementSize;
};

constexpr auto kPackedRules = [] {
    std::array<PackedRule, std::size(kDottedRests)> packed{};
    for (std::size_t i = 0; i < packed.size(); ++i) {
        const DottedRest& rule = kDottedRests[i];
        for (char c : rule.rest) packed[i].rest = (packed[i].rest << 8) | static_cast<unsigned char>(c);
        packed[i].restSize = rule.rest.size();
        for (std::size_t k = 0; k < rule.replacement.size(); ++k) packed[i].replacement[k] = rule.replacement[k];
        packed[i].replacementSize = rule.replacement.size();
    }
    return packed;
}();

// The known rests by what ends them: "r" by its letter, the others by their
// one or two digits after the letter.
struct RulesByDigits {
    const PackedRule* afterLetter = nullptr;
    std::array<const PackedRule*, 10> oneDigit{};
    std::array<const PackedRule*, 100> twoDigits{};
};

constexpr RulesByDigits kRulesByDigits = [] {
    RulesByDigits rules;
    for (const PackedRule& rule : kPackedRules) {
        const std::uint32_t digits = rule.rest & 0xffff;
        if (rule.restSize == 1) rules.afterLetter = &rule;
        if (rule.restSize == 2) rules.oneDigit[(digits & 0xff) - '0'] = &rule;
        if (rule.restSize == 3) rules.twoDigits[10 * ((digits >> 8) - '0') + (digits & 0xff) - '0'] = &rule;
    }
    return rules;
}();

// The known dotted rest whose dot would follow the bytes written so far, if
// any; `back(k)` is the byte k places before the dot (-1 before the word).
// At most one fits: "r" ends in the rest letter and the others in distinct
// digits after an "r" one or two places back.
template <typename Back>
const PackedRule* dottedRestEnding(Back back) {
    const int last = back(1);
    if (last == 'r') return kRulesByDigits.afterLetter;
    if (!isDigit(last)) return nullptr;
    const int second = back(2);
    if (second == 'r') return kRulesByDigits.oneDigit[last - '0'];
    if (!isDigit(second) || back(3) != 'r') return nullptr;
    return kRulesByDigits.twoDigits[10 * (second - '0') + (last - '0')];
}

// Walks the text once from the left, keeping the default length in force.
class LengthScanner {
public:
    explicit LengthScanner(std::string_view text) : text_(text) {}

    // The default length just before `limit`; limits must not decrease.
    std::int64_t before(std::size_t limit) {
        for (; next_ < limit && next_ < text_.size(); ++next_) {
            int c = at(text_, next_);
            if (c == ',') length_ = 4;
            if ((c == 'L' || c == 'l') && isDigit(at(text_, next_ + 1))) {
                int tens = at(text_, next_ + 1) - '0';
                length_ = isDigit(at(text_, next_ + 2)) ? 10 * tens + (at(text_, next_ + 2) - '0') : tens;
            }
        }
        return length_;
    }

private:
    std::string_view text_;
    std::size_t next_ = 0;
    std::int64_t length_ = 4;
};

}  // namespace

std::int64_t currentLength(std::string_view text, std::int64_t limit) {
    // Only the positions below the limit are visited (and the two digits
    // after a length letter there), so a limit past the end reads no further.
    return limit <= 0 ? 4 : LengthScanner(text).before(static_cast<std::size_t>(limit));
}

std::string convertDotRest(std::string text) {
    if (text.find('.') == std::string::npos) return text;
    return runStage<DotRestStage>(text);
}

// Whether a dot is rewritten depends only on the rest right before it in the
// text as it stands, and what it becomes only on that rest and on the default
// length, which no rewrite changes (the rewrites add no comma and no length
// letter, and a rest letter where a dot stood is no digit either). A rewrite
// can make a new known rest only before the dot directly after it (r4..
// becomes r4r8., whose r8. is known) or, when the added rest's digits meet
// the digits behind the dot, a little further on (L3r.4. becomes L3rr64.).
// Nothing a rewrite does makes another rewrite impossible, so the order of
// the rewrites does not change the result, and one walk from the left that
// judges each dot by the output already written gives what rewriting one
// occurrence at a time gives. A known rest is at most three characters long,
// so the stage keeps the last three bytes it wrote; it holds nothing back.
//
// The default length matters only to a rest without a length number, and it
// is that of the last comma or length letter with a digit before the rest in
// the word as it came. So the walk looks only for dots, and finds that byte
// from the right when a bare rest needs it, or at the end of a chunk for the
// next: each time no further back than where it last looked, so every byte is
// looked at once, and a song full of length letters costs nothing for them.
// Between chunks it keeps the length and a length letter at the very end,
// still waiting for its one or two digits.

namespace {
// What may set the default length: a comma, or a length letter.
constexpr auto isLengthByte = [](auto c) { return ((c | 0x20) == 'l') | (c == ','); };
bool isLengthLetter(char c) { return (c | 0x20) == 'l'; }

// The dots of a chunk that may end a known dotted rest, for a Scanner to
// find 64 bytes at a time. Most dots in a song are dotted notes (c4., e8.),
// and this leaves them out without a look at each.
//
// Rewrites happen only at dots, so a byte before a dot that is no dot itself
// stands in the output as it came, and the output before a dot ends in the
// bytes before it back to the nearest dot. The dot is left out only where the
// two bytes before it lie in the chunk and show that it ends no rest of the
// table: the byte before it is no "r", no dot and no digit, or it is a digit
// and the one before that is no "r", no dot and no digit either. Every other
// dot is found, to be judged by the walk from the output as it stands.
struct RestDotTest {
    static constexpr std::size_t kBehind = 2, kAhead = 0;

    static std::uint64_t block(const char* at) {
        ByteBlock dot, before, second;
        std::memcpy(&dot, at, sizeof dot);
        const std::uint64_t dots = laneBits(dot == '.');
        if (dots == 0) return 0;
        std::memcpy(&before, at - 1, sizeof before);
        std::memcpy(&second, at - 2, sizeof second);
        auto digitBefore = (before - '0') < 10;
        auto openBefore = (before == 'r') | (before == '.');
        auto openSecond = (second == 'r') | (second == '.') | ((second - '0') < 10);
        return dots & laneBits(openBefore | (digitBefore & openSecond));
    }

    static bool one(std::string_view text, std::size_t i) {
        if (text[i] != '.') return false;
        if (i < kBehind) return true;
        auto open = [](int c) { return c == 'r' || c == '.' || isDigit(c); };
        const int before = static_cast<unsigned char>(text[i - 1]);
        return before == 'r' || before == '.' || (isDigit(before) && open(static_cast<unsigned char>(text[i - 2])));
    }
};
}  // namespace

// A length letter near the end of the last chunk still waiting for its
// digits: takes the byte, and returns whether it was one of them.
bool DotRestStage::takeLengthDigit(char c) {
    const bool digit = isDigit(static_cast<unsigned char>(c));
    if (lengthDigits_ == 0 && digit) {
        firstDigit_ = c - '0';
        length_ = firstDigit_;
        lengthDigits_ = 1;
        return true;
    }
    if (lengthDigits_ == 1 && digit) length_ = 10 * firstDigit_ + (c - '0');
    lengthDigits_ = -1;
    return digit;
}

void DotRestStage::write(Chunk chunk) {
    out_.begin(chunk);
    std::string_view text = chunk.bytes;
    const char* bytes = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0, from = 0;
    while (lengthDigits_ >= 0 && i < size && takeLengthDigit(bytes[i])) ++i;
    // The default length in force just before `to`, every byte of a length
    // command before it having come: length_ holds it as it was before
    // `known`, and the last byte between that sets it is found from the
    // right. Positions asked for never decrease.
    std::size_t known = i;
    auto lengthBefore = [&](std::size_t to) {
        for (std::size_t end = to; end > known;) {
            const std::size_t at = findLast(text, known, end, isLengthByte);
            if (at == kNotFound) break;
            if (bytes[at] == ',') {
                length_ = 4;
                break;
            }
            // A length letter: its one or two digits set the length.
            if (const int first = static_cast<unsigned char>(bytes[at + 1]); isDigit(first)) {
                const int second = at + 2 < size ? static_cast<unsigned char>(bytes[at + 2]) : -1;
                length_ = isDigit(second) ? 10 * (first - '0') + (second - '0') : first - '0';
                break;
            }
            end = at;
        }
        known = to;
        return length_;
    };
    Scanner scanner(text, RestDotTest{});
    // Where dotted rests come one after another, they are rewritten in a
    // loop of their own: the same steps as below, with the output written at
    // a cursor and the tail taken once at the end. It leaves to the walk
    // below every dot whose rest it would have to read from the tail; origins
    // are not kept in it.
    const bool dense = !out_.tracksOrigins();
    // It starts at the dot at `dot`, and ends with `from` and `dot` where the
    // walk below takes over: the next byte it looks at is at `dot`.
    auto rewriteDense = [&](std::size_t& from, std::size_t& dot) {
        Cursor cursor(out_);
        // The rest without a length number doubles the default length:
        // written out when first needed, and again where the length changes.
        std::array<char, 24> bare{'r'};
        std::size_t bareSize = 0;
        std::int64_t bareLength = 0;
        for (;; dot = scanner.next(from)) {
            if (dot >= size || dot == from || dot > from + 16 || from + 16 > size) break;
            const std::size_t stretch = dot - from;
            const int last = static_cast<unsigned char>(bytes[dot - 1]);
            const char* replacement;
            std::size_t replacementSize;
            if (last == 'r') {
                if (const std::int64_t length = lengthBefore(dot); bareSize == 0 || length != bareLength) {
                    bareLength = length;
                    bareSize = static_cast<std::size_t>(
                        std::to_chars(bare.data() + 1, bare.data() + bare.size(), 2 * length).ptr - bare.data());
                }
                replacement = bare.data();
                replacementSize = bareSize;
            } else {
                if (!isDigit(last) || stretch < 2) break;
                const int second = static_cast<unsigned char>(bytes[dot - 2]);
                const PackedRule* rule = nullptr;
                if (second == 'r') {
                    rule = kRulesByDigits.oneDigit[last - '0'];
                } else if (isDigit(second) && stretch >= 3 && bytes[dot - 3] == 'r') {
                    rule = kRulesByDigits.twoDigits[10 * (second - '0') + (last - '0')];
                }
                if (rule == nullptr) break;
                replacement = rule->replacement.data();
                replacementSize = rule->replacementSize;
            }
            char* room = cursor.passThenRoom(bytes, from, dot);
            std::memcpy(room, replacement, 8);
            from = dot + 1;
            if (cursor.wrote(room + replacementSize)) {
                dot = scanner.next(from);
                break;
            }
        }
        // Each rewrite wrote at least three bytes: a byte of its rest, and a
        // replacement of two or more.
        if (!cursor.started()) return;
        tail_.append(cursor.end() - Tail::kSize, Tail::kSize);
        cursor.settle();
    };
    for (i = scanner.next(i); i < size;) {
        // A dot: the bytes before it are those passed on since `from`, read
        // where they lie, and before them the tail.
        const std::size_t stretch = i - from;
        const PackedRule* rule = dottedRestEnding([&](std::size_t back) {
            return back <= stretch ? static_cast<unsigned char>(bytes[i - back]) : tail_.back(back - stretch);
        });
        if (rule == nullptr) {
            i = scanner.next(i + 1);
            continue;
        }
        if (rule->replacementSize == 0) {
            // The rest letter before this dot stands in the word as it came,
            // so the length in force there is the word's.
            const std::int64_t length = lengthBefore(i);
            tail_.append(bytes + from, stretch);
            char* added = out_.passThenRoom(from, i);
            added[0] = 'r';
            const std::size_t addedSize = static_cast<std::size_t>(
                std::to_chars(added + 1, added + StageOutput::kPadded, 2 * length).ptr - added);
            tail_.append(added, addedSize);
            out_.commit(addedSize, Origin::kDottedRests);
        } else {
            // A replacement as long as the tail makes it up alone.
            if (rule->replacementSize < Tail::kSize) tail_.append(bytes + from, stretch);
            out_.passThenWritePadded(from, i, rule->replacement.data(), rule->replacementSize, Origin::kDottedRests);
            tail_.append(rule->replacement.data(), rule->replacementSize);
        }
        from = i + 1;
        i = scanner.next(from);
        // The loop is worth starting only where a dot comes soon.
        if (dense && i < from + 16) rewriteDense(from, i);
    }
    // The length for the next chunk, and a length letter at the end still
    // waiting for its digits.
    if (known < size) {
        if (isLengthLetter(bytes[size - 1])) {
            lengthBefore(size - 1);
            lengthDigits_ = 0;
        } else if (size >= known + 2 && isLengthLetter(bytes[size - 2]) && isDigit(bytes[size - 1])) {
            firstDigit_ = bytes[size - 1] - '0';
            length_ = firstDigit_;
            lengthDigits_ = 1;
        } else {
            lengthBefore(size);
        }
    }
    tail_.append(bytes + from, size - from);
    out_.pass(from, size);
    out_.end();
}

void DotRestStage::endWord() {
    tail_.clear();
    length_ = 4;
    lengthDigits_ = -1;
    out_.endWord();
}

}  // namespace mmlconv
