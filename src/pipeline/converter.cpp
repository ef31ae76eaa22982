// The chain of stages, and the texts it converts.
#include "pipeline/converter.hpp"

#include <array>
#include <tuple>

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
// into `into`, the first of them or what stands before it. A bypass kept for
// the last bytes of a text only (`kLastOnly`) saves a short text, a console
// word, the walks of the stages it has nothing for; on a long text, which
// acts on every stage, it would only scan a stretch once more.
template <typename ActsOn, bool kLastOnly, typename... Stages>
class Bypass final : public Sink {
public:
    Bypass(ActsOn actsOn, Sink& into, Sink& after, Stages&... stages)
        : stages_(&stages...), into_(into), after_(after), actsOn_(actsOn) {}

    void write(Chunk chunk) override {
        if (!kLastOnly && idle()) {
            const std::size_t stretch = findFirst(chunk.bytes, 0, actsOn_);
            if (stretch > 0) {
                skip(chunk.slice(0, stretch));
                if (stretch == chunk.bytes.size()) return;
                chunk = chunk.slice(stretch);
            }
        }
        into_.write(chunk);
    }
    void end() override { into_.end(); }
    // A text whose last stretch no stage acts on goes past them all with
    // its end: the stages, idle, only return to their start.
    void writeLast(Chunk chunk) override {
        if (chunk.bytes.empty()) return end();
        if (idle()) {
            const std::size_t stretch = findFirst(chunk.bytes, 0, actsOn_);
            if (stretch == chunk.bytes.size()) {
                std::apply([](auto*... stage) { (stage->restart(), ...); }, stages_);
                return after_.writeLast(chunk);
            }
            if (stretch > 0) {
                skip(chunk.slice(0, stretch));
                chunk = chunk.slice(stretch);
            }
        }
        into_.writeLast(chunk);
    }

private:
    bool idle() const {
        return std::apply([](const auto*... stage) { return (stage->idle() && ...); }, stages_);
    }
    void skip(Chunk past) {
        std::apply([&](auto*... stage) { (stage->skip(past.bytes), ...); }, stages_);
        after_.write(past);
    }

    std::tuple<Stages*...> stages_;
    Sink& into_;
    Sink& after_;
    ActsOn actsOn_;
};

constexpr auto kActsOnDots = eitherOf(DottedRestsStage::actsOn, DottedTiesStage::actsOn);
constexpr auto kActsOnAny = eitherOf(eitherOf(NoteNumbersStage::actsOn, kActsOnDots), VolumesStage::actsOn);

}  // namespace

// The passes in their order; the first two are one stage, since the note
// numbers' stage writes the track defaults. Where both dot stages are idle, a
// stretch with no dot and nothing that sets the default length goes from the
// note numbers straight to the volumes, so a song that has only note numbers
// and volumes to rewrite is not walked for dots; and where every stage is
// idle, a stretch that no stage acts on goes straight to the sink. The last
// bytes of a text also go past each single stage that has nothing for them.
struct Converter::Chain {
    Chain(Sink& sink, ConverterOptions options)
        : volumes(sink, options.trackSources),
          pastVolumes(VolumesStage::actsOn, volumes, sink, volumes),
          dottedTies(pastVolumes, options.trackSources),
          pastTies(DottedTiesStage::actsOn, dottedTies, pastVolumes, dottedTies),
          dottedRests(pastTies, options.trackSources),
          pastDots(kActsOnDots, dottedRests, pastVolumes, dottedRests, dottedTies),
          noteNumbers(pastDots, options.trackSources, {.writesTrackDefaults = true, .layout = options.song}),
          pastNumbers(NoteNumbersStage::actsOn, noteNumbers, pastDots, noteNumbers),
          pastAll(kActsOnAny, pastNumbers, sink, noteNumbers, dottedRests, dottedTies, volumes) {}

    // A bypass of one stage, for the last bytes of a text only.
    template <typename Stage>
    using LastBypass = Bypass<decltype(Stage::actsOn), true, Stage>;

    VolumesStage volumes;
    LastBypass<VolumesStage> pastVolumes;
    DottedTiesStage dottedTies;
    LastBypass<DottedTiesStage> pastTies;
    DottedRestsStage dottedRests;
    Bypass<decltype(kActsOnDots), false, DottedRestsStage, DottedTiesStage> pastDots;
    NoteNumbersStage noteNumbers;
    LastBypass<NoteNumbersStage> pastNumbers;
    Bypass<decltype(kActsOnAny), false, NoteNumbersStage, DottedRestsStage, DottedTiesStage, VolumesStage> pastAll;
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

void Converter::finish(std::string_view last) {
    if (last.empty()) return finish();
    if (!tracked_) return chain_->pastAll.writeLast({last});
    while (last.size() > InputSources::kBlock) {
        feed(last.substr(0, InputSources::kBlock));
        last.remove_prefix(InputSources::kBlock);
    }
    chain_->pastAll.writeLast({last, sources_.from(position_, last.size())});
    position_ += last.size();
}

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
