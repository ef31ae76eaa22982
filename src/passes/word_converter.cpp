// The engine: the passes chained as streaming stages, in the order of
// kPasses. (Interim version: gathers the word and runs the string passes.)
#include <vector>

#include "passes.hpp"

namespace mmlconv {

struct WordConverter::Chain {
    Sink& sink;
    bool trackOrigins;
    std::string word;
};

WordConverter::WordConverter(Sink& sink, bool trackOrigins) : chain_(new Chain{sink, trackOrigins, {}}) {}
WordConverter::~WordConverter() = default;

void WordConverter::feed(std::string_view bytes) { chain_->word.append(bytes); }

void WordConverter::finish() {
    std::string out = convert(std::move(chain_->word));
    chain_->word.clear();
    std::vector<Origin> origins(chain_->trackOrigins ? out.size() : 0, Origin::kInput);
    chain_->sink.write({out, chain_->trackOrigins ? origins.data() : nullptr});
    chain_->sink.endWord();
}

std::string convert(std::string text) {
    unsigned present = rewriteBytesIn(text);
    for (const PassEntry& entry : kPasses) {
        if ((present & entry.startsAt) == 0) continue;
        text = entry.pass(std::move(text));
        present |= entry.writes;
    }
    return text;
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
