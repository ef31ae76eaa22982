// The console's standard streams, behind one small interface, so that the
// dialogue in mmlconv/main.cpp is the same on every platform. Each platform
// implements it in a file of its own (posix_console_io.cpp,
// windows_console_io.cpp), chosen at build time.
//
// Every byte is data on both ends (binary mode on Windows); nothing is
// translated. A failure (a read or write error, input that changed while it
// was read) is thrown as IoError; the caller reports it with
// reportFailure and exits with status 1.
#pragma once

#include <string>
#include <string_view>

#include "io/shared/error_line.hpp"
#include "io/shared/io_error.hpp"

namespace mmlconv::io {

// Standard input in blocks, as the platform delivers them.
class Reader {
public:
    virtual ~Reader() = default;
    // The next bytes of input, waiting for them as long as it takes (also on
    // a descriptor left non-blocking); empty once the input has ended. The
    // bytes stay valid until the next call.
    virtual std::string_view read() = 0;
};

// Standard output in blocks.
class Writer {
public:
    virtual ~Writer() = default;
    // Writes every byte, waiting while the output cannot take more.
    virtual void write(std::string_view bytes) = 0;
};

// The process's standard input and output on this platform, set up for the
// dialogue on first use (binary mode, a terminal read without its line
// limit, a closed pipe turned into a write error) and restored when the
// program ends, however it ends.
Reader& standardInput();
Writer& standardOutput();

// One line on the error stream: "mmlconv: " and the message.
inline void reportFailure(std::string_view message) {
    std::string line = "mmlconv: ";
    line += message;
    writeErrorLine(line);
}

}  // namespace mmlconv::io
