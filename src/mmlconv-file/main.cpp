// mmlconv-file: converts song files rather than a dialogue. Every word of a
// FILE is converted as the console converts it and everything between words
// is copied as it stands, so a song keeps its layout byte for byte; the
// result goes to standard output, to one file, or over each FILE itself.
//
// The command line is read in options.cpp, each FILE handled in run.cpp,
// and what goes to standard error written in reports.cpp; the files
// themselves are read, written and replaced through io/files/files.hpp.
#include <cstdlib>
#include <new>
#include <string>

#include "io/files/files.hpp"
#include "mmlconv-file/options.hpp"
#include "mmlconv-file/reports.hpp"
#include "mmlconv-file/run.hpp"

namespace {

using namespace mmlconv::file_tool;
using mmlconv::io::writeErrorLine;

constexpr std::string_view kVersion = MMLCONV_VERSION;

void show(std::string_view text) {
    mmlconv::io::OutputFile out = mmlconv::io::OutputFile::standardOutput();
    out.write(text);
    out.close();
}

}  // namespace

int main(int argc, char** argv) {
    // There is nowhere to tell it: standard error may be the one missing.
    if (!mmlconv::io::prepareProcess()) return 2;
    Options options;
    try {
        switch (parseArguments(mmlconv::io::commandLine(argc, argv), options)) {
            case Request::kHelp:
                show(usageText());
                return EXIT_SUCCESS;
            case Request::kVersion:
                show(std::string(kProgram) + " " + std::string(kVersion) + "\n");
                return EXIT_SUCCESS;
            case Request::kRun:
                break;
        }
    } catch (const UsageError& error) {
        writeErrorLine(std::string(kProgram) + ": " + error.message);
        writeErrorLine("Try 'mmlconv-file --help' for more information.");
        return 2;
    } catch (const mmlconv::io::FileError& error) {
        writeErrorLine(std::string(kProgram) + ": standard output: " + error.what());
        return 2;
    }
    Reports reports;
    try {
        Run(options, reports).run();
    } catch (const std::bad_alloc&) {
        writeErrorLine(std::string(kProgram) + ": out of memory");
        return 2;
    }
    return reports.exitStatus();
}
