// The console front end: prompt, read one word, convert it, print it framed
// by blank lines, and again, until standard input ends.
//
// A word is never gathered: its bytes go into the converter as they are
// read, and the conversion comes out as it is decided, so a word of any size
// takes the same small memory. Output is written in large blocks, flushed
// just before every read (which may wait for the user, who must see the
// prompt by then) and whenever a block is full.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "io/console/console_io.hpp"
#include "io/shared/block_sizes.hpp"
#include "pipeline/converter.hpp"
#include "pipeline/text_units.hpp"

namespace {

constexpr std::string_view kPrompt = "Please input the MML you wish to convert.\n";
constexpr std::string_view kFrame = "\n\n";
// The frame after a word and the prompt for the next, in one piece.
constexpr std::string_view kFrameThenPrompt = "\n\nPlease input the MML you wish to convert.\n";
static_assert(kFrameThenPrompt.substr(0, 2) == kFrame && kFrameThenPrompt.substr(2) == kPrompt);
using mmlconv::io::kWriteBlock;

class Output final : public mmlconv::Sink {
public:
    explicit Output(mmlconv::io::Writer& writer) : writer_(writer), pending_(new char[kWriteBlock]) {}

    void put(std::string_view bytes) {
        if (size_ + bytes.size() > kWriteBlock) return putPastFull(bytes);
        append(bytes);
    }
    void feed(mmlconv::Chunk chunk) override { put(chunk.bytes); }
    void feedLast(mmlconv::Chunk chunk) override { put(chunk.bytes); }

    void flush() {
        writer_.write({pending_.get(), size_});
        size_ = 0;
    }

private:
    void append(std::string_view bytes) {
        // A word's conversion is mostly a few bytes.
        if (bytes.size() <= 32) {
            mmlconv::copyShort(pending_.get() + size_, bytes.data(), bytes.size());
        } else {
            std::memcpy(pending_.get() + size_, bytes.data(), bytes.size());
        }
        size_ += bytes.size();
    }
    // (Out of line: the usual put is only a copy.)
    [[gnu::noinline]] void putPastFull(std::string_view bytes) {
        flush();
        if (bytes.size() >= kWriteBlock) return writer_.write(bytes);
        append(bytes);
    }

    mmlconv::io::Writer& writer_;
    std::unique_ptr<char[]> pending_;
    std::size_t size_ = 0;
};

// The dialogue around the words of the input, as the splitter cuts them:
// each word framed by blank lines and followed by the prompt for the next,
// its bytes converted as they come; the layout between words is not echoed.
class Dialogue {
public:
    Dialogue(Output& output, mmlconv::Converter& converter) : output_(output), converter_(converter) {}

    void between(std::string_view) {}
    void startUnit() { output_.put(kFrame); }
    void feedUnit(std::string_view bytes) { converter_.feed(bytes); }
    void finishUnit(std::string_view last) {
        converter_.feedLast(last);
        output_.put(kFrameThenPrompt);
    }

private:
    Output& output_;
    mmlconv::Converter& converter_;
};

}  // namespace

int main() {
    try {
        Output output(mmlconv::io::standardOutput());
        try {
            mmlconv::io::Reader& input = mmlconv::io::standardInput();
            mmlconv::Converter converter(output);
            Dialogue dialogue(output, converter);
            mmlconv::UnitSplitter words(mmlconv::TextUnit::kWord);
            output.put(kPrompt);
            // Everything so far goes out before a read, which may wait for
            // the user, who must see the prompt by then.
            for (;;) {
                output.flush();
                const std::string_view block = input.read();
                if (block.empty()) break;
                words.feed(block, dialogue);
            }
            words.finish(dialogue);
            output.flush();
        } catch (const mmlconv::io::IoError&) {
            // What was converted before a read failed still goes out.
            output.flush();
            throw;
        }
    } catch (const mmlconv::io::IoError& error) {
        mmlconv::io::reportFailure(error.what());
        return EXIT_FAILURE;
    } catch (const std::bad_alloc&) {
        mmlconv::io::reportFailure("out of memory");
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
