// The command line of mmlconv-file: its options, which of them go
// together, and the usage text --help shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/converter.hpp"
#include "text/tracks.hpp"

namespace mmlconv::file_tool {

// What goes out instead of the result: the notes the game plays, or those
// the song was written to play.
enum class NotesOf { kNone, kConversion, kInput };

struct Options {
    std::vector<std::string> files;  // in the order given; "-" is standard input
    std::optional<std::string> output;
    std::optional<TrackLimits> limits;
    TextUnit unit = TextUnit::kSong;  // a FILE is one song, unless --each-line or --each-word
    bool inPlace = false;
    bool check = false;
    bool steps = false;
    bool shorten = false;  // the result rewritten into the shortest text that plays the same
    bool split = false;    // the fewest parts that fit --limit, as files of their own
    NotesOf notes = NotesOf::kNone;
    // --midi and --midi-input: the notes go to `output` as a MIDI file.
    NotesOf midi = NotesOf::kNone;
    // --from-midi: MML made from this MIDI file instead of FILEs converted,
    // on a grid of --grid steps a whole note, in at most --tracks tracks.
    std::optional<std::string> fromMidi;
    std::uint64_t grid = 64;
    std::optional<std::uint64_t> tracks;
    bool quiet = false;   // no findings reported
    bool strict = false;  // a finding makes the exit status 1
    // Replace a file even where that parts it from its other names, its
    // owner or its mode; convert with -i a song that looks converted already.
    bool force = false;
};

enum class Request { kRun, kHelp, kVersion };

struct UsageError {
    std::string message;
};

// Reads the arguments (the program's name first, as in argv) into
// `options`; UsageError for an option it does not know, a missing or
// malformed value, or options that do not go together.
Request parseArguments(const std::vector<std::string>& args, Options& options);

// What --help shows.
std::string_view usageText();

}  // namespace mmlconv::file_tool
