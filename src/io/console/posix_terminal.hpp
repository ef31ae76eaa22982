// Standard input at a terminal, read without the terminal's line limit.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "io/console/line_editor.hpp"

namespace mmlconv::io {

// A terminal in canonical mode keeps at most 4,095 bytes of a line. While a
// TerminalInput exists, the terminal is out of canonical mode and its echo,
// and the program edits and echoes the lines itself, with the terminal's own
// keys; the signal keys still reach the program as signals. The terminal's
// settings come back when it is destroyed, on a terminating signal (before
// the signal's default action), and around a suspend.
class TerminalInput {
public:
    // Takes over the terminal on `fd`; null when `fd` is not a terminal in
    // canonical mode, or when the program cannot echo to it.
    static std::unique_ptr<TerminalInput> open(int fd);
    ~TerminalInput();
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    // The next line as the terminal would have handed it over (Enter
    // included); empty at the end of the input. Valid until the next call.
    std::string_view readLine();

private:
    TerminalInput(int fd, int echoFd, const LineSettings& settings);

    int fd_;
    int echoFd_;      // where the echo goes: the terminal itself
    bool closeEcho_;  // whether echoFd_ was opened for the echo
    LineEditor editor_;
    std::string typed_;  // keys read and not yet taken by the editor
    std::size_t next_ = 0;
    std::size_t shown_ = 0;  // keys at the front that the terminal echoed itself
    bool ended_ = false;
};

}  // namespace mmlconv::io
