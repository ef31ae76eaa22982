// Standard input and output on POSIX systems.
//
// Input is read with read(), a file too, in blocks of 64 KiB: a block that
// stays in the processor's cache while the passes walk it, beside the output
// waiting to be written, makes a file faster to convert than mapping it whole
// does (and faster than larger blocks: 128 KiB take a quarter longer on plain
// text, 16 KiB a fifth), and a file that another program shortens meanwhile just ends
// early, where a mapping would kill the program with SIGBUS. That early end is told apart from the true
// end by the file's size and time of change, which fstat gives. A terminal
// in canonical mode is read through TerminalInput, which lifts the
// terminal's cap on the length of a line.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

#include "io/console_io.hpp"
#include "io/posix_descriptor.hpp"
#include "io/posix_terminal.hpp"

namespace mmlconv::io {

std::string describe(std::string_view what, int error) {
    std::string message(what);
    message += ": ";
    message += std::strerror(error);
    return message;
}

namespace {

constexpr std::size_t kBlockSize = 64 * 1024;

// Waits until `fd` is ready for `events`: a descriptor left non-blocking by
// another program says EAGAIN where a blocking one would wait.
void waitUntilReady(int fd, short events, std::string_view what) {
    pollfd ready{fd, events, 0};
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR && errno != EAGAIN) throw IoError(describe(what, errno));
    }
}

bool isNotReady(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

std::size_t readSome(int fd, char* data, std::size_t size, std::string_view what) {
    for (;;) {
        ssize_t got = ::read(fd, data, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (isNotReady(errno)) {
            waitUntilReady(fd, POLLIN, what);
        } else if (errno != EINTR) {
            throw IoError(describe(what, errno));
        }
    }
}

void writeAll(int fd, std::string_view bytes, std::string_view what) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (isNotReady(errno)) {
            waitUntilReady(fd, POLLOUT, what);
        } else if (errno != EINTR) {
            throw IoError(describe(what, errno));
        }
    }
}

namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

const timespec& lastChange(const struct stat& file) {
#ifdef __APPLE__
    return file.st_mtimespec;
#else
    return file.st_mtim;
#endif
}

class PosixReader final : public Reader {
public:
    std::string_view read() override {
        // Set up at the first read, not before: the prompt is out by then,
        // and a program started in the background stops only when it reads.
        if (!started_) start();
        if (terminal_ != nullptr) return terminal_->readLine();
        std::size_t got = readSome(STDIN_FILENO, block_.data(), block_.size(), "cannot read input");
        if (got == 0 && file_) checkFileUnchanged();
        return {block_.data(), got};
    }

private:
    void start() {
        started_ = true;
        terminal_ = TerminalInput::open(STDIN_FILENO);
        if (terminal_ != nullptr) return;
        block_.resize(kBlockSize);
        file_ = ::fstat(STDIN_FILENO, &atStart_) == 0 && S_ISREG(atStart_.st_mode);
    }

    // At the end of a file: a file that is shorter now than it was at the
    // start, or that was written to meanwhile, did not give the program the
    // text it held. (Where the read ended says nothing more: the files of
    // /proc and /sys hold less than the size they give.)
    void checkFileUnchanged() const {
        struct stat now {};
        if (::fstat(STDIN_FILENO, &now) != 0) throw IoError(describe("cannot read input", errno));
        if (now.st_size < atStart_.st_size || !sameTime(lastChange(now), lastChange(atStart_))) {
            throw IoError("input file changed while it was read");
        }
    }

    bool started_ = false;
    std::unique_ptr<TerminalInput> terminal_;
    std::string block_;
    bool file_ = false;
    struct stat atStart_ {};
};

// Where standard output is a pipe, a larger one lets the reader take a
// block while the next is converted, instead of the two taking turns at a
// pipe of 64 KiB. Best effort: the pipe stays as it is where it cannot grow.
void growPipe() {
#ifdef F_SETPIPE_SZ
    constexpr int kPipeSize = 1024 * 1024;
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) != 0 || !S_ISFIFO(out.st_mode)) return;
    if (::fcntl(STDOUT_FILENO, F_GETPIPE_SZ) < kPipeSize) ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeSize);
#endif
}

class PosixWriter final : public Writer {
public:
    PosixWriter() {
        // A closed pipe on standard output is reported as a write error.
        std::signal(SIGPIPE, SIG_IGN);
        growPipe();
    }
    void write(std::string_view bytes) override { writeAll(STDOUT_FILENO, bytes, "cannot write output"); }
};

}  // namespace

Reader& standardInput() {
    static PosixReader reader;
    return reader;
}

Writer& standardOutput() {
    static PosixWriter writer;
    return writer;
}

void reportFailure(std::string_view message) {
    std::string line = "mmlconv: ";
    line += message;
    line += '\n';
    // Best effort: there is nothing left to do if the error stream fails too.
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace mmlconv::io
