// mmlconv-file: converts song files rather than a dialogue. Every word of a
// FILE is converted as the console converts it and everything between words
// is copied as it stands, so a song keeps its layout byte for byte; the
// result goes to standard output, to one file, or over each FILE itself.
//
// A file streams through in blocks: the text converter takes any block and
// hands its conversion to a sink, which writes it out, compares it with the
// input (--check, and -i to leave unchanged files alone) and measures its
// tracks (--limit). Nothing holds a whole file, so a file of any size takes
// the same small memory; only --steps holds one word, to show it whole.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/byte_search.hpp"
#include "engine/converter.hpp"
#include "engine/stage.hpp"
#include "engine/steps.hpp"
#include "io/posix_files.hpp"
#include "passes/passes.hpp"

namespace {

using mmlconv::files::BlockWriter;
using mmlconv::files::FileError;
using mmlconv::files::FileInfo;
using mmlconv::files::InputFile;
using mmlconv::files::OutputFile;
using mmlconv::files::Replacement;

constexpr std::string_view kProgram = "mmlconv-file";
constexpr std::string_view kVersion = MMLCONV_VERSION;

constexpr std::string_view kUsage =
    R"(Usage: mmlconv-file [OPTION]... [FILE]...
Convert the MML in each FILE as the console program mmlconv converts it,
keeping everything between words (blanks, tabs, line ends) as it stands, and
write the result to standard output, FILEs one after another. With no FILE,
or where FILE is -, read standard input.

  -o, --output=FILE  write the result to FILE instead (at most one input)
  -i, --in-place     rewrite each FILE with its conversion, safely; a FILE
                     that conversion would not change is left untouched
      --check        write no file; print the name of each FILE whose
                     conversion differs from it
      --limit=N      report every track (the stretch of a word between
                     commas) of the result longer than N bytes
      --steps        instead of the result, show each word after each pass
  -h, --help         show this help and exit
      --version      show the version and exit
      --             end the options: every later argument is a FILE

-i and --check go with --limit but not with -o or each other; -i needs a
FILE and cannot rewrite standard input; --steps goes with -o only.
Converting a converted song again writes the track defaults again.

Exit status: 0 done; 1 --check found a FILE that would change, or --limit a
track too long; 2 a usage error or a FILE that could not be read or written.
)";

// ---------------------------------------------------------------------------
// The command line.

struct Options {
    std::vector<std::string> files;
    std::optional<std::string> output;
    std::optional<std::uint64_t> limit;
    bool inPlace = false;
    bool check = false;
    bool steps = false;
};

enum class Request { kRun, kHelp, kVersion };

struct UsageError {
    std::string message;
};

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
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw UsageError{"--limit needs a number of bytes, not '" + std::string(text) + "'"};
    return limit;
}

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
    if (options.inPlace && options.output) throw UsageError{"-i rewrites each FILE; it takes no -o"};
    if (options.check && options.output) throw UsageError{"--check writes no file; it takes no -o"};
    if (options.inPlace && options.check) throw UsageError{"-i and --check do not go together"};
    if (options.steps && (options.inPlace || options.check || options.limit))
        throw UsageError{"--steps shows the passes; it goes with neither -i, --check nor --limit"};
    if (options.output && options.files.size() > 1) throw UsageError{"-o takes one FILE at most"};
    if (options.inPlace && options.files.empty()) throw UsageError{"-i needs a FILE to rewrite"};
    if (options.inPlace && std::find(options.files.begin(), options.files.end(), "-") != options.files.end())
        throw UsageError{"-i cannot rewrite standard input"};
    return Request::kRun;
}

// ---------------------------------------------------------------------------
// What happens to the conversion as it streams past.

// A write to the result failed: the destination is at fault, not the song.
struct WriteFailure {
    std::string reason;
};

void put(BlockWriter& writer, std::string_view bytes) {
    try {
        writer.write(bytes);
    } catch (const FileError& error) {
        throw WriteFailure{error.what()};
    }
}

// Whether the conversion of a file equals the file, found as both stream
// past. Only the bytes by which one side is ahead of the other are held: the
// input is given a block just before the converter sees it, and the
// converter holds back only what it has not decided yet.
class Comparison {
public:
    void input(std::string_view bytes) { take(bytes, Side::kInput); }
    void output(std::string_view bytes) { take(bytes, Side::kOutput); }
    bool same() const { return !differs_ && start_ == held_.size(); }
    // Known to differ, whatever the rest of the file holds.
    bool differs() const { return differs_; }

private:
    enum class Side { kInput, kOutput };

    void take(std::string_view bytes, Side side) {
        if (differs_ || bytes.empty()) return;
        if (start_ == held_.size() || side == ahead_) {
            held_.erase(0, start_);
            start_ = 0;
            held_.append(bytes);
            ahead_ = side;
            return;
        }
        std::size_t common = std::min(held_.size() - start_, bytes.size());
        if (std::string_view(held_).substr(start_, common) != bytes.substr(0, common)) {
            differs_ = true;
            held_ = {};
            start_ = 0;
            return;
        }
        start_ += common;
        bytes.remove_prefix(common);
        if (!bytes.empty()) {
            // This side has now overtaken the other.
            held_.assign(bytes);
            start_ = 0;
            ahead_ = side;
        }
    }

