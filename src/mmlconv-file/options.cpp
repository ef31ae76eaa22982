// The command line of mmlconv-file.
#include "mmlconv-file/options.hpp"

#include <algorithm>
#include <charconv>

namespace mmlconv::file_tool {

namespace {

constexpr std::string_view kUsage =
    R"(Usage: mmlconv-file [OPTION]... [FILE]...
Convert the MML in each FILE as the console program mmlconv converts it,
keeping everything between words (blanks, tabs, line ends) as it stands, and
write the result to standard output, FILEs one after another. With no FILE,
or where FILE is -, read standard input.

  -o, --output=FILE  write the result to FILE instead (at most one input);
                     a plain FILE is replaced only once the whole result is
                     written, so a failure leaves it as it was
  -i, --in-place     rewrite each FILE with its conversion, safely; a FILE
                     that conversion would not change is left untouched
      --force        with -i or -o, replace a file even if it has other names
                     (hard links), is read-only for you, or has an owner or
                     group its replacement cannot keep
      --check        write no file; print the name of each FILE whose
                     conversion differs from it
      --limit=N      report every track (the stretch of a word between
                     commas) of the result longer than N bytes
      --steps        instead of the result, show each word after each pass
  -h, --help         show this help and exit
      --version      show the version and exit
      --             end the options: every later argument is a FILE

-i and --check go with --limit but not with -o or each other; -i needs a
FILE and cannot rewrite standard input; --steps goes with -o only; --force
needs -i or -o. -i rewrites only plain files, and leaves a FILE that another
program changes while it is converted as it is. Converting a converted song
again writes the track defaults again.

Exit status: 0 done; 1 --check found a FILE that would change, or --limit a
track too long; 2 a usage error, or a FILE that could not be read, written or
replaced.
)";

// Reads the option at argv[at] if it is `longName` or `shortName` with a
// value ("--output=F", "--output F", "-oF", "-o F"), moving `at` past the
// value. False if the argument is another option.
bool valueOption(std::string_view longName, std::string_view shortName, int argc, char** argv, int& at,
                 std::string& value) {
    std::string_view arg = argv[at];
    if (arg == longName || arg == shortName) {
        if (at + 1 == argc) throw UsageError{std::string(arg) + " needs a value"};
        value = argv[++at];
        return true;
    }
    if (arg.size() > longName.size() && arg.starts_with(longName) && arg[longName.size()] == '=') {
        value = arg.substr(longName.size() + 1);
        return true;
    }
    if (!shortName.empty() && arg.size() > shortName.size() && arg.starts_with(shortName)) {
        value = arg.substr(shortName.size());
        return true;
    }
    return false;
}

std::uint64_t parseLimit(std::string_view text) {
    std::uint64_t limit = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
    if (error != std::errc() || end != text.data() + text.size())
        throw UsageError{"--limit needs a number of bytes, not '" + std::string(text) + "'"};
    return limit;
}

void checkCombinations(const Options& options) {
    if (options.inPlace && options.output) throw UsageError{"-i rewrites each FILE; it takes no -o"};
    if (options.check && options.output) throw UsageError{"--check writes no file; it takes no -o"};
    if (options.inPlace && options.check) throw UsageError{"-i and --check do not go together"};
    if (options.steps && (options.inPlace || options.check || options.limit))
        throw UsageError{"--steps shows the passes; it goes with neither -i, --check nor --limit"};
    if (options.force && !options.inPlace && !options.output)
        throw UsageError{"--force is for the files -i and -o replace; it needs one of them"};
    if (options.output && options.files.size() > 1) throw UsageError{"-o takes one FILE at most"};
    if (options.inPlace && options.files.empty()) throw UsageError{"-i needs a FILE to rewrite"};
    if (options.inPlace && std::find(options.files.begin(), options.files.end(), "-") != options.files.end())
        throw UsageError{"-i cannot rewrite standard input"};
}

}  // namespace

Request parseArguments(int argc, char** argv, Options& options) {
    bool optionsEnded = false;
    for (int at = 1; at < argc; ++at) {
        std::string_view arg = argv[at];
        std::string value;
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            return Request::kHelp;
        } else if (arg == "--version") {
            return Request::kVersion;
        } else if (arg == "-i" || arg == "--in-place") {
            options.inPlace = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg == "--steps") {
            options.steps = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (valueOption("--output", "-o", argc, argv, at, value)) {
            if (options.output) throw UsageError{"-o is given more than once"};
            options.output = value;
        } else if (valueOption("--limit", "", argc, argv, at, value)) {
            if (options.limit) throw UsageError{"--limit is given more than once"};
            options.limit = parseLimit(value);
        } else {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        }
    }
    checkCombinations(options);
    return Request::kRun;
}

std::string_view usageText() { return kUsage; }

}  // namespace mmlconv::file_tool
