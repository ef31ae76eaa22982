// Track defaults: L4O4V100 after every comma (track_defaults.cpp).
#pragma once

#include <array>
#include <cstring>
#include <string_view>

#include "stage/stage.hpp"
#include "stage/stage_output.hpp"

namespace mmlconv {

// What the track defaults write after every comma: each track after the
// first states its default length, octave and volume.
inline constexpr std::string_view kTrackDefaults = "L4O4V100";

// Writes the input up to and including the comma at `comma`, then the track
// defaults after it, and returns the position after the comma. The one place
// the defaults are written, for this pass's stage and for the note numbers'
// stage, which writes them in the engine.
template <typename Track>
std::size_t writeTrackDefaults(StageOutput::Cursor<Track>& out, std::size_t written, std::size_t comma) {
    static constexpr auto kPadded = [] {
        std::array<char, 16> padded{};
        for (std::size_t i = 0; i < kTrackDefaults.size(); ++i) padded[i] = kTrackDefaults[i];
        return padded;
    }();
    char* room = out.passThenRoom(written, comma + 1);
    std::memcpy(room, kPadded.data(), kPadded.size());
    out.commit(room + kTrackDefaults.size(), out.sourceAt(comma, Origin::kTrackDefaults));
    return comma + 1;
}

class TrackDefaultsStage final : public Stage {
public:
    TrackDefaultsStage(Sink& next, bool tracked, StageOptions = {}) : out_(next, tracked) {}

    void feed(Chunk chunk) override;
    void finish() override { out_.finish(); }
    bool idle() const override { return true; }
    void skip(std::string_view) override {}
    void restart() override {}

    // The bytes a rewrite of this pass starts at: the comma.
    static constexpr auto rewritesStartAt = [](auto c) { return c == ','; };
    static constexpr auto actsOn = rewritesStartAt;

private:
    StageOutput& output() override { return out_; }
    template <typename Track>
    void feed(Chunk chunk);

    StageOutput out_;
};

}  // namespace mmlconv
