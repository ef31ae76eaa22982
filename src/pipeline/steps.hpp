// The road of a text through the converter: what each stage of the engine
// wrote, pass by pass, for showing how a text was converted.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/pass_table.hpp"
#include "pipeline/text_units.hpp"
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

// A whole text's road through the passes, cut into units as the converter
// cuts it (pipeline/text_units.hpp): each song (or line, or word) through
// the passes on its own, and what lies between units (outside every MML@
// song, a line's line feed, the layout between words) to every step as it
// stands, with `outside`. Every unit ends with a `finish` of each step.
class TextStepsConverter {
public:
    TextStepsConverter(const std::array<Sink*, kPassCount>& steps, TextUnit unit);

    void feed(std::string_view bytes);
    void finish();

    // The MML@ songs of the text so far, each from its MML@ to where it
    // ends (UINT64_MAX while it is open), from the first that ends after
    // the position given to `forgetSongs`; numbered from `firstSong()`.
    struct Song {
        std::uint64_t start, end;
    };
    const std::deque<Song>& songs() const { return songs_; }
    std::uint64_t firstSong() const { return forgotten_ + 1; }
    void forgetSongs(std::uint64_t before);
    // Whether the text is cut into MML@ songs; known once a unit starts.
    bool holdsSongs() const { return splitter_.holdsSongs(); }

private:
    friend class UnitSplitter;
    void between(std::string_view bytes);
    void startUnit();
    void feedUnit(std::string_view bytes);
    void finishUnit(std::string_view last);

    std::array<Sink*, kPassCount> steps_;
    UnitSplitter splitter_;
    StepsConverter converter_;
    std::uint64_t position_ = 0;
    std::deque<Song> songs_;
    std::uint64_t forgotten_ = 0;
};

// The text after each pass in turn: steps[0] is the text after the track
// defaults, steps[kPassCount - 1] its conversion. A word as the console
// converts it, or a song.
std::array<std::string, kPassCount> convertSteps(std::string_view text, bool song = false);

}  // namespace mmlconv
