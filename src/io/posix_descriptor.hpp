// Reading and writing a POSIX file descriptor whatever mode another program
// left it in: an interrupted call is repeated, and a descriptor left
// non-blocking is waited on (poll) until it is ready, so it behaves as a
// blocking one would.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mmlconv::io {

// "what: reason", the reason being the text of the error number.
std::string describe(std::string_view what, int error);

// Reads what is there, at most `size` bytes, waiting until there is some;
// 0 at the end. A failure is thrown as IoError "`what`: reason".
std::size_t readSome(int fd, char* data, std::size_t size, std::string_view what);

// Writes every byte, waiting while the descriptor cannot take more.
void writeAll(int fd, std::string_view bytes, std::string_view what);

}  // namespace mmlconv::io
