// The engine: the passes chained as streaming stages, and the texts a
// front end hands it (a console word, a song, each line of a file).
//
// A text's bytes go into the first stage as they come and its conversion
// comes out of the last as soon as it is decided; no stage holds more than a
// few bytes of it, so a text of any size converts in the same small memory,
// in time linear in its length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/text_units.hpp"
#include "stage/chunk.hpp"

namespace mmlconv {

// The sources of bytes that come from the input as they stand, at
// consecutive positions, for a chunk that enters the engine.
class InputSources {
public:
    // The largest chunk one call covers.
    static constexpr std::size_t kBlock = 64 * 1024;

    // The sources of `size` (at most kBlock) bytes from `position` on.
    const Source* from(std::uint64_t position, std::size_t size);

private:
    std::vector<Source> block_;
};

struct ConverterOptions {
    // Every chunk written carries the source of each of its bytes.
    bool trackSources = false;
    // The text is a song, which may hold layout (see stage/stage.hpp);
    // otherwise it is one word, as the console reads it, and every byte is
    // data.
    bool song = false;
};

// Converts one text at a time, fed in chunks of any size, and writes the
// conversion to `sink` as soon as it is decided. `finish` ends the text; the
// converter is then ready for the next one.
class Converter {
public:
    explicit Converter(Sink& sink, ConverterOptions options = {});
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    void feed(std::string_view bytes);
    void finish();
    // The text's last bytes and its end at once: `feed(last)` then `finish()`,
    // in one call through each stage.
    void feedLast(std::string_view last);
    // Says that `size` bytes of the input go past the converter (the layout
    // between words), so that the positions of sources stay those of the
    // whole input.
    void advance(std::uint64_t size) { position_ += size; }

private:
    // (Out of line: a console word takes the other way.)
    [[gnu::noinline]] void feedLastTracked(std::string_view last);

    struct Chain;
    std::unique_ptr<Chain> chain_;
    bool tracked_;
    std::uint64_t position_ = 0;
    InputSources sources_;
};

// Converts a whole text, keeping its layout byte for byte: fed in chunks of
// any size; `finish` ends the text (a last line without a line end
// included). Every song, line or word ends with a `finish` of the sink.
class TextConverter {
public:
    TextConverter(Sink& sink, TextUnit unit, bool trackSources = false);

    void feed(std::string_view bytes);
    void finish();
    // Whether the text is converted as its MML@…; songs, each on its own;
    // known before any byte of a song is converted.
    bool holdsSongs() const { return splitter_.holdsSongs(); }

private:
    friend class UnitSplitter;
    // The units of the text: each goes through the converter, and what lies
    // between them past it, as it stands (outside every MML@ song, to the
    // sink's `outside`).
    void between(std::string_view bytes);
    void startUnit() {}
    void feedUnit(std::string_view bytes);
    void finishUnit(std::string_view last);

    Sink& sink_;
    UnitSplitter splitter_;
    Converter converter_;
    bool tracked_;
    std::uint64_t position_ = 0;
    InputSources sources_;
};

// A whole text converted at once, layout kept.
std::string convertText(std::string_view text, TextUnit unit = TextUnit::kSong);

// One word through every pass, in order, as the console converts it.
std::string convert(std::string text);

// Whether every pass leaves `text` as it is because it holds no byte that a
// rewrite of any pass starts at (each pass stage's rewritesStartAt).
bool convertsToItself(std::string_view text);

}  // namespace mmlconv
