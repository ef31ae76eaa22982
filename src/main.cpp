// The console front end: prompt, read one word, convert it, print it framed
// by blank lines, and again, until standard input ends.
//
// Standard input is read in large blocks (or mapped, where it is a file) and
// standard output is written in large blocks. The output is flushed just
// before every read that may wait, so the prompt is on the console whenever
// the program waits for the user, while piped input is converted with a
// handful of writes however many words it holds.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "passes/byte_search.hpp"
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

// Blank, tab, line feed, vertical tab, form feed and carriage return; the
// last five are the codes 9 to 13. Works on single bytes and on blocks.
constexpr auto isWhitespace = [](auto c) { return (c == ' ') | (static_cast<decltype(c)>(c - '\t') <= 4); };
constexpr auto isWordByte = [](auto c) { return isWhitespace(c) == 0; };

// Standard input. A regular file is mapped into memory whole, so a word of
// any size is seen where it lies, without a copy; anything else (a console,
// a pipe) is read in blocks.
class Input {
public:
    explicit Input(Output& output) : output_(output) {
        if (!mapFile()) block_.resize(kBlockSize);
    }
    ~Input() {
        if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
    }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Finds the next whitespace-delimited word, leaving whatever follows it
    // in the input. The word stays valid until the next call. Returns false
    // once the input ends before a word begins.
    bool readWord(std::string_view& word) {
        releaseMappedBefore(next_);  // the last word is done with
        do {
            next_ = mmlconv::findFirst(data_, next_, isWordByte);
        } while (next_ == data_.size() && refill());
        if (next_ == data_.size()) return false;

        std::size_t stop = mmlconv::findFirst(data_, next_, isWhitespace);
        if (stop < data_.size() || mapping_ != nullptr) {
            word = data_.substr(next_, stop - next_);
            next_ = stop;
            return true;
        }
        // The word runs on past this block: gather it.
        spanning_.assign(data_.substr(next_));
        next_ = data_.size();
        while (refill()) {
            next_ = mmlconv::findFirst(data_, 0, isWhitespace);
            spanning_.append(data_.substr(0, next_));
            if (next_ < data_.size()) break;
        }
        word = spanning_;
        return true;
    }

private:
    bool mapFile() {
        struct stat file {};
        if (::fstat(STDIN_FILENO, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size <= 0) return false;
        off_t offset = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (offset < 0 || offset >= file.st_size) return false;
        void* mapping =
            ::mmap(nullptr, static_cast<std::size_t>(file.st_size), PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
        if (mapping == MAP_FAILED) return false;
        ::madvise(mapping, static_cast<std::size_t>(file.st_size), MADV_SEQUENTIAL);
        mapping_ = mapping;
        mappingSize_ = static_cast<std::size_t>(file.st_size);
        data_ =
            std::string_view(static_cast<const char*>(mapping_), mappingSize_).substr(static_cast<std::size_t>(offset));
        return true;
    }

    // Gives back the mapped pages of words already converted, from time to
    // time, so a long file of short words does not hold all of itself.
    void releaseMappedBefore(std::size_t position) {
        constexpr std::size_t kReleaseStep = 64 * 1024 * 1024;
        if (mapping_ == nullptr || position - released_ < kReleaseStep) return;
        const char* start = static_cast<const char*>(mapping_);
        std::size_t upTo = static_cast<std::size_t>(data_.data() + position - start) / kReleaseStep * kReleaseStep;
        ::madvise(mapping_, upTo, MADV_DONTNEED);
        released_ = position;
    }

    // Reads the next block. Everything written so far goes out first: the
    // read may wait for the user, who must see the prompt by then. A mapped
    // file has no further block.
    bool refill() {
        output_.flush();
        if (mapping_ != nullptr) return false;
        for (;;) {
            ssize_t got = ::read(STDIN_FILENO, block_.data(), block_.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                fail("cannot read input", errno);
            }
            data_ = std::string_view(block_.data(), static_cast<std::size_t>(got));
            next_ = 0;
            return got > 0;
        }
    }

    Output& output_;
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::size_t released_ = 0;
    std::string block_;
    std::string_view data_;  // the block or the mapped file
    std::size_t next_ = 0;   // where the next word is looked for in data_
    std::string spanning_;   // a word that runs over more than one block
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
            std::string_view word;
            if (!input.readWord(word)) break;
            output.put(kFrame);
            if (mmlconv::convertsToItself(word)) {
                output.put(word);
            } else {
                output.put(mmlconv::convert(std::string(word)));
            }
            output.put(kFrame);
        }
        output.flush();
    } catch (const std::bad_alloc&) {
        fail("out of memory", 0);
    }
    return EXIT_SUCCESS;
}
