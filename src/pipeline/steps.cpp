#include "pipeline/steps.hpp"

#include "passes/dotted_rests.hpp"
#include "passes/dotted_ties.hpp"
#include "passes/note_numbers.hpp"
#include "passes/track_defaults.hpp"
#include "passes/volumes.hpp"
#include "stage/run_stage.hpp"

namespace mmlconv {

namespace {

// What a stage writes, to the step's sink and on to the next stage.
class Tap final : public Sink {
public:
    Tap(Sink& step, Sink* next) : step_(step), next_(next) {}
    void write(Chunk chunk) override {
        step_.write(chunk);
        if (next_ != nullptr) next_->write(chunk);
    }
    void end() override {
        step_.end();
        if (next_ != nullptr) next_->end();
    }

private:
    Sink& step_;
    Sink* next_;
};

}  // namespace

struct StepsConverter::Chain {
    Chain(const std::array<Sink*, kPassCount>& steps, bool song)
        : afterVolumes(*steps[4], nullptr),
          volumes(afterVolumes, false),
          afterTies(*steps[3], &volumes),
          dottedTies(afterTies, false),
          afterRests(*steps[2], &dottedTies),
          dottedRests(afterRests, false),
          afterNotes(*steps[1], &dottedRests),
          noteNumbers(afterNotes, false, {.layout = song}),
          afterDefaults(*steps[0], &noteNumbers),
          trackDefaults(afterDefaults, false) {}

    Tap afterVolumes;
    VolumesStage volumes;
    Tap afterTies;
    DottedTiesStage dottedTies;
    Tap afterRests;
    DottedRestsStage dottedRests;
    Tap afterNotes;
    NoteNumbersStage noteNumbers;
    Tap afterDefaults;
    TrackDefaultsStage trackDefaults;
};

StepsConverter::StepsConverter(const std::array<Sink*, kPassCount>& steps, bool song)
    : chain_(std::make_unique<Chain>(steps, song)) {}
StepsConverter::~StepsConverter() = default;

void StepsConverter::feed(std::string_view bytes) {
    if (!bytes.empty()) chain_->trackDefaults.write({bytes});
}

void StepsConverter::finish() { chain_->trackDefaults.end(); }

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
