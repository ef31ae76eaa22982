/*
 * Runs a text through the passes as a linked chain of stages and copies what each stage writes to
 * that pass's own sink. Bytes enter at the first stage; each stage writes to a Tap, which hands
 * them to the step's sink and then to the next stage. For a whole text, a splitter calls back with
 * the units and the bytes between them, and a running byte position places the songs.
 */
#include "pipeline/steps.hpp"

#include "stage/run_stage.hpp"

namespace mmlconv {

namespace {

// What a stage writes, to the step's sink and on to the next stage.
class Tap final : public Sink {
public:
    Tap(Sink& step, Sink* next) : step_(step), next_(next) {}
    void feed(Chunk chunk) override {
        step_.feed(chunk);
        if (next_ != nullptr) next_->feed(chunk);
    }
    void finish() override {
        step_.finish();
        if (next_ != nullptr) next_->finish();
    }

private:
    Sink& step_;
    Sink* next_;
};

// The stage of each pass from row `i` on, each writing through a Tap to its
// step's sink and the next stage, built back to front.
template <std::size_t i>
struct StepLinks {
    StepLinks(const std::array<Sink*, kPassCount>& steps, bool song)
        : rest(steps, song), tap(*steps[i], &rest.head()), stage(tap, false, {.layout = song}) {}
    Sink& head() { return stage; }

    // Members are built in this order: the later stages exist before the tap refers to their head,
    // and the tap before the stage that writes to it.
    StepLinks<i + 1> rest;
    Tap tap;
    PassStage<i> stage;
};

// Ends the recursion: the last tap has no next stage, only its step's sink.
template <>
struct StepLinks<kPassCount - 1> {
    StepLinks(const std::array<Sink*, kPassCount>& steps, bool song)
        : tap(*steps[kPassCount - 1], nullptr), stage(tap, false, {.layout = song}) {}
    Sink& head() { return stage; }

    Tap tap;
    PassStage<kPassCount - 1> stage;
};

}  // namespace

struct StepsConverter::Chain {
    Chain(const std::array<Sink*, kPassCount>& steps, bool song) : links(steps, song) {}
    StepLinks<0> links;
};

StepsConverter::StepsConverter(const std::array<Sink*, kPassCount>& steps, bool song)
    : chain_(std::make_unique<Chain>(steps, song)) {}
StepsConverter::~StepsConverter() = default;

void StepsConverter::feed(std::string_view bytes) {
    if (!bytes.empty()) chain_->links.head().feed({bytes});
}

void StepsConverter::finish() { chain_->links.head().finish(); }

TextStepsConverter::TextStepsConverter(const std::array<Sink*, kPassCount>& steps, TextUnit unit)
    : steps_(steps), splitter_(unit), converter_(steps, unit != TextUnit::kWord) {}

void TextStepsConverter::feed(std::string_view bytes) { splitter_.feed(bytes, *this); }

void TextStepsConverter::finish() { splitter_.finish(*this); }

void TextStepsConverter::forgetSongs(std::uint64_t before) {
    // Ends ascend, and an open song's UINT64_MAX keeps it here. With ends 7 and 20, forgetting
    // before 7 drops the first, and firstSong() becomes 2.
    while (!songs_.empty() && songs_.front().end <= before) {
        songs_.pop_front();
        ++forgotten_;
    }
}

void TextStepsConverter::between(std::string_view bytes) {
    if (bytes.empty()) return;
    for (Sink* step : steps_) step->outside({bytes});
    position_ += bytes.size();
}

void TextStepsConverter::startUnit() {
    // The "MML@" has already gone through `between`, so the start lies four bytes back. In
    // "T\nMML@a;" the position is 6 here, the song starts at 2 and ends at 7, before its ";".
    if (splitter_.holdsSongs()) songs_.push_back({position_ - SongSplitter::kHeaderSize, UINT64_MAX});
}

void TextStepsConverter::feedUnit(std::string_view bytes) {
    converter_.feed(bytes);
    position_ += bytes.size();
}

void TextStepsConverter::finishUnit(std::string_view last) {
    feedUnit(last);
    converter_.finish();
    if (splitter_.holdsSongs()) songs_.back().end = position_;
}

std::array<std::string, kPassCount> convertSteps(std::string_view text, bool song) {
    std::array<StringSink, kPassCount> sinks;
    std::array<Sink*, kPassCount> steps;
    for (std::size_t i = 0; i < kPassCount; ++i) steps[i] = &sinks[i];
    StepsConverter converter(steps, song);
    converter.feed(text);
    converter.finish();
    std::array<std::string, kPassCount> texts;
    for (std::size_t i = 0; i < kPassCount; ++i) texts[i] = std::move(sinks[i].text);
    return texts;
}

}  // namespace mmlconv
