// The words of the findings: each kind's name in markup and in the manual
// page, and each message, one line in the songwriter's words:
//
//     n89 is above the note numbers that are converted (10–88); it stays a
//     note-number command
//
// The scan of the input and the checks on the conversion find; this file
// says. Every byte of a construct a message quotes is shown as it is where
// it is printable ASCII, as "?" otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "findings/findings.hpp"
#include "music/music.hpp"

namespace mmlconv::findings {

// How many bytes of a construct a message quotes.
inline constexpr std::size_t kQuoted = 24;

// The bytes of a construct as a message quotes them.
std::string quoted(std::string_view bytes);

// The message of each finding, by the name of its kind or of its case.
namespace message {

// `code` is the note-number command as quoted, "n89" or "n123...".
std::string noteNumberOutOfRange(std::string_view code, bool above);
std::string noteNumberTooLong(std::string_view code);
std::string dotsAfterNoteNumber(std::string_view code);
// `construct` as far as it came before the layout, `next` the byte after it.
std::string splitByLayout(std::string_view construct, unsigned char next, unsigned char layout);
std::string convertedAlready();
std::string outsideSongs();
// `atEnd`: the end of the text ended the song, not a new MML@.
std::string songEndMissing(bool atEnd);
// `command` is the octave command as quoted, "o12"; the game reads `octave`.
std::string octaveDigitsIgnored(std::string_view command, int octave);

std::string dottedRestLeft(std::int64_t length);
std::string unplayableLength(bool rest, std::int64_t length, bool written);
std::string smallScaleVolume(std::int64_t volume);
std::string volumeOutOfRange(std::int64_t volume);
std::string volumeAboveSmallScale(std::int64_t volume);
// The rules write a length of `added` for a dot after a note or rest of the
// default length, which the game reads as `length`.
std::string defaultLengthMisread(std::int64_t added, std::int64_t length);
// After a note number the game plays in `game`, the song in `song`.
std::string octaveMisread(int game, int song);
std::string dottedTieLeft();
std::string trackOverLimit(std::uint64_t track, std::uint64_t length, std::uint64_t limit);
std::string shortenedTrackOverLimit(std::uint64_t track, std::uint64_t length, std::uint64_t shortened,
                                    std::uint64_t limit);
std::string shorteningRefused();
// The first tracks' ends, and how many more tracks ended.
std::string tracksEndApart(const std::vector<music::TrackEnd>& ends, std::uint64_t more);

}  // namespace message

}  // namespace mmlconv::findings
