// A song file split into parts that fit, each a song of its own in the form
// the file used, as mmlconv-file and the page write them.
//
// The song is split as it is written (music/split.hpp), each part within
// the limits once converted (and shortened, where the options say so). A file that holds
// an MML@...; song gives MML@...; parts, each with what stood before the
// song's MML@ and after its ";" (a title, the line end); a file of a song
// without MML@ gives parts that are the song's tracks, each ending with the
// line end the song ends with. Parts for standard output are one
// MML@...; line each: the line ends inside a part become blanks, which the
// player reads the same way.
//
// Where no cut helps (a stretch between two neighbouring cuts is over a
// limit by itself), the part is written as it is, and a finding stands at
// the stretch in the song: "track 2 of part 3 is 950 characters, 150 over
// its limit of 800: ...".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "findings/findings.hpp"
#include "music/split.hpp"
#include "text/tracks.hpp"

namespace mmlconv::song {

enum class PartForm {
    kFile,  // each part a file in the song's form
    kLine,  // each part one MML@...; line, with its line end
};

struct SongParts {
    std::vector<music::Part> parts;  // positions of their tracks are the input's
    std::vector<std::string> texts;  // each part as it is written out
    std::vector<findings::Finding> findings;
    // Why the text was not split ("holds 3 MML@ songs..."), with no parts.
    std::optional<std::string> refusal;
};

SongParts splitSong(std::string_view text, const TrackLimits& limits, PartForm form, music::SplitOptions options = {});

// "NAME.part2.EXT" for part 2 of NAME.EXT (the extension after the last
// dot of the file's name, where the name does not start with it), and
// "NAME.part2" for a name without one. `name` is the file's name without
// its folder.
std::string partName(std::string_view name, std::size_t part);

}  // namespace mmlconv::song
