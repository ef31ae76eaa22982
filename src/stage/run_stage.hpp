// One stage over a whole text, for the passes' string functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "stage/chunk.hpp"

namespace mmlconv {

// A Sink that gathers everything into a string.
struct StringSink final : Sink {
    std::string text;
    void feed(Chunk chunk) override { text.append(chunk.bytes); }
};

// Runs a stage, built with `options`, over `text` as one text.
template <typename Stage, typename... Options>
std::string runStage(std::string_view text, Options... options) {
    StringSink sink;
    sink.text.reserve(text.size() + text.size() / 4);
    Stage stage(sink, false, options...);
    stage.feed({text});
    stage.finish();
    return std::move(sink.text);
}

}  // namespace mmlconv
