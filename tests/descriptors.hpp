// Pipes and descriptors for the end-to-end tests of both programs, which
// hand a program its standard streams as other programs would leave them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace descriptors {

// Closes `fd` if it is open, and marks it closed.
inline void closeOnce(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Both ends close in the program it starts, which gets only what it is given.
struct Pipe {
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
        read = ends[0];
        write = ends[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeRead() { closeOnce(read); }
    void closeWrite() { closeOnce(write); }
    int read, write;
};

inline void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads until `size` bytes have arrived or the other end is closed.
inline std::string readUpTo(int fd, std::size_t size) {
    std::string got;
    char block[65536];
    while (got.size() < size) {
        ssize_t n = ::read(fd, block, std::min(sizeof block, size - got.size()));
        if (n <= 0) break;
        got.append(block, static_cast<std::size_t>(n));
    }
    return got;
}

inline std::string readToEnd(int fd) { return readUpTo(fd, std::string::npos); }

}  // namespace descriptors
