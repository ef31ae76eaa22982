/*
 * Converts MML text by plain search and replace: the stages after the comma defaults change one
 * match, then search the whole string again from its start. A conversion runs in a fixed order:
 * defaults after commas, note numbers, dotted rests, dotted ties, then two volume passes, each
 * reading what the one before wrote. No track state is kept between steps; the octave or length in
 * force is found by rescanning the text up to the place in question. On top of this, the text is
 * divided into songs, lines or words, and each piece is converted with no memory of the others.
 */
#include "reference.hpp"

#include <algorithm>
#include <vector>

namespace mmlconv::reference {

namespace {

// The character at `i`, or -1 where the position holds no character.
int at(std::string_view text, std::int64_t i) {
    // Callers look ahead without checking the end, since -1 equals no byte and fails every digit
    // and letter test. Bytes are read as unsigned, so 0xFF gives 255 and is not mistaken for -1.
    if (i < 0 || i >= static_cast<std::int64_t>(text.size())) return -1;
    return static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isNoteLetter(int c) { return (c >= 'a' && c <= 'g') || (c >= 'A' && c <= 'G'); }

struct NoteRow {
    std::string code;
    std::string noteText;
};

// Rows run from 10 to 88, so every code is exactly three characters, which the fixed-width
// replacement in noteNumbers relies on. The octave is k / 12 and the letter k % 12: 61 gives 5 and
// 1, hence "O5C+".
std::vector<NoteRow> noteTable() {
    static const char* const kLetters[12] = {"C", "C+", "D", "D+", "E", "F", "F+", "G", "G+", "A", "A+", "B"};
    std::vector<NoteRow> rows;
    for (char letter : {'n', 'N'}) {
        for (int k = 10; k <= 88; ++k) {
            rows.push_back({std::string(1, letter).append(std::to_string(k)),
                            std::string("O").append(std::to_string(k / 12)).append(kLetters[k % 12])});
        }
    }
    return rows;
}

struct DotRestRule {
    std::string pattern;
    std::string replacement;  // empty for the rest without a length number
};

const DotRestRule kDotRestRules[] = {
    {"r.", ""},     {"r1.", "r2"},   {"r2.", "r4"},   {"r4.", "r8"},
    {"r8.", "r16"}, {"r16.", "r32"}, {"r32.", "r64"}, {"r64.", "r128"},
};

}  // namespace

std::string appendDefault(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The inserted text holds no comma, so carrying on from the next character cannot match it
        // again.
        if (text[i] == ',') text.replace(i, 1, ",L4O4V100");
    }
    return text;
}

namespace {

bool isLayout(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The octave in force before `limit`. In a song, an octave letter before
// layout reads nothing, as at the end of the text.
std::string octaveBefore(std::string_view text, std::int64_t limit, bool song) {
    std::int64_t octave = 4;
    for (std::int64_t i = 0; i < limit && i < static_cast<std::int64_t>(text.size()); ++i) {
        int c = at(text, i);
        if (c == 'O' || c == 'o') {
            const int next = at(text, i + 1);
            // The byte after the letter counts whatever it is: '5' gives 53 - 48 = 5, while a
            // space gives 32 - 48 = -16 unless `song` is set. The byte may lie at or past `limit`.
            // The octave is not held to a range here or at ">" and "<".
            if (next >= 0 && !(song && isLayout(next))) octave = static_cast<signed char>(next) - 48;
        } else if (c == ',') {
            octave = 4;
        } else if (c == '>') {
            ++octave;
        } else if (c == '<') {
            --octave;
        }
    }
    return std::string("O").append(std::to_string(octave));
}

std::string noteNumbers(std::string text, bool song) {
    static const std::vector<NoteRow> table = noteTable();
    for (bool changed = true; changed;) {
        changed = false;
        for (const NoteRow& row : table) {
            // Matches are taken in table order, not text order, so n10 is replaced before an n48
            // that stands earlier. This leaves the octave at later places as it was, because each
            // replacement restores the octave it found: with octave 5 in force, "n48" becomes
            // "O4CO5", and "n48&" becomes "O4C&O5". Replacements contain no "n", so each pass
            // removes one and the loop ends.
            std::size_t p = text.find(row.code);
            if (p == std::string::npos) continue;
            std::string octave = octaveBefore(text, static_cast<std::int64_t>(p), song);
            // A tie right after the command stays right after the note: the
            // restoring octave command follows the "&".
            if (p + 3 < text.size() && text[p + 3] == '&')
                text.replace(p, 4, row.noteText + "&" + octave);
            else
                text.replace(p, 3, row.noteText + octave);
            changed = true;
            break;
        }
    }
    return text;
}

}  // namespace

std::string currentOctave(std::string_view text, std::int64_t limit) { return octaveBefore(text, limit, false); }

// The two differ only where layout follows an octave letter: "o n48" becomes "o O4CO-16" here and
// "o O4CO4" in convertSongNotes.
std::string convertNote(std::string text) { return noteNumbers(std::move(text), false); }
std::string convertSongNotes(std::string text) { return noteNumbers(std::move(text), true); }

std::int64_t currentLength(std::string_view text, std::int64_t limit) {
    std::int64_t length = 4;
    for (std::int64_t i = 0; i < limit && i < static_cast<std::int64_t>(text.size()); ++i) {
        int c = at(text, i);
        if (c == ',') length = 4;
        if ((c == 'L' || c == 'l') && isDigit(at(text, i + 1))) {
            // At most two digits are read: "l16" gives 16 and "l128" gives 12. An L without a
            // digit after it changes nothing.
            length = isDigit(at(text, i + 2)) ? 10 * (at(text, i + 1) - '0') + (at(text, i + 2) - '0')
                                              : at(text, i + 1) - '0';
        }
    }
    return length;
}

std::string convertDotRest(std::string text) {
    for (bool changed = true; changed;) {
        changed = false;
        for (const DotRestRule& rule : kDotRestRules) {
            std::size_t p = text.find(rule.pattern);
            if (p == std::string::npos) continue;
            std::string replacement = rule.replacement;
            if (replacement.empty())
                replacement =
                    std::string("r").append(std::to_string(2 * currentLength(text, static_cast<std::int64_t>(p))));
            // Only the dot is replaced, so the rest before it stays and the new rest takes its
            // place: "r4." becomes "r4r8". A second dot then follows the new rest and is met on a
            // later pass, so "r4.." ends as "r4r8r16". There is no rule for "r128.", which keeps
            // its dot.
            text.replace(p + rule.pattern.size() - 1, 1, replacement);
            changed = true;
            break;
        }
    }
    return text;
}

namespace {

bool isAccidental(int c) { return c == '+' || c == '#' || c == '-'; }

constexpr std::uint64_t kLargestLength = INT64_MAX;

// The value of a length number's digits, or false where it is too large.
bool lengthValue(std::string_view digits, std::uint64_t& value) {
    value = 0;
    for (char digit : digits) {
        // Tested before the multiplication, so that 10 * value plus any digit up to 9 stays within
        // the limit.
        if (value > (kLargestLength - 9) / 10) return false;
        value = 10 * value + static_cast<std::uint64_t>(digit - '0');
    }
    return true;
}

}  // namespace

std::string convertDotSlur(std::string text) {
    // The dotted ties left as they stand, by the position of their dot; a
    // search from the start passes over them.
    std::vector<std::size_t> left;
    for (;;) {
        std::size_t found = text.find(".&");
        while (found != std::string::npos && std::find(left.begin(), left.end(), found) != left.end())
            found = text.find(".&", found + 1);
        if (found == std::string::npos) return text;
        // The run of dots that ends at the tie, and the note before it: a
        // letter, an optional accidental and optional digits.
        std::size_t start = found;
        while (start > 0 && text[start - 1] == '.') --start;
        const std::uint64_t dots = found + 1 - start;
        std::size_t q = start;
        while (q > 0 && isDigit(static_cast<unsigned char>(text[q - 1]))) --q;
        const std::string digits = text.substr(q, start - q);
        std::string accidental;
        if (q > 0 && isAccidental(static_cast<unsigned char>(text[q - 1]))) accidental = text[--q];
        std::uint64_t length = 0;
        const bool note = q > 0 && isNoteLetter(static_cast<unsigned char>(text[q - 1]));
        bool known = note;
        if (note && digits.empty()) {
            length = static_cast<std::uint64_t>(currentLength(text, static_cast<std::int64_t>(start)));
        } else if (note) {
            known = lengthValue(digits, length);
        }
        // The last note written has the length shifted left by `dots`, so that value must fit. The
        // dot count is tested first because a shift by 64 or more is undefined. A length of zero
        // skips the test, as it is written as 0 without a shift.
        if (known && length != 0) known = dots < 63 && length <= (kLargestLength >> dots);
        if (!known) {
            // The stored positions stay valid because every later replacement happens further on
            // in the text: the search takes the first tie not in the list, and nothing before it
            // changes.
            left.push_back(found);
            continue;
        }
        std::string notes;
        for (std::uint64_t k = 1; k <= dots; ++k)
            notes.append("&")
                .append(1, text[q - 1])
                .append(accidental)
                .append(std::to_string(length == 0 ? 0 : length << k));
        // The dots give way to one tied note each, halving in duration, and the original "&" stays
        // behind them: "c4..&" becomes "c4&c8&c16&". With no digits, the length in force sets the
        // values, so "c.&" under length 4 becomes "c&c8&".
        text.replace(start, dots, notes);
    }
}

namespace {

// One stage of volume rescaling: `letter` is the stage's letter, `stageTwo`
// whether row 5 of the decision table applies. A command that fits no row
// stays as it stands; a search from the start passes over it.
std::string volumeStage(std::string text, char letter, bool stageTwo) {
    std::vector<std::size_t> left;
    for (;;) {
        std::size_t found = text.find(letter);
        while (found != std::string::npos && std::find(left.begin(), left.end(), found) != left.end())
            found = text.find(letter, found + 1);
        if (found == std::string::npos) return text;
        auto p = static_cast<std::int64_t>(found);
        int c1 = at(text, p + 1), c2 = at(text, p + 2), c3 = at(text, p + 3);
        std::string out(1, letter);
        std::size_t count = 0;
        // Three digits starting with 10, 11 or 12 already stand on the wide scale, so only the
        // letter changes: "V100" becomes "v100".
        if (c1 == '1' && (c2 == '0' || c2 == '1' || c2 == '2') && isDigit(c3)) {
            count = 1;
        } else if (c1 == '1' && (c2 == '0' || c2 == '1' || c2 == '2')) {
            count = 3, out += "100";
        } else if (c1 == '1' && (c2 == '3' || c2 == '4' || c2 == '5')) {
            count = 3, out += "120";
        } else if (c1 == '1') {
            // Reached when no digit from 0 to 5 follows the 1, so a lone "V1" becomes "v30".
            count = 2, out += "30";
        } else if (stageTwo && c1 >= '2' && c1 <= '9' && c2 == '0') {
            // Keeps stage two from scaling stage one's results again: "V8" becomes "v80", and then
            // "V80" rather than "V800".
            count = 1;
        } else if (c1 == '2' || c1 == '3') {
            count = 2, out += "30";
        } else if (c1 >= '4' && c1 <= '9') {
            count = 2, out += std::string(1, static_cast<char>(c1)) + "0";
        } else {
            // Zero lands here, as does a letter with no digit after it, so "V0" and "v0" both keep
            // their own case.
            left.push_back(found);
            continue;
        }
        // Stage one writes the lower-case letter, stage two the upper-case.
        out[0] = stageTwo ? 'V' : 'v';
        text.replace(found, count, out);
    }
}

}  // namespace

// Each stage writes the letter it does not search for, so it never meets its own output. Stage two
// sees both the commands written in lower case and all that stage one rewrote, so the order
// matters: "V15" goes through "v120" to "V120".
std::string convertVolume(std::string text) { return volumeStage(volumeStage(std::move(text), 'V', false), 'v', true); }

namespace {
std::string convertText(std::string text, bool song) {
    // The defaults go in first, so their "V100" passes through both volume stages too and comes
    // out unchanged.
    text = appendDefault(std::move(text));
    text = noteNumbers(std::move(text), song);
    return convertVolume(convertDotSlur(convertDotRest(std::move(text))));
}
}  // namespace

std::string convert(std::string text) { return convertText(std::move(text), false); }
std::string convertSong(std::string text) { return convertText(std::move(text), true); }

namespace {

// Where the next "MML@", in any case, starts at or after `from`.
std::size_t findHeader(std::string_view text, std::size_t from) {
    // Adding to `i` rather than subtracting from the size keeps texts shorter than four characters
    // from wrapping around.
    for (std::size_t i = from; i + 4 <= text.size(); ++i) {
        if ((text[i] | 0x20) == 'm' && (text[i + 1] | 0x20) == 'm' && (text[i + 2] | 0x20) == 'l' && text[i + 3] == '@')
            return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string convertText(std::string_view text, Unit unit, std::uint64_t decideWithin) {
    if (unit == Unit::kSong) {
        std::size_t header = findHeader(text, 0);
        // Without a header that starts before `decideWithin`, the whole text is taken as one song.
        // Once one is found there, the limit no longer matters and later headers count wherever
        // they stand.
        if (header == std::string_view::npos || header >= decideWithin) return convertSong(std::string(text));
        std::string out(text.substr(0, header));
        while (header != std::string_view::npos) {
            out += text.substr(header, 4);
            const std::size_t start = header + 4;
            const std::size_t next = findHeader(text, start);
            const std::size_t semicolon = text.find(';', start);
            // A semicolon ends the song only if it comes before the next header. From it up to
            // that header the text is copied untouched: "x MML@c4.&c;y" becomes "x MML@c4&c8&c;y".
            // Otherwise the song runs to the next header or the end of the text.
            if (semicolon != std::string_view::npos && (next == std::string_view::npos || semicolon < next)) {
                out += convertSong(std::string(text.substr(start, semicolon - start)));
                header = next;
                out += text.substr(semicolon, (next == std::string_view::npos ? text.size() : next) - semicolon);
            } else {
                out += convertSong(
                    std::string(text.substr(start, next == std::string_view::npos ? text.npos : next - start)));
                header = next;
            }
        }
        return out;
    }
    // Each line, or each word, on its own; what lies between them as it stands.
    auto separates = [unit](int c) { return unit == Unit::kLine ? c == '\n' : isLayout(c); };
    std::string out, piece;
    for (unsigned char c : text) {
        if (!separates(c)) {
            piece += static_cast<char>(c);
            continue;
        }
        // Every piece starts again from octave 4 and length 4. A line can hold spaces, tabs or a
        // CR, so it needs the song rule for octave letters before layout; a word holds none.
        if (!piece.empty()) out += unit == Unit::kLine ? convertSong(piece) : convert(piece);
        piece.clear();
        out += static_cast<char>(c);
    }
    // The last piece has no separator after it to trigger its conversion.
    if (!piece.empty()) out += unit == Unit::kLine ? convertSong(piece) : convert(piece);
    return out;
}

}  // namespace mmlconv::reference
