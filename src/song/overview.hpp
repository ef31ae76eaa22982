// A song's conversion with everything a songwriter looks at beside it: the
// result, the stretches each pass wrote, every track against its limit, the
// findings, the notes each side plays and the road of one line through the
// passes. The web page shows exactly this; it is here, not in the page, so
// that it is the same library every front end links and is tested with it.
//
// The whole text is one song (layout flows through the passes), as
// mmlconv-file converts a file. Positions are byte offsets: "input" ones in
// the text as it came, "output" ones in its conversion.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "findings/findings.hpp"
#include "music/music.hpp"
#include "pipeline/pass_table.hpp"
#include "text/marks.hpp"
#include "text/tracks.hpp"

namespace mmlconv::song {

// One track of the song, on both sides. A track's span runs from just after
// the comma before it (or the start) to its own comma (or the end), layout
// included; its length counts what a player receives, layout excluded.
struct TrackRow {
    std::uint64_t number;  // from 1 in each song
    std::uint64_t inputLength, outputLength;
    std::optional<std::uint64_t> limit;  // where limits are set
    std::uint64_t inputStart, inputEnd;
    std::uint64_t outputStart, outputEnd;
    // How long each side plays, as the music model reads it; `exact` false
    // where the timing of that side stopped at a length too large to time.
    double inputSeconds = 0, outputSeconds = 0;
    bool inputExact = true, outputExact = true;
    // How long the conversion plays in beats (quarter notes), whatever the
    // tempo.
    double outputBeats = 0;
    // Where the song is shortened (OverviewOptions::shorten), the length of
    // the shortened track.
    std::optional<std::uint64_t> shortenedLength{};
    std::uint64_t shortenedStart = 0, shortenedEnd = 0;  // its span in the shortened result
    // The conversion (shortened, where it is) is over the limit.
    bool over = false;
    // The MML@ song it is in, from 1, where the text holds several; 0
    // otherwise.
    std::uint64_t song = 0;
};

// A finding, and where it shows in the conversion: the first output byte
// that came from its input position or from after it.
struct PlacedFinding {
    findings::Finding finding;
    std::uint64_t outputOffset;
};

struct OverviewOptions {
    // At most this many marks are kept (see MarkFolder), and this many rows
    // of tracks and findings; the counts always cover the whole song.
    std::size_t markLimit = SIZE_MAX;
    std::size_t trackLimit = 10000;
    std::size_t findingLimit = 10000;
    std::optional<TrackLimits> limits;
    // The result shortened too (music/shortener.hpp): the tracks are then
    // weighed by their shortened lengths.
    bool shorten = false;
};

struct Overview {
    std::string result;
    // The result shortened, where the options ask for it.
    std::string shortened;
    std::vector<Mark> marks;
    std::uint64_t markedUntil = 0;
    // The line (from 1) of the result that holds markedUntil: where the
    // marks stop, as an editor counts the result's lines.
    std::uint64_t markedLine = 1;
    std::array<std::uint64_t, kPassCount> passMarks{};
    std::vector<TrackRow> tracks;
    std::uint64_t trackCount = 0;
    // Tracks of the result longer than their limits, rows kept or not.
    std::uint64_t tracksOverLimit = 0;
    std::vector<PlacedFinding> findings;
    std::uint64_t findingCount = 0;
};

Overview overview(std::string_view text, const OverviewOptions& options = {});

// The notes `text` plays read in `dialect`, at most `limit` of them (in
// track order, then time order), and how many there are in all. Positions
// are offsets in `text`.
struct Notes {
    std::vector<music::Note> notes;
    std::uint64_t count = 0;
};
Notes notes(std::string_view text, music::Dialect dialect, std::size_t limit = SIZE_MAX);

// Line `line` (from 0) of the text after each pass, the text converted as
// one song, so that the line is converted with what the lines before it set.
// Each is without its line end (and the CR before it). A line past the last
// gives empty steps.
std::array<std::string, kPassCount> lineSteps(std::string_view text, std::uint64_t line);

}  // namespace mmlconv::song
