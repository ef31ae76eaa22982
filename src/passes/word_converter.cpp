// The engine: the five passes chained as streaming stages, in the order of
// kPasses, with the volume pass as its two stages. A word's bytes go into
// the first stage as they come and its conversion comes out of the last as
// soon as it is decided; no stage holds more than a few bytes of it.
#include <vector>

#include "stages.hpp"

namespace mmlconv {

namespace {

// The end of the chain. Where origins are tracked, a letter whose case alone
// stage one of the volumes changed, and which stage two (stopped before it)
// left in lower case, is a change the volume pass made.
class OriginSettler final : public Sink {
public:
    OriginSettler(Sink& sink, bool trackOrigins) : sink_(sink), trackOrigins_(trackOrigins) {}

    void write(Chunk chunk) override {
        if (!trackOrigins_ || chunk.origins == nullptr) return sink_.write(chunk);
        const std::size_t size = chunk.bytes.size();
        std::size_t first = 0;
        while (first < size && (static_cast<std::uint8_t>(chunk.origins[first]) & VolumeStage::kCaseOnly) == 0) ++first;
        if (first == size) return sink_.write(chunk);
        settled_.assign(chunk.origins, chunk.origins + size);
        for (std::size_t i = first; i < size; ++i) {
            if ((static_cast<std::uint8_t>(settled_[i]) & VolumeStage::kCaseOnly) != 0) settled_[i] = Origin::kVolumes;
        }
        sink_.write({chunk.bytes, settled_.data()});
    }
    void endWord() override { sink_.endWord(); }

private:
    Sink& sink_;
    bool trackOrigins_;
    std::vector<Origin> settled_;
};

}  // namespace

struct WordConverter::Chain {
    Chain(Sink& sink, bool track)
        : settler(sink, track),
          volumesTwo(settler, track, true),
          volumesOne(volumesTwo, track, false),
          dottedTies(volumesOne, track),
          dottedRests(dottedTies, track),
          noteNumbers(dottedRests, track),
          trackDefaults(noteNumbers, track) {}

    bool idle() const;
    void skip(std::string_view bytes);

    OriginSettler settler;
    VolumeStage volumesTwo;
    VolumeStage volumesOne;
    DotSlurStage dottedTies;
    DotRestStage dottedRests;
    NoteStage noteNumbers;
    AppendDefaultStage trackDefaults;
};

WordConverter::WordConverter(Sink& sink, bool trackOrigins) : chain_(std::make_unique<Chain>(sink, trackOrigins)) {}
WordConverter::~WordConverter() = default;

namespace {
// Every byte any stage acts on: commas, note-number and octave letters,
// octave steps, dots, length letters and volume letters. (A tie acts only
// after a dot.) Letters are compared with the case bit set.
constexpr auto isStageByte = [](auto c) {
    auto folded = c | 0x20;
    return (folded == 'n') | (folded == 'o') | (folded == 'l') | (folded == 'v') | (c == ',') | (c == '.') |
           (c == '>') | (c == '<');
};
}  // namespace

bool WordConverter::Chain::idle() const {
    return trackDefaults.idle() && noteNumbers.idle() && dottedRests.idle() && dottedTies.idle() && volumesOne.idle() &&
           volumesTwo.idle();
}

void WordConverter::Chain::skip(std::string_view bytes) {
    noteNumbers.skip(bytes);
    dottedRests.skip(bytes);
    dottedTies.skip(bytes);
}

void WordConverter::feed(std::string_view bytes) {
    // A stretch that no stage acts on, met while every stage is idle, would
    // pass each of them unchanged: it goes straight to the end of the chain,
    // in one scan instead of one per stage.
    if (bytes.empty()) return;
    if (chain_->idle()) {
        std::size_t stop = findFirst(bytes, 0, isStageByte);
        if (stop > 0) {
            std::string_view plain = bytes.substr(0, stop);
            chain_->skip(plain);
            chain_->settler.write({plain});
            bytes.remove_prefix(stop);
        }
        if (bytes.empty()) return;
    }
    chain_->trackDefaults.write({bytes});
}

void WordConverter::finish() { chain_->trackDefaults.endWord(); }

std::string convert(std::string text) {
    StringSink sink;
    sink.text.reserve(text.size() + text.size() / 4);
    WordConverter converter(sink);
    converter.feed(text);
    converter.finish();
    return std::move(sink.text);
}

std::array<std::string, kPassCount> convertSteps(std::string word) {
    std::array<std::string, kPassCount> steps;
    for (std::size_t i = 0; i < kPassCount; ++i) {
        word = kPasses[i].pass(std::move(word));
        steps[i] = word;
    }
    return steps;
}

}  // namespace mmlconv
