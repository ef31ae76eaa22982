// What mmlconv-file tells the user besides the result, on standard error,
// one line each: the FILEs that could not be read, written or replaced,
// what was done that should be known (a leftover removed), and the
// findings, as compilers give their warnings, so that editors jump to them:
//
//     song.mml:3:14: warning: n89 is above the note numbers that are converted (10–88); it stays a note-number command
//     song.mml: 1 warning
//
// The exit status sums them up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "findings/findings.hpp"
#include "io/files/files.hpp"

namespace mmlconv::file_tool {

inline constexpr std::string_view kProgram = "mmlconv-file";

// A file name as every message and --check show it, on one line and safe on
// a terminal whatever bytes the name holds: printable ASCII and valid UTF-8
// stand as they are; a backslash, a control character (C0, DEL, and C1 in
// UTF-8) and every byte that is not part of valid UTF-8 are written as in C.
// "a\nb.mml" for a name with a line end, "\xff.mml" for the byte 0xFF,
// "\\" for a backslash; "曲.mml" as it is. Where a backslash separates
// folders (Windows), it stands as it is, so that editors find the file of
// a warning at "C:\songs\a.mml:3:14"; no Windows name holds a control
// character or a backslash, and only a name that is not valid UTF-16 is
// escaped there ("\xed\xa0\x80" for a lone surrogate, see wide_text.hpp).
std::string shownName(std::string_view name, bool backslashSeparates = io::kBackslashSeparatesFolders);

// The run's reports and the exit status they make: 0 done, 1 --check or
// --limit found something, 2 a FILE (or the output) that failed. Each NAME
// is given as shownName shows it.
class Reports {
public:
    // "mmlconv-file: NAME: reason".
    void failure(std::string_view name, std::string_view reason);
    // "mmlconv-file: NAME: text", for what was done but should be known.
    void note(std::string_view name, std::string_view text);
    // --check found a FILE that would change, or --limit a track too long,
    // or --strict a warning.
    void finding() { found_ = true; }
    // "NAME:LINE:COLUMN: warning: message" for each of a FILE's findings
    // that were kept, then how many there were, `count` counting those not
    // kept too.
    void warnings(std::string_view name, const std::vector<mmlconv::findings::Finding>& kept, std::uint64_t count);
    // "NAME:LINE:COLUMN: warning: message", or "NAME: warning: message"
    // where it has no place.
    void warning(std::string_view name, std::optional<TextPlace> place, std::string_view message);
    bool failed() const { return failed_; }
    int exitStatus() const { return failed_ ? 2 : found_ ? 1 : 0; }

private:
    bool failed_ = false;
    bool found_ = false;
};

// "mmlconv-file: NAME: ..." for each leftover of an earlier run removed,
// and for each file left that only looks like one.
void reportLeftovers(Reports& reports, const io::Leftovers& found);

// A write to the result failed: the destination is at fault, not the song.
struct WriteFailure {
    std::string reason;
};

// Writes `bytes` to the result, a failure thrown as WriteFailure.
void put(io::BlockWriter& writer, std::string_view bytes);

}  // namespace mmlconv::file_tool
