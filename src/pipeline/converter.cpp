// The chain of stages, and the texts it converts.
#include "pipeline/converter.hpp"

#include <array>

#include "passes/dotted_rests.hpp"
#include "passes/dotted_ties.hpp"
#include "passes/note_numbers.hpp"
#include "passes/passes.hpp"
#include "passes/volumes.hpp"
#include "stage/byte_search.hpp"
#include "stage/run_stage.hpp"
#include "stage/stage.hpp"

namespace mmlconv {

const Source* InputSources::from(std::uint64_t position, std::size_t size) {
    if (block_.size() < size) block_.resize(kBlock);
    for (std::size_t i = 0; i < size; ++i) block_[i] = Source::at(position + i);
    return block_.data();
}

namespace {

// Hands a stretch past a run of stages, where every one of them is idle and
// none acts on any of its bytes (see the shortcut in stage/stage.hpp): one
// scan of the stretch instead of one walk in each stage. Everything else goes
// into the first of them.
template <std::size_t kStages, typename ActsOn>
class Bypass final : public Sink {
public:
    Bypass(std::array<Stage*, kStages> stages, Sink& after, ActsOn actsOn)
        : stages_(stages), after_(after), actsOn_(actsOn) {}

    void write(Chunk chunk) override {
        if (idle()) {
            const std::size_t stretch = findFirst(chunk.bytes, 0, actsOn_);
            if (stretch > 0) {
                const Chunk past = chunk.slice(0, stretch);
                for (Stage* stage : stages_) stage->skip(past.bytes);
                after_.write(past);
                if (stretch == chunk.bytes.size()) return;
                chunk = chunk.slice(stretch);
            }
        }
        stages_[0]->write(chunk);
    }
    void end() override { stages_[0]->end(); }

private:
    bool idle() const {
        for (const Stage* stage : stages_) {
            if (!stage->idle()) return false;
        }
        return true;
    }

    std::array<Stage*, kStages> stages_;
    Sink& after_;
    ActsOn actsOn_;
};

template <std::size_t kStages, typename ActsOn>
Bypass(std::array<Stage*, kStages>, Sink&, ActsOn) -> Bypass<kStages, ActsOn>;

constexpr auto kActsOnDots = eitherOf(DottedRestsStage::actsOn, DottedTiesStage::actsOn);
constexpr auto kActsOnAny = eitherOf(eitherOf(NoteNumbersStage::actsOn, kActsOnDots), VolumesStage::actsOn);

}  // namespace

// The passes in their order; the first two are one stage, since the note
// numbers' stage writes the track defaults. Where both dot stages are idle, a
// stretch with no dot and nothing that sets the default length goes from the
// note numbers straight to the volumes, so a song that has only note numbers
// and volumes to rewrite is not walked for dots; and where every stage is
// idle, a stretch that no stage acts on goes straight to the sink.
struct Converter::Chain {
    Chain(Sink& sink, ConverterOptions options)
        : volumes(sink, options.trackSources),
          dottedTies(volumes, options.trackSources),
          dottedRests(dottedTies, options.trackSources),
          pastDots({&dottedRests, &dottedTies}, volumes, kActsOnDots),
          noteNumbers(pastDots, options.trackSources, {.writesTrackDefaults = true, .layout = options.song}),
          pastAll({&noteNumbers, &dottedRests, &dottedTies, &volumes}, sink, kActsOnAny) {}

    VolumesStage volumes;
    DottedTiesStage dottedTies;
    DottedRestsStage dottedRests;
    Bypass<2, decltype(kActsOnDots)> pastDots;
    NoteNumbersStage noteNumbers;
    Bypass<4, decltype(kActsOnAny)> pastAll;
};

Converter::Converter(Sink& sink, ConverterOptions options)
    : chain_(std::make_unique<Chain>(sink, options)), tracked_(options.trackSources) {}
Converter::~Converter() = default;

void Converter::feed(std::string_view bytes) {
    if (!tracked_) {
        if (!bytes.empty()) chain_->pastAll.write({bytes});
        return;
    }
    for (std::size_t from = 0; from < bytes.size(); from += InputSources::kBlock) {
        const std::string_view piece = bytes.substr(from, InputSources::kBlock);
        chain_->pastAll.write({piece, sources_.from(position_, piece.size())});
        position_ += piece.size();
    }
}

void Converter::finish() { chain_->pastAll.end(); }

std::string convert(std::string text) {
    StringSink sink;
    sink.text.reserve(text.size() + text.size() / 4);
    Converter converter(sink);
    converter.feed(text);
    converter.finish();
    return std::move(sink.text);
}

bool convertsToItself(std::string_view text) {
    auto startsRewrite = [](auto c) {
        auto folded = c | 0x20;
        return (c == ',') | (folded == 'n') | (c == '.') | (folded == 'v');
    };
    return findFirst(text, 0, startsRewrite) == text.size();
}

// ---------------------------------------------------------------------------

TextConverter::TextConverter(Sink& sink, TextUnit unit, bool trackSources)
    : sink_(sink),
      unit_(unit),
      converter_(sink, {.trackSources = trackSources, .song = unit != TextUnit::kWord}),
      tracked_(trackSources) {}

void TextConverter::pass(std::string_view bytes) {
    for (std::size_t from = 0; from < bytes.size(); from += InputSources::kBlock) {
        const std::string_view piece = bytes.substr(from, InputSources::kBlock);
        sink_.write({piece, tracked_ ? sources_.from(position_, piece.size()) : nullptr});
        position_ += piece.size();
        converter_.advance(piece.size());
    }
}

void TextConverter::feed(std::string_view bytes) {
    switch (unit_) {
        case TextUnit::kSong:
            converter_.feed(bytes);
            return;
        case TextUnit::kLine:
            return feedLines(bytes);
        case TextUnit::kWord:
            return feedWords(bytes);
    }
}

// A line ends at its line feed, which goes past the converter after the
// line's end. A line holding nothing is no song.
void TextConverter::feedLines(std::string_view bytes) {
    for (std::size_t from = 0; from < bytes.size();) {
        const std::size_t end = findFirst(bytes, from, [](auto c) { return c == '\n'; });
        if (end > from) {
            converter_.feed(bytes.substr(from, end - from));
            position_ += end - from;
            inText_ = true;
        }
        if (end == bytes.size()) return;
        if (inText_) converter_.finish();
        inText_ = false;
        pass(bytes.substr(end, 1));
        from = end + 1;
    }
}

// A word ends at any layout, and the layout between words goes past the
// converter.
void TextConverter::feedWords(std::string_view bytes) {
    for (std::size_t from = 0; from < bytes.size();) {
        if (!inText_) {
            const std::size_t word = findFirst(bytes, from, isNotLayout);
            pass(bytes.substr(from, word - from));
            from = word;
            inText_ = from < bytes.size();
            continue;
        }
        const std::size_t end = findFirst(bytes, from, isLayout);
        converter_.feed(bytes.substr(from, end - from));
        position_ += end - from;
        if (end == bytes.size()) return;
        converter_.finish();
        inText_ = false;
        from = end;
    }
}

void TextConverter::finish() {
    if (inText_ || unit_ == TextUnit::kSong) converter_.finish();
    inText_ = false;
}

std::string convertText(std::string_view text, TextUnit unit) {
    StringSink sink;
    sink.text.reserve(text.size() + text.size() / 4);
    TextConverter converter(sink, unit);
    converter.feed(text);
    converter.finish();
    return std::move(sink.text);
}

}  // namespace mmlconv
