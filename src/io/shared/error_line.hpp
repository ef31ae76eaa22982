// The error stream, for both programs: one line at a time, written whole.
#pragma once

#include <string_view>

namespace mmlconv::io {

// Writes `line` and a line end on the error stream, as they are (through
// the console's own text where the stream is a Windows console). Best
// effort: where the error stream fails too, nothing is left to tell.
void writeErrorLine(std::string_view line);

}  // namespace mmlconv::io