    std::string held_;
    std::size_t start_ = 0;  // held_ before this is matched already
    Side ahead_ = Side::kInput;
    bool differs_ = false;
};

// Measures the tracks of the conversion and reports each one longer than the
// limit. The passes write neither whitespace nor commas, so the whitespace
// and commas of the conversion are those of the input: they mark the same
// words and tracks, and the line ends in the whitespace count the input's
// lines.
class TrackLimit {
public:
    TrackLimit(std::uint64_t limit, std::string_view file) : limit_(limit), file_(file) {}

    void take(std::string_view bytes) {
        if (bytes.empty()) return;
        if (mmlconv::isLayout(static_cast<unsigned char>(bytes[0]))) {
            line_ += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
            return;
        }
        for (std::size_t comma; (comma = bytes.find(',')) != std::string_view::npos;) {
            length_ += comma;
            endTrack();
            bytes.remove_prefix(comma + 1);
        }
        length_ += bytes.size();
    }
    void endWord() {
        endTrack();
        track_ = 1;
    }
    bool exceeded() const { return exceeded_; }

private:
    void endTrack() {
        if (length_ > limit_) {
            exceeded_ = true;
            mmlconv::files::writeErrorLine(file_ + ":" + std::to_string(line_) + ": track " + std::to_string(track_) +
                                           " is " + std::to_string(length_) + " bytes, longer than " +
                                           std::to_string(limit_));
        }
        length_ = 0;
        ++track_;
    }

    std::uint64_t limit_;
    std::string file_;
    std::uint64_t line_ = 1;  // the line the current word started on
    std::uint64_t track_ = 1;
    std::uint64_t length_ = 0;
    bool exceeded_ = false;
};

// The conversion on its way to whichever of these are in use.
class Result final : public mmlconv::Sink {
public:
    BlockWriter* writer = nullptr;
    Comparison* comparison = nullptr;
    TrackLimit* limit = nullptr;

    void write(mmlconv::Chunk chunk) override {
        if (writer) put(*writer, chunk.bytes);
        if (comparison) comparison->output(chunk.bytes);
        if (limit) limit->take(chunk.bytes);
    }
    void end() override {
        if (limit) limit->endWord();
    }
};

void convertFile(InputFile& input, Result& result) {
    mmlconv::TextConverter converter(result, mmlconv::TextUnit::kWord);
    for (std::string_view block; !(block = input.read()).empty();) {
        if (result.comparison) {
            result.comparison->input(block);
            // Once a check has its answer, the rest of the file has nothing
            // to tell it.
            if (!result.writer && !result.limit && result.comparison->differs()) return;
        }
        converter.feed(block);
    }
    converter.finish();
}

// Shows the road of each word through the passes: the word, then one line
// per pass with the text after it, and a blank line before the next word.
class StepPrinter {
public:
    explicit StepPrinter(BlockWriter& out) : out_(out) {}

    void feed(std::string_view bytes) {
        for (std::size_t from = 0; from < bytes.size();) {
            if (!inWord_) {
                from = mmlconv::findFirst(bytes, from, mmlconv::isNotLayout);
                inWord_ = from < bytes.size();
                continue;
            }
            std::size_t end = mmlconv::findFirst(bytes, from, mmlconv::isLayout);
            word_.append(bytes.substr(from, end - from));
            from = end;
            if (end < bytes.size()) endWord();
        }
    }
    // Ends the file: a last word without a line end is a word too.
    void finish() {
        if (inWord_) endWord();
    }
    // Drops a word left incomplete by a failed read.
    void abandon() {
        word_.clear();
        inWord_ = false;
    }

private:
    void endWord() {
        if (shownAny_) put(out_, "\n");
        shownAny_ = true;
        put(out_, word_);
        put(out_, "\n");
        auto steps = mmlconv::convertSteps(word_);
        for (std::size_t i = 0; i < mmlconv::kPassCount; ++i) {
            put(out_, "  ");
            put(out_, mmlconv::kPasses[i].name);
            put(out_, ": ");
            put(out_, steps[i]);
            put(out_, "\n");
        }
        word_.clear();
        inWord_ = false;
    }

    BlockWriter& out_;
    std::string word_;
    bool inWord_ = false;
    bool shownAny_ = false;
};

// ---------------------------------------------------------------------------
// The files.

class Program {
public:
    explicit Program(const Options& options) : options_(options) {}

