// Reading and writing a POSIX file descriptor whatever mode another program
// left it in, for both programs: an interrupted call is repeated, and a
// descriptor left non-blocking is waited on (poll) until it is ready, so it
// behaves as a blocking one would. A failure is thrown as IoError, "what:
// reason".
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace mmlconv::io {

// "what: reason", the reason being the text of the error number.
std::string describe(std::string_view what, int error);

// Reads what is there, at most `size` bytes, waiting until there is some;
// 0 at the end.
std::size_t readSome(int fd, char* data, std::size_t size, std::string_view what);

// Writes every byte, waiting while the descriptor cannot take more. A short
// write (a full disk, the file size limit) is followed by another, which
// then tells the reason.
void writeAll(int fd, std::string_view bytes, std::string_view what);

// open(2) with close-on-exec, repeated when interrupted; -1 and errno as
// open gives them.
int openRetrying(const char* path, int flags, mode_t mode = 0);

// When a file's bytes last changed, and when they or what is said of it
// (permissions, owner, links) last changed: fields of other names on macOS.
const timespec& lastModification(const struct stat& file);
const timespec& lastStatusChange(const struct stat& file);

// Whether a plain file may hold other bytes than when `before` was taken:
// its size or its time of last modification differs. (Where a read ended
// says nothing more: the files of /proc and /sys hold less than the size
// they give.)
bool contentChanged(const struct stat& before, const struct stat& now);

}  // namespace mmlconv::io
