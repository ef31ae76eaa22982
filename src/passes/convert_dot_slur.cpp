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
#include <array>
#include <string_view>

#include "passes.hpp"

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

// The text to the left of the dotted tie being rewritten, with what the
// length lookup has learnt of it so far. The text only grows at its end
// (and loses the dot at its end), so the last length letter is found by
// looking at each character once.
class Prefix {
public:
    std::string text;

    // The default length at the dot that ends the text: the two characters
    // after the later of the last "l" and the last "L", read as a number, or
    // 4 where neither letter occurs. Commas reset nothing here.
    std::int64_t defaultLength() {
        for (; scanned_ < text.size(); ++scanned_) {
            if (text[scanned_] == 'l' || text[scanned_] == 'L') lengthLetter_ = scanned_;
        }
        if (lengthLetter_ == std::string::npos) return 4;
        return textToInteger(std::string_view(text).substr(lengthLetter_ + 1, 2));
    }

    void dropDot() {
        text.pop_back();
        if (scanned_ > text.size()) scanned_ = text.size();
    }

private:
    std::size_t scanned_ = 0;
    std::size_t lengthLetter_ = std::string::npos;
};

// The character `back` places before the end of `text`, or -1 before its start.
int before(std::string_view text, std::size_t back) {
    return back <= text.size() ? static_cast<unsigned char>(text[text.size() - back]) : -1;
}

// The note for the dot that ends `prefix`, or false where no shape fits.
bool addedNoteFor(Prefix& prefix, AddedNote& note) {
    std::string_view text = prefix.text;
    std::size_t dot = text.size() - 1;
    if (isNoteLetter(before(text, 2))) {
        note = {text[dot - 1], prefix.defaultLength()};
    } else if (isNoteLetter(before(text, 3))) {
        note = {text[dot - 2], textToInteger(text.substr(dot - 1, 1))};
    } else if (isNoteLetter(before(text, 4))) {
        note = {text[dot - 3], textToInteger(text.substr(dot - 2, 2))};
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string convertDotSlur(std::string text) {
    // Searching again from the start after each rewrite finds one of two
    // places: the text to the left of a rewritten dot is unchanged and held
    // no dotted tie, and the added note ends in a digit, so the next dotted
    // tie is either a dot just before the rewritten one (now directly before
    // the added note's tie) or the next ".&" further on in the text as it
    // came. So one walk handles each run of dots before a tie from its right
    // end leftwards, then moves on. The added notes of a run come out in the
    // reverse order of their making: the note made first stays next to the
    // original tie. A run holds at most three: the first dot rewritten needs
    // a note letter at most three places before it, so no more dots stand
    // between that letter and the tie.
    std::size_t tie = text.find(".&");
    if (tie == std::string::npos) return text;

    Prefix prefix;
    prefix.text.reserve(text.size() + text.size() / 2);
    std::array<AddedNote, 3> run;
    std::size_t from = 0;
    for (; tie != std::string::npos; tie = text.find(".&", from)) {
        prefix.text.append(text, from, tie + 1 - from);
        from = tie + 1;

        std::size_t made = 0;
        bool stopped = false;
        for (;;) {
            if (!addedNoteFor(prefix, run[made])) {
                stopped = true;
                break;
            }
            ++made;
            prefix.dropDot();
            if (prefix.text.empty() || prefix.text.back() != '.') break;
        }
        while (made > 0) {
            const AddedNote& note = run[--made];
            prefix.text += '&';
            prefix.text += note.letter;
            prefix.text += std::to_string(2 * note.length);
        }
        if (stopped) break;
    }
    prefix.text.append(text, from);
    return std::move(prefix.text);
}

}  // namespace mmlconv
