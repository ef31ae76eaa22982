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
#include "stage/byte_search.hpp"
#include "stage/layout.hpp"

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
        if (size_ + bytes.size() > kWriteBlock) {
            flush();
            if (bytes.size() >= kWriteBlock) return writer_.write(bytes);
        }
        std::memcpy(pending_.get() + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void write(mmlconv::Chunk chunk) override { put(chunk.bytes); }
    void writeLast(mmlconv::Chunk chunk) override { put(chunk.bytes); }

    void flush() {
        writer_.write({pending_.get(), size_});
        size_ = 0;
    }

private:
    mmlconv::io::Writer& writer_;
    std::unique_ptr<char[]> pending_;
    std::size_t size_ = 0;
};

// Standard input as a stream of bytes, block after block.
class Input {
public:
    Input(mmlconv::io::Reader& reader, Output& output) : reader_(reader), output_(output) {}

    // Skips whitespace up to the next word; false once the input ends first.
    bool startWord() {
        // Words are mostly a byte of layout apart.
        if (next_ + 1 < block_.size() && !mmlconv::isLayout(static_cast<unsigned char>(block_[next_ + 1])) &&
            mmlconv::isLayout(static_cast<unsigned char>(block_[next_]))) {
            ++next_;
            return true;
        }
        for (;;) {
            next_ = mmlconv::findFirst(block_, next_, mmlconv::isNotLayout);
            if (next_ < block_.size()) return true;
            if (!refill()) return false;
        }
    }

    // Converts the word that starts here, up to the whitespace (or the end
    // of input) that ends it; a word that ends in the block it starts in,
    // the usual case, goes to the converter with its end in one call.
    void convertWord(mmlconv::Converter& converter) {
        for (;;) {
            const std::size_t stop = mmlconv::findFirst(block_, next_, mmlconv::isLayout);
            const std::string_view piece = block_.substr(next_, stop - next_);
            next_ = stop;
            if (stop < block_.size()) return converter.finish(piece);
            converter.feed(piece);
            if (!refill()) return converter.finish();
        }
    }

private:
    bool refill() {
        output_.flush();
        block_ = reader_.read();
        next_ = 0;
        return !block_.empty();
    }

    mmlconv::io::Reader& reader_;
    Output& output_;
    std::string_view block_;
    std::size_t next_ = 0;
};

}  // namespace

int main() {
    try {
        Output output(mmlconv::io::standardOutput());
        try {
            Input input(mmlconv::io::standardInput(), output);
            mmlconv::Converter converter(output);
            output.put(kPrompt);
            while (input.startWord()) {
                output.put(kFrame);
                input.convertWord(converter);
                output.put(kFrameThenPrompt);
            }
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
