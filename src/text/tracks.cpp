/*
 * Reads track length limits from text and measures the tracks of a song that arrives in chunks.
 * Parsing gives a whole list or nothing, so one bad number refuses the text. The meter keeps the
 * current track, whether its start is known and the running offset between calls to feed, so a
 * track may span chunks. A comma reports the track before it; the last track has none, so
 * finishSong must be called to report it.
 */
#include "text/tracks.hpp"

#include <algorithm>
#include <charconv>

#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv {

std::optional<TrackLimits> TrackLimits::parse(std::string_view text) {
    TrackLimits limits;
    // from may equal the size: "1200," leaves it at 5, and the extra round meets an empty number
    // and refuses the text. Empty text is refused the same way, so a returned list holds at least
    // one limit, which of() needs.
    for (std::size_t from = 0; from <= text.size();) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view number = text.substr(from, comma - from);
        while (!number.empty() && isLayout(static_cast<unsigned char>(number.front()))) number.remove_prefix(1);
        while (!number.empty() && isLayout(static_cast<unsigned char>(number.back()))) number.remove_suffix(1);
        std::uint64_t limit = 0;
        const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), limit);
        // from_chars stops at the x of "12x" without an error, so end is checked too; a number too
        // large for 64 bits does come back as an error.
        if (number.empty() || error != std::errc() || end != number.data() + number.size()) return std::nullopt;
        limits.limits_.push_back(limit);
        from = comma + 1;
    }
    return limits;
}

LimitsField TrackLimits::field(std::string_view text) {
    if (findFirst(text, 0, isNotLayout) == text.size()) return {true, std::nullopt};
    std::optional<TrackLimits> limits = parse(text);
    return {limits.has_value(), std::move(limits)};
}

void TrackMeter::feed(Chunk chunk) {
    const std::string_view bytes = chunk.bytes;
    auto position = [&](std::size_t i) { return chunk.sources != nullptr ? chunk.sources[i].position : offset_ + i; };
    for (std::size_t i = 0; i < bytes.size();) {
        if (placed_) {
            // Once the track is placed, only its commas and layout matter:
            // the stretch up to the next comma counts whole, but for its
            // layout.
            const std::size_t comma = findFirst(bytes, i, [](auto c) { return c == ','; });
            const std::string_view stretch = bytes.substr(i, comma - i);
            track_.length += stretch.size() - countMatching(stretch, isLayout);
            i = comma;
            if (i == bytes.size()) break;
        }
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == ',') {
            // A track with nothing of its own starts right after its comma.
            if (!placed_ && onStart_) onStart_(track_);
            onTrack_(track_);
            track_ = {track_.number + 1, 0, position(i) + 1};
            placed_ = false;
        } else if (!isLayout(c)) {
            ++track_.length;
            // Track defaults count towards the length but do not place the track, so one holding
            // nothing else starts right after its comma.
            if (!placed_ && (chunk.sources == nullptr || chunk.sources[i].pass() != Origin::kTrackDefaults)) {
                track_.start = position(i);
                placed_ = true;
                if (onStart_) onStart_(track_);
            }
        }
        ++i;
    }
    offset_ += bytes.size();
}

void TrackMeter::finishSong() {
    if (!placed_ && onStart_) onStart_(track_);
    onTrack_(track_);
    track_ = {1, 0, offset_};
    placed_ = false;
}

}  // namespace mmlconv
