// The chain of stages, and the texts it converts.
#include "pipeline/converter.hpp"

#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "pipeline/pass_table.hpp"
#include "stage/byte_search.hpp"
#include "stage/run_stage.hpp"
#include "stage/stage.hpp"

namespace mmlconv {

const Source* InputSources::from(std::uint64_t position, std::size_t size) {
    if (block_.size() < size) block_.resize(size);
    // The sources of consecutive positions as words that step by one
    // position's word, which the compiler fills many at a time: one store a
    // byte rather than the fields set one by one.
    const auto word = [](Source source) {
        std::uint64_t bits;
        std::memcpy(&bits, &source, sizeof bits);
        return bits;
    };
    const std::uint64_t first = word(Source::at(position)), step = word(Source::at(1)) - word(Source::at(0));
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint64_t bits = first + i * step;
        std::memcpy(&block_[i], &bits, sizeof bits);
    }
    return block_.data();
}

namespace {

// The last bytes of a short text (a console word) and its end, handed
// straight to the first of a run of stages that has anything to do with
// them: a stage that holds no bytes and acts on none of them would pass them
// unchanged, so it only returns to its start, and the bytes go on to the
// next, past the bypass in front of it; where none of the stages has
// anything to do, they go to the sink after them. Which stages act on the
// bytes is one look-up a byte, in a table of one bit a stage.
template <typename... Stages>
class ShortLast {
public:
    // The longest last bytes taken this way: longer ones are walked for
    // stretches to hand past the stages.
    static constexpr std::size_t kMost = 32;

    ShortLast(Sink& sink, Stages&... stages) : stages_(&stages...), sink_(sink) {}

    void feedLast(Chunk chunk) { handTo<0>(chunk, actingOn(chunk.bytes)); }

private:
    static_assert(sizeof...(Stages) <= 8);
    static constexpr auto kActing = [] {
        std::array<unsigned char, 256> acting{};
        for (int c = 0; c < 256; ++c) {
            unsigned bit = 1, bits = 0;
            ((bits |= Stages::actsOn(static_cast<unsigned char>(c)) != 0 ? bit : 0, bit <<= 1), ...);
            acting[c] = static_cast<unsigned char>(bits);
        }
        return acting;
    }();

    // A stage's own narrower test of what passes it as it stands, where it
    // has one.
    template <typename Stage>
    static bool passesUnchanged(const Stage&, std::string_view last) {
        if constexpr (requires { Stage::passesUnchanged(last); }) {
            return Stage::passesUnchanged(last);
        } else {
            return false;
        }
    }

    // The stages that act on any of `bytes`, as bits, four bytes a step: a
    // step may look at bytes already looked at, which changes nothing, so
    // the last one ends at the end and three bytes or fewer are looked at
    // first, middle and last. (Once the first stage acts, the rest of the
    // bytes cannot change where they go.)
    static unsigned actingOn(std::string_view bytes) {
        const auto bits = [&](std::size_t i) { return kActing[static_cast<unsigned char>(bytes[i])]; };
        const std::size_t size = bytes.size();
        if (size < 4) return size == 0 ? 0 : bits(0) | bits(size / 2) | bits(size - 1);
        unsigned acting = 0;
        for (std::size_t i = 0;; i += 4) {
            if (i + 4 > size) i = size - 4;
            acting |= bits(i) | bits(i + 1) | bits(i + 2) | bits(i + 3);
            if ((acting & 1) != 0 || i + 4 == size) return acting;
        }
    }

    template <std::size_t k>
    void handTo(Chunk chunk, unsigned acting) {
        if constexpr (k == sizeof...(Stages)) {
            sink_.feedLast(chunk);
        } else {
            auto* stage = std::get<k>(stages_);
            if (!stage->idle() || ((acting & (1u << k)) != 0 && !passesUnchanged(*stage, chunk.bytes)))
                return stage->feedLast(chunk);
            stage->restart();
            handTo<k + 1>(chunk, acting);
        }
    }

