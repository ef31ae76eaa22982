// What mmlconv-file tells the user besides the result, on standard error,
// one line each: the FILEs that could not be read, written or replaced,
// what was done that should be known (a leftover removed), and the tracks
// longer than --limit; and, instead of the result, the steps of --steps.
// The exit status sums them up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/files.hpp"

namespace mmlconv::file_tool {

inline constexpr std::string_view kProgram = "mmlconv-file";

// A file name as every message and --check show it, on one line and safe on
// a terminal whatever bytes the name holds: printable ASCII and valid UTF-8
// stand as they are; a backslash, a control character (C0, DEL, and C1 in
// UTF-8) and every byte that is not part of valid UTF-8 are written as in C.
// "a\nb.mml" for a name with a line end, "\xff.mml" for the byte 0xFF,
// "\\" for a backslash; "曲.mml" as it is.
std::string shownName(std::string_view name);

// The run's reports and the exit status they make: 0 done, 1 --check or
// --limit found something, 2 a FILE (or the output) that failed. Each NAME
// is given as shownName shows it.
class Reports {
public:
    // "mmlconv-file: NAME: reason".
    void failure(std::string_view name, std::string_view reason);
    // "mmlconv-file: NAME: text", for what was done but should be known.
    void note(std::string_view name, std::string_view text);
    // --check found a FILE that would change, or --limit a track too long.
    void finding() { found_ = true; }
    bool failed() const { return failed_; }
    int exitStatus() const { return failed_ ? 2 : found_ ? 1 : 0; }

private:
    bool failed_ = false;
    bool found_ = false;
};

// A write to the result failed: the destination is at fault, not the song.
struct WriteFailure {
    std::string reason;
};

// Writes `bytes` to the result, a failure thrown as WriteFailure.
void put(files::BlockWriter& writer, std::string_view bytes);

// Measures the tracks of the conversion and reports each one longer than the
// limit. The passes write neither whitespace nor commas, so the whitespace
// and commas of the conversion are those of the input: they mark the same
// words and tracks, and the line ends in the whitespace count the input's
// lines.
class TrackLimit {
public:
    TrackLimit(std::uint64_t limit, std::string_view file) : limit_(limit), file_(file) {}

    void take(std::string_view bytes);
    void endWord() {
        endTrack();
        track_ = 1;
    }
    bool exceeded() const { return exceeded_; }

private:
    void endTrack();

    std::uint64_t limit_;
    std::string file_;
    std::uint64_t line_ = 1;  // the line the current word started on
    std::uint64_t track_ = 1;
    std::uint64_t length_ = 0;
    bool exceeded_ = false;
};

// Shows the road of each word through the passes: the word, then one line
// per pass with the text after it, and a blank line before the next word.
class StepPrinter {
public:
    explicit StepPrinter(files::BlockWriter& out) : out_(out) {}

    void feed(std::string_view bytes);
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
    void endWord();

    files::BlockWriter& out_;
    std::string word_;
    bool inWord_ = false;
    bool shownAny_ = false;
};

}  // namespace mmlconv::file_tool
