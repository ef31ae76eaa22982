// Tracks: the stretches of a song between commas, measured as a player
// receives them, and the limits games set on them.
//
// A game limits the characters of every track, often differently for the
// melody and the chords, and conversion makes tracks longer. A track's
// length is the number of bytes a player receives: its layout (blanks, line
// ends) is left out, and a track runs on across lines until its comma. The
// passes write no comma and no layout, so the tracks of a conversion are
// those of the song it came from, one for one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stage/chunk.hpp"

namespace mmlconv {

// Whether a track `length` bytes long is over a limit of `limit` bytes: a
// track as long as its limit still fits.
constexpr bool isOverLimit(std::uint64_t length, std::uint64_t limit) { return length > limit; }

// A limit for each track in order, the last for every track after it:
// "1200,800,500" gives the first track 1200 bytes, the second 800 and every
// later one 500; "1000" gives every track 1000.
class TrackLimits {
public:
    // The limits written as numbers separated by commas (blanks around them
    // allowed), or nothing where the text is not that.
    static std::optional<TrackLimits> parse(std::string_view text);

    // The limits field as a songwriter fills it in, on the page.
    static struct LimitsField field(std::string_view text);

    // The limit of track `number` (from 1).
    std::uint64_t of(std::uint64_t number) const {
        return limits_[std::min<std::uint64_t>(number, limits_.size()) - 1];
    }
    // Whether track `number`, `length` bytes long, is over its limit.
    bool over(std::uint64_t number, std::uint64_t length) const { return isOverLimit(length, of(number)); }

private:
    std::vector<std::uint64_t> limits_;
};

// What the limits field says: nothing but layout there sets no limits;
// otherwise it is a list, or it is not.
struct LimitsField {
    bool valid;                         // nothing, or a list
    std::optional<TrackLimits> limits;  // the list, where one is written
};

// One track of a text: its number in the song (from 1), its length, and
// where it starts: at its first byte that is no layout and no track default
// (where it has none, right after its comma, or at the start of the song).
// Positions are those of the sources where the chunks measured carry them
// (the input's, for a conversion), otherwise offsets in what was measured.
struct Track {
    std::uint64_t number;
    std::uint64_t length;
    std::uint64_t start;
};

// Measures the tracks of a text as it streams past, and tells of each as it
// ends, and, where asked, as its start is known.
class TrackMeter {
public:
    explicit TrackMeter(std::function<void(const Track&)> onTrack, std::function<void(const Track&)> onStart = nullptr)
        : onTrack_(std::move(onTrack)), onStart_(std::move(onStart)) {}

    void feed(Chunk chunk);
    // The song ends, and with it its last track; the next song starts at
    // track 1.
    void finishSong();

private:
    std::function<void(const Track&)> onTrack_, onStart_;
    Track track_{1, 0, 0};
    bool placed_ = false;  // the track's first byte has come
    std::uint64_t offset_ = 0;
};

}  // namespace mmlconv