    std::tuple<Stages*...> stages_;
    Sink& sink_;
};

// Hands a stretch past a run of stages, where every one of them is idle and
// none acts on any of its bytes (see the shortcut in stage/stage.hpp): one
// scan of the stretch instead of one walk in each stage. Everything else goes
// into `into`, the first of them or what stands before it. A bypass kept for
// the last bytes of a text only (`kLastOnly`) saves a short text, a console
// word, the walks of the stages it has nothing for; on a long text, which
// acts on every stage, it would only scan a stretch once more. Short last
// bytes go to `last`, over the stages from the first of the run to the end
// of the chain.
template <typename ActsOn, bool kLastOnly, typename Last, typename... Stages>
class Bypass final : public Sink {
public:
    Bypass(ActsOn actsOn, Sink& into, Sink& after, Last last, Stages&... stages)
        : stages_(&stages...), into_(into), after_(after), last_(last), actsOn_(actsOn) {}

    void feed(Chunk chunk) override {
        if (!kLastOnly && idle()) {
            const std::size_t stretch = firstActedOn(chunk.bytes);
            if (stretch > 0) {
                skip(chunk.slice(0, stretch));
                if (stretch == chunk.bytes.size()) return;
                chunk = chunk.slice(stretch);
            }
        }
        into_.feed(chunk);
    }
    void finish() override { into_.finish(); }
    // A text whose last stretch no stage acts on goes past them all with
    // its end: the stages, idle, only return to their start.
    void feedLast(Chunk chunk) override {
        if (chunk.bytes.empty()) return finish();
        if (chunk.bytes.size() <= Last::kMost) return last_.feedLast(chunk);
        feedLongLast(chunk);
    }

private:
    // (Out of line, so that a short text's way through stays short.)
    [[gnu::noinline]] void feedLongLast(Chunk chunk) {
        if (idle()) {
            const std::size_t stretch = firstActedOn(chunk.bytes);
            if (stretch == chunk.bytes.size()) {
                std::apply([](auto*... stage) { (stage->restart(), ...); }, stages_);
                return after_.feedLast(chunk);
            }
            if (stretch > 0) {
                skip(chunk.slice(0, stretch));
                chunk = chunk.slice(stretch);
            }
        }
        into_.feedLast(chunk);
    }

    // Whether a stage acts on a byte, by the byte: a short stretch (a
    // console word) is looked up a byte at a time, where the block search
    // would test each byte for every set.
    static constexpr auto kActsOn = [] {
        std::array<bool, 256> acts{};
        for (int c = 0; c < 256; ++c) acts[c] = ((Stages::actsOn(static_cast<unsigned char>(c)) != 0) || ...);
        return acts;
    }();
    std::size_t firstActedOn(std::string_view bytes) const {
        if (bytes.size() >= sizeof(ByteBlock)) return findFirst(bytes, 0, actsOn_);
        std::size_t i = 0;
        while (i < bytes.size() && !kActsOn[static_cast<unsigned char>(bytes[i])]) ++i;
        return i;
    }
    bool idle() const {
        return std::apply([](const auto*... stage) { return (stage->idle() && ...); }, stages_);
    }
    void skip(Chunk past) {
        std::apply([&](auto*... stage) { (stage->skip(past.bytes), ...); }, stages_);
        after_.feed(past);
    }

