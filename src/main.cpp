// The console front end: prompt, read one word, convert it, print it framed
// by blank lines, and again, until standard input ends.
//
// Standard input is read in large blocks and standard output is written in
// large blocks. The output is flushed just before every read that may wait,
// so the prompt is on the console whenever the program waits for the user,
// while piped input is converted with a handful of writes however many words
// it holds.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "passes/passes.hpp"

namespace {

constexpr std::string_view kPrompt = "Please input the MML you wish to convert.\n";
constexpr std::string_view kFrame = "\n\n";
constexpr std::size_t kBlockSize = 256 * 1024;

[[noreturn]] void fail(std::string_view what, int error) {
    std::string message = "mmlconv: ";
    message += what;
    if (error != 0) {
        message += ": ";
        message += std::strerror(error);
    }
    message += '\n';
    // Best effort: there is nothing left to do if the error stream fails too.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
    std::_Exit(EXIT_FAILURE);
}

void writeAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write output", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

class Output {
public:
    void put(std::string_view bytes) {
        if (pending_.size() + bytes.size() > kBlockSize) {
            flush();
            if (bytes.size() >= kBlockSize) return writeAll(bytes);
        }
        pending_.append(bytes);
    }

    void flush() {
        writeAll(pending_);
        pending_.clear();
    }

private:
    std::string pending_;
};

bool isWhitespace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

class Input {
public:
    explicit Input(Output& output) : output_(output), block_(kBlockSize, '\0') {}

    // Reads the next whitespace-delimited word into `word`, leaving whatever
    // follows it in the input. Returns false once the input ends before a
    // word begins.
    bool readWord(std::string& word) {
        do {
            while (next_ < end_ && isWhitespace(static_cast<unsigned char>(block_[next_]))) ++next_;
        } while (next_ == end_ && refill());
        if (next_ == end_) return false;

        for (;;) {
            std::size_t stop = next_;
            while (stop < end_ && !isWhitespace(static_cast<unsigned char>(block_[stop]))) ++stop;
            word.append(block_, next_, stop - next_);
            next_ = stop;
            if (next_ < end_ || !refill()) return true;
        }
    }

private:
    // Reads the next block. Everything written so far goes out first: the
    // read may wait for the user, who must see the prompt by then.
    bool refill() {
        output_.flush();
        for (;;) {
            ssize_t got = ::read(STDIN_FILENO, block_.data(), block_.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                fail("cannot read input", errno);
            }
            next_ = 0;
            end_ = static_cast<std::size_t>(got);
            return got > 0;
        }
    }

    Output& output_;
    std::string block_;
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

}  // namespace

int main() {
    // A closed pipe on standard output is reported as a write error.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Output output;
        Input input(output);
        for (;;) {
            output.put(kPrompt);
            std::string text;
            if (!input.readWord(text)) break;
            text = mmlconv::convert(std::move(text));
            output.put(kFrame);
            output.put(text);
            output.put(kFrame);
        }
        output.flush();
    } catch (const std::bad_alloc&) {
        fail("out of memory", 0);
    }
    return EXIT_SUCCESS;
}