    int run() {
        std::string outputName = "standard output";
        try {
            if (options_.output && *options_.output != "-") {
                outputName = *options_.output;
                out_.emplace(OutputFile::create(outputName));
                namedOutput_ = true;
            } else {
                out_.emplace(OutputFile::standardOutput());
            }
            steps_.emplace(*out_);
            writesResult_ = !options_.check && !options_.inPlace;
            if (writesResult_) outputInfo_ = out_->info();
            if (options_.files.empty()) {
                handle("-");
            } else {
                for (const std::string& name : options_.files) handle(name);
            }
            startOutput();
            out_->close();
        } catch (const FileError& error) {
            report(outputName, error.what());
        } catch (const WriteFailure& failure) {
            report(outputName, failure.reason);
        }
        if (failed_) return 2;
        return found_ ? 1 : 0;
    }

private:
    void report(std::string_view name, std::string_view reason) {
        mmlconv::files::writeErrorLine(std::string(kProgram) + ": " + std::string(name) + ": " + std::string(reason));
        failed_ = true;
    }

    // An output file is emptied only once it is known not to be the input
    // (or once there is no input to be).
    void startOutput() {
        if (!started_ && namedOutput_) out_->truncate();
        started_ = true;
    }

    void handle(const std::string& name) {
        std::string shown = name == "-" ? "standard input" : name;
        try {
            InputFile input = name == "-" ? InputFile::standardInput() : InputFile::open(name);
            FileInfo info = input.info();
            if (writesResult_ && outputInfo_.regular && info.sameFile(outputInfo_)) {
                started_ = true;  // and so not to be emptied
                report(shown, "is the output too; -i rewrites a file in place");
                return;
            }
            if (writesResult_) startOutput();
            if (options_.steps) return showSteps(input);
            std::optional<TrackLimit> limit;
            if (options_.limit) limit.emplace(*options_.limit, shown);
            Result result;
            result.limit = limit ? &*limit : nullptr;
            if (options_.inPlace) {
                rewrite(name, input, info, result);
            } else if (options_.check) {
                Comparison comparison;
                result.comparison = &comparison;
                convertFile(input, result);
                if (!comparison.same()) {
                    found_ = true;
                    put(*out_, shown);
                    put(*out_, "\n");
                }
            } else {
                result.writer = &*out_;
                convertFile(input, result);
            }
            if (limit && limit->exceeded()) found_ = true;
        } catch (const FileError& error) {
            report(shown, error.what());
        } catch (const WriteFailure& failure) {
            // A new file beside a FILE is that FILE's failure; the output
            // failing ends the run.
            if (!options_.inPlace) throw;
            report(shown, failure.reason);
        } catch (const std::bad_alloc&) {
            report(shown, "out of memory");
        }
    }

    void rewrite(const std::string& name, InputFile& input, const FileInfo& info, Result& result) {
        if (!info.regular) throw FileError("not a plain file, so it cannot be rewritten in place");
        Replacement replacement(name);
        // Converting a converted song again would write the track defaults
        // again, so each file is rewritten once, whatever it is called.
        if (!rewritten_.insert(replacement.target()).second)
            throw FileError("is named more than once and converted only once");
        Comparison comparison;
        result.writer = &replacement;
        result.comparison = &comparison;
        convertFile(input, result);
        if (comparison.same()) {
            replacement.discard();
        } else {
            replacement.commit(info);
        }
    }

    void showSteps(InputFile& input) {
        try {
            for (std::string_view block; !(block = input.read()).empty();) steps_->feed(block);
        } catch (const FileError&) {
            steps_->abandon();
            throw;
        }
        steps_->finish();
    }

    const Options& options_;
    std::optional<OutputFile> out_;
    FileInfo outputInfo_;
    std::optional<StepPrinter> steps_;
    std::set<std::string> rewritten_;
    bool writesResult_ = false;
    bool namedOutput_ = false;  // -o FILE, which this program empties
    bool started_ = false;
    bool failed_ = false;  // a FILE or the output could not be read or written
    bool found_ = false;   // --check or --limit found something
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        switch (parseArguments(argc, argv, options)) {
            case Request::kHelp: {
                OutputFile out = OutputFile::standardOutput();
                out.write(kUsage);
                out.close();
                return EXIT_SUCCESS;
            }
            case Request::kVersion: {
                OutputFile out = OutputFile::standardOutput();
                out.write(std::string(kProgram) + " " + std::string(kVersion) + "\n");
                out.close();
                return EXIT_SUCCESS;
            }
            case Request::kRun:
                break;
        }
    } catch (const UsageError& error) {
        mmlconv::files::writeErrorLine(std::string(kProgram) + ": " + error.message);
        mmlconv::files::writeErrorLine("Try 'mmlconv-file --help' for more information.");
        return 2;
    } catch (const FileError& error) {
        mmlconv::files::writeErrorLine(std::string(kProgram) + ": standard output: " + error.what());
        return 2;
    }
    try {
        return Program(options).run();
    } catch (const std::bad_alloc&) {
        mmlconv::files::writeErrorLine(std::string(kProgram) + ": out of memory");
        return 2;
    }
}