    std::tuple<Stages*...> stages_;
    Sink& into_;
    Sink& after_;
    Last last_;
    ActsOn actsOn_;
};

// The rows of the table whose passes have a stage of their own in the
// chain: all but the fused ones, which the next row's stage writes.
constexpr bool hasStage(std::size_t i) { return i == kPassCount || !kPasses[i].fused; }
// The rows from row `from` on that have a stage, and how many.
constexpr auto builtRowsFrom(std::size_t from) {
    std::array<std::size_t, kPassCount> rows{};
    std::size_t count = 0;
    for (std::size_t i = from; i < kPassCount; ++i) {
        if (hasStage(i)) rows[count++] = i;
    }
    return std::pair{rows, count};
}
constexpr auto kBuiltRows = builtRowsFrom(0);
constexpr std::size_t kBuiltCount = kBuiltRows.second;

// The row after the last of the group that row `i` starts, or `i` where it
// starts none.
constexpr std::size_t groupEnd(std::size_t i) {
    const int group = kPasses[i].group;
    if (group == 0 || (i > 0 && kPasses[i - 1].group == group)) return i;
    std::size_t end = i;
    while (end < kPassCount && kPasses[end].group == group) ++end;
    return end;
}

constexpr bool groupsHaveStages() {
    for (std::size_t i = 0; i < kPassCount; ++i) {
        if (kPasses[i].group != 0 && !hasStage(i)) return false;
    }
    return true;
}
static_assert(groupsHaveStages(), "every pass in a bypass's group has a stage of its own");

// What takes the short last bytes of a text in front of row `from`'s stage:
// the stages from there to the end of the chain.
template <std::size_t from, std::size_t... k>
auto shortLastOf(std::index_sequence<k...>) -> ShortLast<PassStage<builtRowsFrom(from).first[k]>...>;
template <std::size_t from>
using ShortLastFrom = decltype(shortLastOf<from>(std::make_index_sequence<builtRowsFrom(from).second>{}));

// A bypass in front of the stages of rows from + k.
template <bool kLastOnly, std::size_t from, std::size_t... k>
auto bypassOf(std::index_sequence<k...>) -> Bypass<decltype(eitherOf(PassStage<from + k>::actsOn...)), kLastOnly,
                                                   ShortLastFrom<from>, PassStage<from + k>...>;
// A bypass in front of every stage.
template <std::size_t... k>
auto bypassOfAll(std::index_sequence<k...>) -> Bypass<decltype(eitherOf(PassStage<kBuiltRows.first[k]>::actsOn...)),
                                                      false, ShortLastFrom<0>, PassStage<kBuiltRows.first[k]>...>;

// The stages of rows `i` and after, built back to front: each writes to what
// stands in front of the next, built before it. A fused row has no stage:
// the next row's stage writes it. In front of a row's stage stands a bypass:
// the group's, where the row starts a group, over every stage of the group;
// otherwise its own, for the last bytes of a text only.
template <std::size_t i, bool kBuilt = hasStage(i)>
struct Links;

// The links of row `k`, found from those of an earlier row.
template <std::size_t k, std::size_t i, bool kBuilt>
auto& linksAt(Links<i, kBuilt>& links) {
    if constexpr (k == i) {
        return links;
    } else {
        return linksAt<k>(links.rest);
    }
}

// The ShortLast from row `from` on, made from the links of that row or an
// earlier one.
template <std::size_t from, typename Chained, std::size_t... k>
ShortLastFrom<from> shortLastFrom(Chained& links, std::index_sequence<k...>) {
    return ShortLastFrom<from>(linksAt<kPassCount>(links).head(),
                               linksAt<builtRowsFrom(from).first[k]>(links).stage...);
}
template <std::size_t from, typename Chained>
ShortLastFrom<from> shortLastFrom(Chained& links) {
    return shortLastFrom<from>(links, std::make_index_sequence<builtRowsFrom(from).second>{});
}

template <>
struct Links<kPassCount, true> {
    Links(Sink& sink, const ConverterOptions&) : sink(sink) {}
    Sink& head() { return sink; }
    Sink& sink;
};

template <std::size_t i>
struct Links<i, false> {
    Links(Sink& sink, const ConverterOptions& options) : rest(sink, options) {}
    Sink& head() { return rest.head(); }
    Links<i + 1> rest;
};

template <std::size_t i>
struct Links<i, true> {
    static constexpr bool kStartsGroup = groupEnd(i) > i;
    static constexpr std::size_t kBypassEnd = kStartsGroup ? groupEnd(i) : i + 1;
    using Front = decltype(bypassOf<!kStartsGroup, i>(std::make_index_sequence<kBypassEnd - i>{}));

    Links(Sink& sink, const ConverterOptions& options)
        : rest(sink, options),
          stage(rest.head(), options.trackSources,
                {.writesPrevious = i > 0 && kPassAt<i - 1>.fused, .layout = options.song}),
          front(makeFront(std::make_index_sequence<kBypassEnd - i>{})) {}

    Sink& head() { return front; }
    template <std::size_t... k>
    Front makeFront(std::index_sequence<k...>) {
        return Front(eitherOf(PassStage<i + k>::actsOn...), stage, linksAt<kBypassEnd>(*this).head(),
                     shortLastFrom<i>(*this), linksAt<i + k>(*this).stage...);
    }

    Links<i + 1> rest;
    PassStage<i> stage;
    Front front;
};

}  // namespace

