// A whole text converted word by word, with the whitespace between the words
// copied as it stands: "c,d\n  cde" becomes "c,L4O4V100d\n  cde".
#include <vector>

#include "passes.hpp"

namespace mmlconv {

TextConverter::TextConverter(Sink& sink, bool trackOrigins)
    : sink_(sink), words_(sink, trackOrigins), trackOrigins_(trackOrigins) {}

// A word may be split between calls: inWord_ carries over, so "c," and then "d" reach words_ as
// one word, finished only when whitespace or finish() ends it.
void TextConverter::feed(std::string_view bytes) {
    std::vector<Origin> origins;
    for (std::size_t from = 0; from < bytes.size();) {
        if (inWord_) {
            std::size_t end = findFirst(bytes, from, isWhitespace);
            words_.feed(bytes.substr(from, end - from));
            if (end == bytes.size()) return;
            words_.finish();
            inWord_ = false;
            from = end;
        } else {
            std::size_t end = findFirst(bytes, from, isWordByte);
            // Nothing to copy when the bytes open with a word, as in "c,d".
            if (end > from) {
                std::string_view space = bytes.substr(from, end - from);
                if (trackOrigins_) origins.assign(space.size(), Origin::kInput);
                sink_.write({space, trackOrigins_ ? origins.data() : nullptr});
            }
            if (end == bytes.size()) return;
            // No byte of the word is consumed here; the next round feeds it.
            inWord_ = true;
            from = end;
        }
    }
}

void TextConverter::finish() {
    // After trailing whitespace the last word is already finished, and must not be finished twice.
    if (inWord_) words_.finish();
    inWord_ = false;
}

std::string convertText(std::string_view text) {
    struct StringSink final : Sink {
        std::string out;
        void write(Chunk chunk) override { out.append(chunk.bytes); }
    } sink;
    // 100 input bytes reserve 125; longer output reallocates.
    sink.out.reserve(text.size() + text.size() / 4);
    TextConverter converter(sink);
    converter.feed(text);
    converter.finish();
    // A member of a local is not moved implicitly, so a plain return would copy.
    return std::move(sink.out);
}

}  // namespace mmlconv
