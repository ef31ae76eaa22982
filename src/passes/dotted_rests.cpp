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
#include "passes/dotted_rests.hpp"

#include <array>
#include <charconv>

#include "passes/passes.hpp"
#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/run_stage.hpp"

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

// A rule of the table with its replacement padded for one fixed-size move.
struct PackedRule {
    std::array<char, 8> replacement;
    std::size_t replacementSize;
};

constexpr auto kPackedRules = [] {
    std::array<PackedRule, std::size(kDottedRests)> rules{};
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const std::string_view replacement = kDottedRests[i].replacement;
        for (std::size_t k = 0; k < replacement.size(); ++k) rules[i].replacement[k] = replacement[k];
        rules[i].replacementSize = replacement.size();
    }
    return rules;
}();

// The known rests by what ends them: "r" by its letter, the others by their
// one or two digits after the letter.
struct RulesByDigits {
    const PackedRule* afterLetter = nullptr;
    std::array<const PackedRule*, 10> oneDigit{};
    std::array<const PackedRule*, 100> twoDigits{};
};

constexpr RulesByDigits kRules = [] {
    RulesByDigits rules;
    for (std::size_t i = 0; i < std::size(kDottedRests); ++i) {
        const std::string_view digits = kDottedRests[i].rest.substr(1);
        const PackedRule* rule = &kPackedRules[i];
        if (digits.size() == 0) rules.afterLetter = rule;
        if (digits.size() == 1) rules.oneDigit[digits[0] - '0'] = rule;
        if (digits.size() == 2) rules.twoDigits[10 * (digits[0] - '0') + (digits[1] - '0')] = rule;
    }
    return rules;
}();

// The known dotted rest whose dot follows the bytes written so far, if any;
// `back(k)` is the byte k places before the dot (-1 before the text). At most
// one fits: "r" ends in the rest letter and the others in distinct digits
// after an "r" one or two places back.
template <typename Back>
[[gnu::always_inline]] inline const PackedRule* dottedRestEnding(Back back) {
    const int last = back(1);
    if (last == 'r') return kRules.afterLetter;
    if (!isDigit(last)) return nullptr;
    const int second = back(2);
    if (second == 'r') return kRules.oneDigit[last - '0'];
    if (!isDigit(second) || back(3) != 'r') return nullptr;
    return kRules.twoDigits[10 * (second - '0') + (last - '0')];
}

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
        auto digitBefore = isDigit(before);
        auto openBefore = (before == 'r') | (before == '.');
        auto openSecond = (second == 'r') | (second == '.') | isDigit(second);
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

std::int64_t currentLength(std::string_view text, std::int64_t limit) {
    // Only the positions below the limit are looked at (and the two digits
    // after a length letter there), so a limit past the end reads no further.
    if (limit <= 0) return 4;
    DefaultLength length;
    length.begin(text);
    return length.before(std::min(text.size(), static_cast<std::size_t>(limit)));
}

bool DottedRestsStage::passesUnchanged(std::string_view last) {
    // The walk rewrites only dots that the test finds (which, with too few
    // bytes before a dot to tell, finds it).
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (RestDotTest::one(last, i)) return false;
    }
    return true;
}

std::string convertDotRest(std::string text) {
    if (text.find('.') == std::string::npos) return text;
    return runStage<DottedRestsStage>(text);
}

template <typename Track, bool kLast>
void DottedRestsStage::feed(Chunk chunk) {
    // Whether a dot is rewritten depends only on the rest right before it in
    // the text as it stands, and what it becomes only on that rest and on the
    // default length, which no rewrite changes (the rewrites add no comma and
    // no length letter, and a rest letter where a dot stood is no digit
    // either). A rewrite can make a new known rest only before the dot
    // directly after it (r4.. becomes r4r8., whose r8. is known) or, when the
    // added rest's digits meet the digits behind the dot, a little further on
    // (L3r.4. becomes L3rr64.). Nothing a rewrite does makes another rewrite
    // impossible, so the order of the rewrites does not change the result, and
    // one walk from the left that judges each dot by the output already
    // written gives what rewriting one occurrence at a time gives. A known
    // rest is at most three bytes long, so the stage keeps the last three
    // bytes it wrote; it holds nothing back.
    StageOutput::Cursor<Track> out(out_, chunk);
    const std::string_view text = chunk.bytes;
    const char* bytes = text.data();
    const std::size_t size = text.size();
    length_.begin(text);
    std::size_t written = 0;
    // The last text written in this chunk, if any. Every one begins with the
    // rest letter and is two bytes or more, so the bytes before a dot that
    // the rule reads are those since `written`, then that text, or the tail
    // where nothing was written yet.
    const char* last = nullptr;
    std::size_t lastSize = 0;
    Scanner scanner(text, RestDotTest{});
    for (std::size_t i = scanner.next(0); i < size; i = scanner.next(i + 1)) {
        const std::size_t stretch = i - written;
        const PackedRule* rule = dottedRestEnding([&](std::size_t back) -> int {
            if (back <= stretch) return static_cast<unsigned char>(bytes[i - back]);
            if (last == nullptr) return tail_.back(back - stretch);
            return static_cast<unsigned char>(last[lastSize - (back - stretch)]);
        });
        if (rule == nullptr) continue;
        char* room = out.passThenRoom(written, i);
        if (rule->replacementSize == 0) {
            // The rest letter before this dot stands in the text as it came,
            // so the length in force there is the text's.
            const std::int64_t doubled = 2 * length_.before(i);
            if (bareSize_ == 0 || doubled != bareLength_) {
                bareLength_ = doubled;
                bareSize_ = static_cast<std::size_t>(
                    std::to_chars(bare_.data() + 1, bare_.data() + bare_.size() - 8, doubled).ptr - bare_.data());
            }
            last = bare_.data();
            lastSize = bareSize_;
        } else {
            last = rule->replacement.data();
            lastSize = rule->replacementSize;
        }
        std::memcpy(room, last, 8);
        out.commit(room + lastSize, out.sourceAt(i, Origin::kDottedRests));
        written = i + 1;
    }
    out.pass(written, size);
    out.release();
    if constexpr (!kLast) {
        if (last != nullptr) tail_.append(last, lastSize);
        tail_.append(bytes + written, size - written);
        length_.finish();
        out_.endChunk();
    }
}

void DottedRestsStage::feed(Chunk chunk) { out_.tracked() ? feed<Tracked>(chunk) : feed<Untracked>(chunk); }

void DottedRestsStage::finish() {
    restart();
    out_.finish();
}

void DottedRestsStage::feedLast(Chunk chunk) {
    if (chunk.bytes.empty()) return finish();
    out_.tracked() ? feed<Tracked, true>(chunk) : feed<Untracked, true>(chunk);
    finish();
}

}  // namespace mmlconv
