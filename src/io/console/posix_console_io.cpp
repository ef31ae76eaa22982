// Standard input and output on POSIX systems.
//
// Input is read with read(), a file too, in blocks (block_sizes.hpp says
// why of that size), through the descriptor layer that waits on a
// descriptor left non-blocking. A file that another program shortens
// meanwhile just ends early, where a mapping would kill the program with
// SIGBUS; that early end is told apart from the true end by the file's size
// and time of change, which fstat gives. A terminal in canonical mode is
// read through TerminalInput, which lifts the terminal's cap on the length
// of a line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <string>

#include "io/console/console_io.hpp"
#include "io/console/posix_terminal.hpp"
#include "io/shared/block_sizes.hpp"
#include "io/shared/posix_descriptor.hpp"

namespace mmlconv::io {

namespace {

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
        block_.resize(kReadBlock);
        file_ = ::fstat(STDIN_FILENO, &atStart_) == 0 && S_ISREG(atStart_.st_mode);
    }

    // At the end of a file: a file that another program cut or wrote to
    // meanwhile did not give the program the text it held.
    void checkFileUnchanged() const {
        struct stat now {};
        if (::fstat(STDIN_FILENO, &now) != 0) throw IoError(describe("cannot read input", errno));
        if (contentChanged(atStart_, now)) throw IoError("input file changed while it was read");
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

}  // namespace mmlconv::io
