// Volumes: V8 becomes V80, v12 becomes V100 (volumes.cpp).
#pragma once

#include <string_view>

#include "stage/held_bytes.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/stage.hpp"
#include "stage/stage_output.hpp"

namespace mmlconv {

// The small scale the accepted dialect writes volumes on, which the pass
// rescales: V1 to V15.
inline constexpr int kSmallScaleLowest = 1;
inline constexpr int kSmallScaleHighest = 15;

class VolumesStage final : public Stage {
public:
    VolumesStage(Sink& next, bool tracked, StageOptions = {}) : out_(next, tracked) {}

    void feed(Chunk chunk) override;
    void finish() override;
    void feedLast(Chunk chunk) override;
    bool idle() const override { return held_.size() == 0; }
    void skip(std::string_view) override {}
    void restart() override {}

    // The bytes a rewrite of this pass starts at: the letter of a volume.
    static constexpr auto rewritesStartAt = isVolumeLetter;
    static constexpr auto actsOn = rewritesStartAt;

private:
    StageOutput& output() override { return out_; }
    template <typename Track>
    void feed(Chunk chunk);
    template <typename Track>
    std::size_t walk(Chunk chunk, std::size_t from, std::size_t decideBefore, bool atEnd);

    StageOutput out_;
    // A command near the end of a chunk: its letter and the bytes after it
    // that have come.
    HeldBytes<3> held_;
    PaddedLast<3> last_;
};

}  // namespace mmlconv
