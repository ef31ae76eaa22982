// The MML rewriting passes as string functions, and the two position
// scanners they use. Each takes one MML text by value and returns the
// rewritten text; none keeps state, reads or writes anything else, or fails.
// Text is bytes: every byte value is data. Every pass is also a streaming
// stage (their order and the chain: pipeline/pass_table.hpp), which is what
// converts the texts of a front end; these functions run one stage over a
// whole text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Rewrites the dots of a note directly before a tie as tied notes of the
// same letter and accidental, each at twice the length number of the one
// before: c4.&d becomes c4&c8&d, c+4..&d becomes c+4&c+8&c+16&d.
std::string convertDotSlur(std::string text);

// Rescales small-scale volume commands (1 to 15) to the wide scale, with an
// upper-case letter: V8 becomes V80, v12 becomes V100.
std::string convertVolume(std::string text);

}  // namespace mmlconv
