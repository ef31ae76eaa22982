// A literal, step-by-step model of every pass and scanner: each searches the
// text from position 0 after every rewrite and applies one rewrite per
// cycle, exactly as the rules read. Dotted ties and volumes that fit no rule
// stay as they stand, and the search from the start passes over them. It is slow (quadratic or worse) and
// exists only to check the real passes against. It is never linked into the
// program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mmlconv::reference {

std::string appendDefault(std::string text);
std::string convertNote(std::string text);
// The note numbers of a song, where an octave letter before layout reads
// nothing, as at the end of the text.
std::string convertSongNotes(std::string text);
std::string currentOctave(std::string_view text, std::int64_t limit);
std::string convertDotRest(std::string text);
std::int64_t currentLength(std::string_view text, std::int64_t limit);
std::string convertDotSlur(std::string text);
std::string convertVolume(std::string text);

// One text through the five passes, in the program's order: a word, as the
// console converts it, or a song, where layout ends what it interrupts and
// an octave letter before it reads nothing, as at the end of the text.
std::string convert(std::string text);
std::string convertSong(std::string text);

// A whole text: one song, each line a song, or each word on its own, with
// the layout between lines or words as it stands. A text whose first "MML@"
// (in any case) starts within its first `decideWithin` bytes is, as one
// song, each "MML@…;" converted on its own: a song runs from its "MML@" to
// the next ";", or up to the next "MML@" or the end of the text, and what
// stands outside every song stays as it is.
enum class Unit { kSong, kLine, kWord };
std::string convertText(std::string_view text, Unit unit, std::uint64_t decideWithin = 64 * 1024);

}  // namespace mmlconv::reference
