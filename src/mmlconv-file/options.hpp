// The command line of mmlconv-file: its options, which of them go
// together, and the usage text --help shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mmlconv::file_tool {

struct Options {
    std::vector<std::string> files;  // in the order given; "-" is standard input
    std::optional<std::string> output;
    std::optional<std::uint64_t> limit;
    bool inPlace = false;
    bool check = false;
    bool steps = false;
    bool force = false;  // replace a file even where that parts it from its other names, its owner or its mode
};

enum class Request { kRun, kHelp, kVersion };

struct UsageError {
    std::string message;
};

// Reads argv into `options`; UsageError for an option it does not know, a
// missing or malformed value, or options that do not go together.
Request parseArguments(int argc, char** argv, Options& options);

// What --help shows.
std::string_view usageText();

}  // namespace mmlconv::file_tool
