// Where typed input ends at a Windows console.
//
// A Windows user ends the input of a console program with Ctrl+Z at the
// start of a line and Enter. Only a line that is exactly that (0x1A, then
// the CR LF or LF that Enter gives) ends it: a Ctrl+Z anywhere else is typed
// data, and so is every byte that comes from a pipe or a file, which never
// meets this rule.
//
// The console hands a line back in pieces no longer than the reader's
// buffer, so the rule reads a stream: when a piece stops right after the
// Ctrl+Z that starts a line (or after its CR), those bytes are held back
// until the next piece shows whether the line is only that.
#pragma once

#include <string>

namespace mmlconv::io {

class ConsoleEndOfInput {
public:
    // Takes `piece`, the next bytes the console returned, and leaves in it
    // the bytes that are input: what was held back from the piece before
    // goes in front, and a possible end line at its end is held back.
    // Returns false at the end line; `piece` then holds the input before
    // that line, and nothing from it on is input.
    bool take(std::string& piece);

    // The console closed: what was held back is input after all.
    std::string release();

private:
    std::string held_;  // a Ctrl+Z that starts a line, and perhaps its CR
    bool atLineStart_ = true;
};

}  // namespace mmlconv::io
