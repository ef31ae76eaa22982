// Standard input and output on POSIX systems.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "io/console_io.hpp"

namespace mmlconv::io {

namespace {

constexpr std::size_t kBlockSize = 256 * 1024;

std::string describe(std::string_view what, int error) {
    std::string message(what);
    message += ": ";
    message += std::strerror(error);
    return message;
}

class PosixReader final : public Reader {
public:
    std::string_view read() override {
        for (;;) {
            ssize_t got = ::read(STDIN_FILENO, block_.data(), block_.size());
            if (got >= 0) return {block_.data(), static_cast<std::size_t>(got)};
            if (errno != EINTR) throw IoError(describe("cannot read input", errno));
        }
    }

private:
    std::string block_ = std::string(kBlockSize, '\0');
};

class PosixWriter final : public Writer {
public:
    PosixWriter() {
        // A closed pipe on standard output is reported as a write error.
        std::signal(SIGPIPE, SIG_IGN);
    }
    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                throw IoError(describe("cannot write output", errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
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
