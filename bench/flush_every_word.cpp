// The baseline the console program is timed against: the conversion loop as
// it is most simply written. It reads each word with std::cin >> std::string
// (through the standard streams kept in step with C stdio, so one character
// at a time), converts it with the step-by-step model, and flushes standard
// output before every read, so every word costs a write of its own. Its
// output is byte for byte that of mmlconv. It is a benchmark target only and
// never part of the program.
#include <iostream>
#include <string>
#include <string_view>

#include "reference/reference.hpp"

namespace {
constexpr std::string_view kPrompt = "Please input the MML you wish to convert.\n";
constexpr std::string_view kFrame = "\n\n";
}  // namespace

int main() {
    for (;;) {
        std::cout << kPrompt << std::flush;
        std::string text;
        if (!(std::cin >> text)) break;
        std::cout << kFrame << mmlconv::reference::convert(std::move(text)) << kFrame;
    }
    std::cout << std::flush;
    return 0;
}
