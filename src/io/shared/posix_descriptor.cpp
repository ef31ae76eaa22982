// Reading and writing POSIX descriptors, for both programs.
#include "io/shared/posix_descriptor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "io/shared/error_line.hpp"
#include "io/shared/io_error.hpp"

namespace mmlconv::io {

namespace {

// Waits until `fd` is ready for `events`: a descriptor left non-blocking by
// another program says EAGAIN where a blocking one would wait.
void waitUntilReady(int fd, short events, std::string_view what) {
    pollfd ready{fd, events, 0};
    // With a timeout of -1, poll never returns 0, so the loop ends only once it reports something.
    // That includes a hang-up or error on `fd`, which the caller's repeated read or write then
    // meets itself.
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR && errno != EAGAIN) throw IoError(describe(what, errno));
    }
}

// POSIX lets the two constants differ, so both are tested.
bool isNotReady(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

#ifdef __APPLE__
const timespec& lastModification(const struct stat& file) { return file.st_mtimespec; }
const timespec& lastStatusChange(const struct stat& file) { return file.st_ctimespec; }
#else
const timespec& lastModification(const struct stat& file) { return file.st_mtim; }
const timespec& lastStatusChange(const struct stat& file) { return file.st_ctim; }
#endif

std::string describe(std::string_view what, int error) {
    std::string message(what);
    message += ": ";
    // strerror may reuse its buffer on a later call, so the text is copied at once.
    message += std::strerror(error);
    return message;
}

// Returns after the first read that succeeds, so fewer than `size` bytes do not mean the end. A
// `size` of 0 would also give 0, which callers take for the end.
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
            // A write may take only part: if 4 of 10 bytes go out, the next round starts at the
            // fifth with 6 left.
            bytes.remove_prefix(static_cast<std::size_t>(written));
        } else if (isNotReady(errno)) {
            waitUntilReady(fd, POLLOUT, what);
        } else if (errno != EINTR) {
            throw IoError(describe(what, errno));
        }
    }
}

int openRetrying(const char* path, int flags, mode_t mode) {
    for (;;) {
        int descriptor = ::open(path, flags | O_CLOEXEC, mode);
        // Nothing runs between the failed open and the return, so errno still holds its reason for
        // the caller.
        if (descriptor >= 0 || errno != EINTR) return descriptor;
    }
}

// The time catches a rewrite that leaves the size the same; growth counts as a change as much as
// shrinking does.
bool contentChanged(const struct stat& before, const struct stat& now) {
    return now.st_size != before.st_size || !sameTime(lastModification(now), lastModification(before));
}

void writeErrorLine(std::string_view line) {
    // Text and line end are joined first so that they normally go out in one write, not split by
    // another process's output.
    std::string text(line);
    text += '\n';
    try {
        writeAll(STDERR_FILENO, text, "cannot write");
    } catch (const IoError&) {
        // Nothing is left to do if the error stream fails too.
    }
}

}  // namespace mmlconv::io
