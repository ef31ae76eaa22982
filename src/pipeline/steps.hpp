// The road of a text through the converter: what each stage of the engine
// wrote, pass by pass, for showing how a text was converted.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/pass_table.hpp"
#include "stage/chunk.hpp"

namespace mmlconv {

// Converts texts through the stages of the passes one after another (a fused
// pass in a stage of its own, not written by the next pass's as in the
// converter), and hands what each stage writes to its own sink as well as
// to the next stage: `steps[k]` sees the text after pass k.
class StepsConverter {
public:
    StepsConverter(const std::array<Sink*, kPassCount>& steps, bool song);
    ~StepsConverter();
    StepsConverter(const StepsConverter&) = delete;
    StepsConverter& operator=(const StepsConverter&) = delete;

    void feed(std::string_view bytes);
    void finish();

private:
    struct Chain;
    std::unique_ptr<Chain> chain_;
};

// The text after each pass in turn: steps[0] is the text after the track
// defaults, steps[kPassCount - 1] its conversion. A word as the console
// converts it, or a song.
std::array<std::string, kPassCount> convertSteps(std::string_view text, bool song = false);

}  // namespace mmlconv
