// The engine: the five passes chained as streaming stages, in the order of
// kPasses (the first two in one stage: the note numbers' stage writes the
// track defaults). A word's bytes go into the first stage as they come and its
// conversion comes out of the last as soon as it is decided; no stage holds
// more than a few bytes of it.
#include "stages.hpp"

namespace mmlconv {

namespace {
// The bytes the dotted rests and dotted ties act on: dots, and what sets the
// default length (commas, length letters).
constexpr auto isDotOrLengthByte = [](auto c) { return (c == '.') | ((c | 0x20) == 'l') | (c == ','); };
}  // namespace

// The note numbers' output on its way to the dotted rests. Where both dot
// stages are idle, a stretch with no dot and nothing that sets the length
// would pass both unchanged: it goes straight to the volumes, in one scan
// instead of two stages' worth, and they are told of it. So a song that
// has only note numbers and volumes to rewrite is not scanned for dots.
class DotStagesBypass final : public Sink {
public:
    DotStagesBypass(DotRestStage& dottedRests, DotSlurStage& dottedTies, Sink& volumes)
        : dottedRests_(dottedRests), dottedTies_(dottedTies), volumes_(volumes) {}

    void write(Chunk chunk) override {
        if (dottedRests_.idle() && dottedTies_.idle()) {
            const std::size_t stretch = findFirst(chunk.bytes, 0, isDotOrLengthByte);
            if (stretch > 0) {
                const std::string_view bytes = chunk.bytes.substr(0, stretch);
                dottedRests_.skip(bytes);
                dottedTies_.skip(bytes);
                volumes_.write({bytes, chunk.origins, chunk.writable});
            }
            if (stretch == chunk.bytes.size()) return;
            chunk = {chunk.bytes.substr(stretch), chunk.origins == nullptr ? nullptr : chunk.origins + stretch,
                     chunk.writable == nullptr ? nullptr : chunk.writable + stretch};
        }
        dottedRests_.write(chunk);
    }
    void endWord() override { dottedRests_.endWord(); }

private:
    DotRestStage& dottedRests_;
    DotSlurStage& dottedTies_;
    Sink& volumes_;
};

struct WordConverter::Chain {
    Chain(Sink& sink, bool track)
        : direct(sink, track),
          volumes(sink, track),
          dottedTies(volumes, track),
          dottedRests(dottedTies, track),
          bypass(dottedRests, dottedTies, volumes),
          noteNumbers(bypass, track, true) {}

    bool idle() const;
    void skip(std::string_view bytes);
    void skipTrackDefaults(std::size_t stretch);

    // What goes past the stages, straight to the sink.
    StageOutput direct;
    VolumeStage volumes;
    DotSlurStage dottedTies;
    DotRestStage dottedRests;
    DotStagesBypass bypass;
    // The first two passes: the note numbers' stage writes the track defaults.
    NoteStage noteNumbers;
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
    return noteNumbers.idle() && dottedRests.idle() && dottedTies.idle() && volumes.idle();
}

void WordConverter::Chain::skip(std::string_view bytes) {
    noteNumbers.skip(bytes);
    dottedRests.skip(bytes);
    dottedTies.skip(bytes);
}

void WordConverter::Chain::skipTrackDefaults(std::size_t stretch) {
    noteNumbers.skipTrackDefaults(stretch);
    dottedRests.skipTrackDefaults(stretch);
    dottedTies.skipTrackDefaults(stretch);
}

void WordConverter::feed(std::string_view bytes) {
    // A stretch that no stage acts on, met while every stage is idle, would
    // pass each of them unchanged: it goes straight to the end of the chain,
    // in one scan instead of one per stage. So does a comma there: the track
    // defaults written after it leave every stage idle again, each in a state
    // it is told of, and they pass the others unchanged (their V100 too,
    // unless the volumes' stage two has ended and stage one has not).
    if (bytes.empty()) return;
    Chain& chain = *chain_;
    std::size_t from = 0, i = 0;
    if (chain.idle()) {
        StageOutput& out = chain.direct;
        out.begin({bytes});
        ByteScanner scanner(bytes, isStageByte);
        for (i = scanner.next(0); i < bytes.size() && bytes[i] == ',' && chain.volumes.keepsTrackDefaults();
             i = scanner.next(from)) {
            chain.skipTrackDefaults(i - from);
            out.passThenWritePadded(from, i + 1, kPaddedDefaults.data(), kTrackDefaults.size(), Origin::kTrackDefaults);
            from = i + 1;
        }
        chain.skip(bytes.substr(from, i - from));
        out.pass(from, i);
        out.end();
        if (i == bytes.size()) return;
    }
    chain.noteNumbers.write({bytes.substr(i)});
}

void WordConverter::finish() { chain_->noteNumbers.endWord(); }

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
