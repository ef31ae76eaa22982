// The MML rewriting passes and the two position scanners they use.
//
// A front end converts one MML text (one whitespace-free word) by handing it
// through `kPasses` in order; `convert` does exactly that. Every pass takes
// the text by value and returns the rewritten text; none keeps state, reads
// or writes anything else, or fails. Text is bytes: every byte value is data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "byte_search.hpp"

namespace mmlconv {

// Writes the track default state "L4O4V100" right after every comma.
std::string appendDefault(std::string text);

// Expands note-number commands ("n" or "N" and a number from 10 to 88) into
// an octave command, the note letter, and an octave command that restores
// the octave in force there: n60 becomes O5CO4.
std::string convertNote(std::string text);

// The octave in force just before `limit`, as octave text ("O4", "O10",
// "O-1"). Only positions inside the text are read, whatever the limit.
std::string currentOctave(std::string_view text, std::int64_t limit);

// Writes a dotted rest as the undotted rest and a rest of twice its length
// number, one more rest per further dot: r4. becomes r4r8.
std::string convertDotRest(std::string text);

// The default length in force just before `limit` (0 to 99). Only positions
// inside the text are read, whatever the limit.
std::int64_t currentLength(std::string_view text, std::int64_t limit);

// Rewrites the dot of a note directly before a tie as a tie to the same note
// at twice its length number: c4.&d becomes c4&c8&d.
std::string convertDotSlur(std::string text);

// Rescales small-scale volume commands (1 to 15) to the wide scale, with an
// upper-case letter: V8 becomes V80, v12 becomes V100.
std::string convertVolume(std::string text);

using Pass = std::string (*)(std::string);

// The order in which a word goes through the passes. Each pass relies on the
// ones before it: the later ones read the default state written after each
// comma, and dotted ties are looked for only once dotted rests are gone.
inline constexpr Pass kPasses[] = {appendDefault, convertNote, convertDotRest, convertDotSlur, convertVolume};

// One word through every pass, in order.
inline std::string convert(std::string text) {
    for (Pass pass : kPasses) text = pass(std::move(text));
    return text;
}

// Whether every pass leaves `text` as it is because it holds none of the
// bytes that a rewrite starts at: the comma, the note-number letters "n" and
// "N", the dot, and the volume letters "V" and "v". A front end can pass such
// a text through without copying it.
inline bool convertsToItself(std::string_view text) {
    auto startsRewrite = [](auto c) {
        auto folded = c | 0x20;  // "N" to "n", "V" to "v"
        return (c == ',') | (c == '.') | (folded == 'n') | (folded == 'v');
    };
    return findFirst(text, 0, startsRewrite) == text.size();
}

}  // namespace mmlconv
