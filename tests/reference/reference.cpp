#include "reference.hpp"

#include <algorithm>
#include <vector>

namespace mmlconv::reference {

namespace {

// The character at `i`, or -1 where the position holds no character.
int at(std::string_view text, std::int64_t i) {
    if (i < 0 || i >= static_cast<std::int64_t>(text.size())) return -1;
    return static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isNoteLetter(int c) { return (c >= 'a' && c <= 'g') || (c >= 'A' && c <= 'G'); }

// An optional sign followed by decimal digits, read as far as they go; 0
// when no digit follows.
std::int64_t textToInteger(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    while (i < text.size() && isDigit(static_cast<unsigned char>(text[i]))) value = value * 10 + (text[i++] - '0');
    return negative ? -value : value;
}

struct NoteRow {
    std::string code;
    std::string noteText;
};

std::vector<NoteRow> noteTable() {
    static const char* const kLetters[12] = {"C", "C+", "D", "D+", "E", "F", "F+", "G", "G+", "A", "A+", "B"};
    std::vector<NoteRow> rows;
    for (char letter : {'n', 'N'}) {
        for (int k = 10; k <= 88; ++k) {
            rows.push_back(
                {std::string(1, letter) + std::to_string(k), "O" + std::to_string(k / 12) + kLetters[k % 12]});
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
        if (text[i] == ',') text.replace(i, 1, ",L4O4V100");
    }
    return text;
}

std::string currentOctave(std::string_view text, std::int64_t limit) {
    std::int64_t octave = 4;
    for (std::int64_t i = 0; i < limit && i < static_cast<std::int64_t>(text.size()); ++i) {
        int c = at(text, i);
        if (c == 'O' || c == 'o') {
            if (at(text, i + 1) >= 0) octave = static_cast<signed char>(text[static_cast<std::size_t>(i + 1)]) - 48;
        } else if (c == ',') {
            octave = 4;
        } else if (c == '>') {
            ++octave;
        } else if (c == '<') {
            --octave;
        }
    }
    return "O" + std::to_string(octave);
}

std::string convertNote(std::string text) {
    static const std::vector<NoteRow> table = noteTable();
    for (bool changed = true; changed;) {
        changed = false;
        for (const NoteRow& row : table) {
            std::size_t p = text.find(row.code);
            if (p == std::string::npos) continue;
            std::string octave = currentOctave(text, static_cast<std::int64_t>(p));
            text.replace(p, 3, row.noteText + octave);
            changed = true;
            break;
        }
    }
    return text;
}

std::int64_t currentLength(std::string_view text, std::int64_t limit) {
    std::int64_t length = 4;
    for (std::int64_t i = 0; i < limit && i < static_cast<std::int64_t>(text.size()); ++i) {
        int c = at(text, i);
        if (c == ',') length = 4;
        if ((c == 'L' || c == 'l') && isDigit(at(text, i + 1))) {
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
                replacement = "r" + std::to_string(2 * currentLength(text, static_cast<std::int64_t>(p)));
            text.replace(p + rule.pattern.size() - 1, 1, replacement);
            changed = true;
            break;
        }
    }
    return text;
}

std::string convertDotSlur(std::string text) {
    for (;;) {
        std::size_t found = text.find(".&");
        if (found == std::string::npos) break;
        auto p = static_cast<std::int64_t>(found);
        char letter = 0;
        std::int64_t length = 0;
        if (isNoteLetter(at(text, p - 1))) {
            letter = text[found - 1];
            std::size_t lower = text.rfind('l', found);
            std::size_t upper = text.rfind('L', found);
            if (lower == std::string::npos && upper == std::string::npos) {
                length = 4;
            } else {
                std::size_t later = lower == std::string::npos   ? upper
                                    : upper == std::string::npos ? lower
                                                                 : std::max(lower, upper);
                length = textToInteger(std::string_view(text).substr(later + 1, 2));
            }
        } else if (isNoteLetter(at(text, p - 2))) {
            letter = text[found - 2];
            length = textToInteger(std::string_view(text).substr(found - 1, 1));
        } else if (isNoteLetter(at(text, p - 3))) {
            letter = text[found - 3];
            length = textToInteger(std::string_view(text).substr(found - 2, 2));
        } else {
            break;
        }
        text.replace(found, 1, "&" + std::string(1, letter) + std::to_string(2 * length));
    }
    return text;
}

namespace {

// One stage of volume rescaling: `letter` is the stage's letter, `stageTwo`
// whether row 5 of the decision table applies.
std::string volumeStage(std::string text, char letter, bool stageTwo) {
    for (;;) {
        std::size_t found = text.find(letter);
        if (found == std::string::npos) return text;
        auto p = static_cast<std::int64_t>(found);
        int c1 = at(text, p + 1), c2 = at(text, p + 2), c3 = at(text, p + 3);
        std::string out(1, letter);
        std::size_t count = 0;
        if (c1 == '1' && (c2 == '0' || c2 == '1' || c2 == '2') && isDigit(c3)) {
            count = 1;
        } else if (c1 == '1' && (c2 == '0' || c2 == '1' || c2 == '2')) {
            count = 3, out += "100";
        } else if (c1 == '1' && (c2 == '3' || c2 == '4' || c2 == '5')) {
            count = 3, out += "120";
        } else if (c1 == '1') {
            count = 2, out += "30";
        } else if (stageTwo && c1 >= '2' && c1 <= '9' && c2 == '0') {
            count = 1;
        } else if (c1 == '2' || c1 == '3') {
            count = 2, out += "30";
        } else if (c1 >= '4' && c1 <= '9') {
            count = 2, out += std::string(1, static_cast<char>(c1)) + "0";
        } else {
            return text;
        }
        // Stage one writes the lower-case letter, stage two the upper-case.
        out[0] = stageTwo ? 'V' : 'v';
        text.replace(found, count, out);
    }
}

}  // namespace

std::string convertVolume(std::string text) { return volumeStage(volumeStage(std::move(text), 'V', false), 'v', true); }

std::string convert(std::string text) {
    return convertVolume(convertDotSlur(convertDotRest(convertNote(appendDefault(std::move(text))))));
}

}  // namespace mmlconv::reference