// The passes in the order of their table, each as its stage but a fused one
// (the note numbers' stage writes the track defaults). Where both dot stages
// are idle, a stretch with no dot and nothing that sets the default length
// goes from the note numbers straight to the volumes, so a song that has only
// note numbers and volumes to rewrite is not walked for dots; and where every
// stage is idle, a stretch that no stage acts on goes straight to the sink.
// The last bytes of a text, where they are short (a console word), go
// straight to the first stage that has anything to do with them.
struct Converter::Chain {
    using AllBypass = decltype(bypassOfAll(std::make_index_sequence<kBuiltCount>{}));

    Chain(Sink& sink, ConverterOptions options)
        : links(sink, options), pastAll(makeBypass(sink, std::make_index_sequence<kBuiltCount>{})) {}

    template <std::size_t... k>
    AllBypass makeBypass(Sink& sink, std::index_sequence<k...>) {
        return AllBypass(eitherOf(PassStage<kBuiltRows.first[k]>::actsOn...), links.head(), sink,
                         shortLastFrom<0>(links), linksAt<kBuiltRows.first[k]>(links).stage...);
    }

    Links<0> links;
    AllBypass pastAll;
};

Converter::Converter(Sink& sink, ConverterOptions options)
    : chain_(std::make_unique<Chain>(sink, options)), tracked_(options.trackSources) {}
Converter::~Converter() = default;

void Converter::feed(std::string_view bytes) {
    if (!tracked_) {
        if (!bytes.empty()) chain_->pastAll.feed({bytes});
        return;
    }
    for (std::size_t from = 0; from < bytes.size(); from += InputSources::kBlock) {
        const std::string_view piece = bytes.substr(from, InputSources::kBlock);
        chain_->pastAll.feed({piece, sources_.from(position_, piece.size())});
        position_ += piece.size();
    }
}

void Converter::finish() { chain_->pastAll.finish(); }

void Converter::feedLast(std::string_view last) {
    if (last.empty()) return finish();
    if (!tracked_) return chain_->pastAll.feedLast({last});
    feedLastTracked(last);
}

void Converter::feedLastTracked(std::string_view last) {
    while (last.size() > InputSources::kBlock) {
        feed(last.substr(0, InputSources::kBlock));
        last.remove_prefix(InputSources::kBlock);
    }
    chain_->pastAll.feedLast({last, sources_.from(position_, last.size())});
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
    constexpr auto startsRewrite = []<std::size_t... i>(std::index_sequence<i...>) {
        return eitherOf(PassStage<i>::rewritesStartAt...);
    }
    (std::make_index_sequence<kPassCount>{});
    return findFirst(text, 0, startsRewrite) == text.size();
}

// ---------------------------------------------------------------------------

TextConverter::TextConverter(Sink& sink, TextUnit unit, bool trackSources)
    : sink_(sink),
      splitter_(unit),
      converter_(sink, {.trackSources = trackSources, .song = unit != TextUnit::kWord}),
      tracked_(trackSources) {}

void TextConverter::between(std::string_view bytes) {
    // Between songs, what lies there is outside every song; between lines
    // or words it is layout.
    const bool outside = splitter_.unit() == TextUnit::kSong;
    for (std::size_t from = 0; from < bytes.size(); from += InputSources::kBlock) {
        const std::string_view piece = bytes.substr(from, InputSources::kBlock);
        const Chunk chunk{piece, tracked_ ? sources_.from(position_, piece.size()) : nullptr};
        if (outside) {
            sink_.outside(chunk);
        } else {
            sink_.feed(chunk);
        }
        position_ += piece.size();
        converter_.advance(piece.size());
    }
}

void TextConverter::feedUnit(std::string_view bytes) {
    converter_.feed(bytes);
    position_ += bytes.size();
}

void TextConverter::finishUnit(std::string_view last) {
    converter_.feedLast(last);
    position_ += last.size();
}

void TextConverter::feed(std::string_view bytes) { splitter_.feed(bytes, *this); }

void TextConverter::finish() { splitter_.finish(*this); }

std::string convertText(std::string_view text, TextUnit unit) {
    StringSink sink;
    sink.text.reserve(text.size() + text.size() / 4);
    TextConverter converter(sink, unit);
    converter.feed(text);
    converter.finish();
    return std::move(sink.text);
}

}  // namespace mmlconv
