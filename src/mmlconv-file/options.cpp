// The command line of mmlconv-file.
#include "mmlconv-file/options.hpp"

#include <algorithm>

#include "stage/mml_bytes.hpp"

namespace mmlconv::file_tool {

namespace {

// Turns the argument list into an Options and refuses what does not go together. parseArguments
// walks the arguments once, left to right, and only records them; apart from repeated options and
// malformed values, conflicts wait until the walk is over, so the order of the options does not
// matter. Then checkFromMidi, checkMidi and checkCombinations run in that order, and the last
// hands over to checkSplit for --split. The order counts, because checkMidi moves the MIDI path
// into options.output, which the later checks read. Each refusal is thrown as a UsageError whose
// message is ready to print.
constexpr std::string_view kUsage =
    R"(Usage: mmlconv-file [OPTION]... [FILE]...
Convert the MML song in each FILE for a player that cannot play note numbers,
dotted rests, dotted notes before a tie or small-scale volumes, and write the
result to standard output, FILEs one after another. With no FILE, or where
FILE is -, read standard input. A FILE is one song: its blanks, tabs and line
ends are kept byte for byte, and what the song sets (octave, length, track)
carries on past them. Where the result still holds what the game cannot play,
a warning says so on standard error, at its FILE:LINE:COLUMN.

  -o, --output=FILE  write the result to FILE instead (at most one input);
                     a plain FILE is replaced only once the whole result is
                     written, so a failure leaves it as it was
  -i, --in-place     rewrite each FILE with its conversion, safely; a FILE
                     that conversion would not change is left untouched, and
                     so is one that looks converted already
      --force        with -i or -o, replace a file even if it has other names
                     (hard links), is read-only for you, or has an owner or
                     group its replacement cannot keep; with -i, convert a
                     song that looks converted already
      --check        write no file; print the name of each FILE whose
                     conversion differs from it
      --limit=N[,N]...
                     warn of every track (the song between two commas) longer
                     than N characters once converted; a list gives the
                     tracks their limits in order, the last for the rest:
                     --limit 1200,800,500
      --split        with --limit, write each FILE as the fewest parts whose
                     tracks are within their limits once converted, each a
                     song that plays its stretch of the song: NAME.part1.EXT,
                     NAME.part2.EXT, ... beside FILE, or in the folder -o
                     names; a part's name that is taken is left alone unless
                     --force; standard input gives one MML@...; line a part
                     on standard output; with --shorten, the parts fit once
                     converted and shortened; with --from-midi=IN.mid, the
                     imported song as IN.part1.mml, ..., fitting as written
      --shorten      write the result as the shortest text that plays the same
                     notes, each track setting its own octave, length and
                     volume; --limit then weighs the shortened tracks
      --each-line    convert each line as a song of its own
      --each-word    convert each word (between blanks, tabs and line ends)
                     on its own, as the console program mmlconv does
      --steps        instead of the result, show each line (each word with
                     --each-word) after each pass
      --notes        instead of the result, show the notes the result plays:
                     track, start, length (in whole notes), pitch (O5C is 60)
                     and volume, one a line, tab-separated
      --input-notes  the same for the notes the song was written to play
      --midi=OUT     instead of the result, write a MIDI file of the notes it
                     plays to OUT (a Standard MIDI File, one track for each
                     track of the song; at most one FILE)
      --midi-input=OUT
                     the same for the notes the song was written to play
      --from-midi=IN.mid
                     instead of converting, write the MIDI file IN.mid as MML
                     the game plays: a track for each voice of its chords,
                     tempo as t, velocity as V, lengths the game plays
      --grid=N       with --from-midi, move every note to the nearest 1/N of
                     a whole note: 64 (the default), 32 or 16
      --tracks=N     with --from-midi, keep at most N tracks (the game's)
  -q, --quiet        no warnings
      --strict       exit with status 1 if there is any warning
  -h, --help         show this help and exit
      --version      show the version and exit
      --             end the options: every later argument is a FILE

-i and --check go with --limit but not with -o or each other; -i needs a
FILE and cannot rewrite standard input; --steps, --notes and --input-notes go
with -o, not with -i, --check or each other; --midi and --midi-input with
none of these nor -o, --each-line or --each-word; --from-midi takes no FILE
and goes with -o, --limit, --split, --grid, --tracks, -q and --strict alone; --force
needs -i, -o or --split. -i rewrites only plain files, and leaves a FILE that
another program changes while it is converted as it is.

Exit status: 0 done; 1 --check found a FILE that would change, --limit a
track too long, or --strict a warning; 2 a usage error, or a FILE that could
not be read, written or replaced.
)";

// Reads the option at args[at] if it is `longName` or `shortName` with a
// value ("--output=F", "--output F", "-oF", "-o F"), moving `at` past the
// value. False if the argument is another option.
bool valueOption(std::string_view longName, std::string_view shortName, const std::vector<std::string>& args,
                 std::size_t& at, std::string& value) {
    // This view points into args, not at the index, so it still names the option after `at` has
    // moved on to the value.
    std::string_view arg = args[at];
    // An empty shortName means the option has no short form. It cannot match here, since the
    // caller has already taken arguments shorter than two characters as FILEs.
    if (arg == longName || arg == shortName) {
        // The next argument is the value whatever it looks like: "--output --check" names a file
        // called "--check". Only the end of the list leaves the option without one.
        if (at + 1 == args.size()) throw UsageError{std::string(arg) + " needs a value"};
        value = args[++at];
        return true;
    }
    // The '=' must follow the name directly, so "--midi-input=x" is not taken for "--midi".
    // Nothing after the '=' gives an empty value, which is left to the caller to judge.
    if (arg.size() > longName.size() && arg.starts_with(longName) && arg[longName.size()] == '=') {
        value = arg.substr(longName.size() + 1);
        return true;
    }
    // Everything after the short name belongs to the value, so "-oout.mml" gives "out.mml". The
    // long forms are tried first.
    if (!shortName.empty() && arg.size() > shortName.size() && arg.starts_with(shortName)) {
        value = arg.substr(shortName.size());
        return true;
    }
    // Neither `at` nor `value` has been touched on this path, so the caller can go on to try the
    // next option with the same variables.
    return false;
}

// Turns the optional that TrackLimits::parse returns into a UsageError quoting the text, so the
// caller gets either usable limits or an exception.
TrackLimits parseLimits(std::string_view text) {
    std::optional<TrackLimits> limits = TrackLimits::parse(text);
    if (!limits)
        throw UsageError{"--limit needs a number of characters, or a list of them such as 1200,800,500, not '" +
                         std::string(text) + "'"};
    return *limits;
}

// --split writes files of its own: -o names their folder, and only the
// options that say how to convert and what to report go with it.
void checkSplit(const Options& options) {
    // Tested before -o is looked at: by now checkMidi has put the MIDI path into options.output,
    // where --split would read it as the folder for the parts.
    if (options.midi != NotesOf::kNone)
        throw UsageError{"--split writes parts of an MML song; it goes with neither --midi nor --midi-input"};
    // The limits are required here because the splitter dereferences options.limits without
    // testing it again.
    if (!options.limits) throw UsageError{"--split needs the limits to fit, as --limit 1200,800,500"};
    if (options.inPlace || options.check || options.steps || options.notes != NotesOf::kNone)
        throw UsageError{"--split writes parts; it goes with neither -i, --check, --steps, --notes nor --input-notes"};
    if (options.unit != TextUnit::kSong)
        throw UsageError{"--split splits a FILE as one song; it takes no --each-line or --each-word"};
    // With --from-midi the list of FILEs is empty, as checkFromMidi has made sure, so only the
    // MIDI name can tell. Otherwise standard input is read when no FILE is given or when any of
    // them is "-".
    const bool standardInput =
        options.fromMidi ? *options.fromMidi == "-"
                         : options.files.empty() ||
                               std::find(options.files.begin(), options.files.end(), "-") != options.files.end();
    if (options.output && standardInput)
        throw UsageError{
            "--split writes the parts of standard input to standard output; -o is for the parts of a FILE"};
}

// Checks --midi and --midi-input and makes the file they name the output. It must run before
// checkCombinations, which counts that file as an output: --force with --midi is accepted only
// because options.output is set by then.
void checkMidi(Options& options, const std::optional<std::string>& midiFile) {
    if (options.midi == NotesOf::kNone) return;
    // At this point options.output can only come from -o, since the MIDI path is still held apart
    // in midiFile. Once the assignment below is made, the two can no longer be told apart.
    if (options.output) throw UsageError{"--midi and --midi-input name the file they write; they take no -o"};
    if (options.inPlace || options.check || options.steps || options.notes != NotesOf::kNone)
        throw UsageError{"--midi and --midi-input go with neither -i, --check, --steps, --notes nor --input-notes"};
    if (options.unit != TextUnit::kSong)
        throw UsageError{"--midi and --midi-input write one song; they go with neither --each-line nor --each-word"};
    if (options.files.size() > 1) throw UsageError{"--midi and --midi-input take one FILE at most"};
    options.output = midiFile;
}

// Reads a whole number from 1 to 999999999 written in decimal digits alone; a sign, a blank or a
// suffix is refused. Leading zeros are allowed, so "007" is 7.
std::uint64_t parseCount(std::string_view option, std::string_view text) {
    std::uint64_t value = 0;
    // Nine digits at most keep the value far below what 64 bits hold, so the multiplication below
    // cannot overflow.
    bool digits = !text.empty() && text.size() <= 9;
    for (char c : text) {
        // Once a character is no digit the flag stays false and the value stops growing: "12a"
        // leaves 12 behind, but the flag has it refused below. "64" goes through 6 to 64.
        digits = digits && isDigit(c);
        if (digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || value == 0)
        throw UsageError{std::string(option) + " needs a number of 1 or more, not '" + std::string(text) + "'"};
    return value;
}

// Checks --from-midi against the other options, and --grid and --tracks against its absence. It
// runs first, so the later checks can rely on there being no FILEs and no --midi beside it.
void checkFromMidi(const Options& options, bool gridGiven) {
    if (!options.fromMidi) {
        // The grid has a default of 64, so its value cannot show whether --grid was given, and a
        // flag has to say so. The tracks are an optional and tell it themselves.
        if (gridGiven || options.tracks) throw UsageError{"--grid and --tracks are for --from-midi"};
        return;
    }
    if (!options.files.empty()) throw UsageError{"--from-midi reads its own file; it takes no FILE"};
    // --force is let through only with --split, where it replaces parts that exist already; with
    // -o alone it is refused here. --shorten is not tested here but in checkCombinations.
    if (options.inPlace || options.check || options.steps || options.notes != NotesOf::kNone ||
        options.midi != NotesOf::kNone || options.unit != TextUnit::kSong || (options.force && !options.split))
        throw UsageError{"--from-midi goes with -o, --limit, --split, --grid, --tracks, -q and --strict alone"};
    // parseCount accepts any number from 1 up, so a grid such as 48 gets this far and is refused
    // here.
    if (options.grid != 64 && options.grid != 32 && options.grid != 16)
        throw UsageError{"--grid is 64, 32 or 16 (the finest length the game plays), not " +
                         std::to_string(options.grid)};
}

// Checks the remaining pairs of options and stops at the first that clashes, so a command line
// with several faults gets one message.
void checkCombinations(const Options& options) {
    // The two --shorten rules come before the branch to --split because they hold for it as well.
    if (options.shorten && (options.fromMidi || options.midi != NotesOf::kNone))
        throw UsageError{"--shorten shortens the result; it goes with neither --midi, --midi-input nor --from-midi"};
    if (options.shorten && options.unit == TextUnit::kWord)
        throw UsageError{"--shorten shortens songs; with --each-word every word would be a song of its own"};
    // --split leaves here because the rules below do not fit it: its -o names a folder and may
    // serve several FILEs, and its --force needs neither -i nor -o.
    if (options.split) return checkSplit(options);
    if (options.inPlace && options.output) throw UsageError{"-i rewrites each FILE; it takes no -o"};
    if (options.check && options.output) throw UsageError{"--check writes no file; it takes no -o"};
    if (options.inPlace && options.check) throw UsageError{"-i and --check do not go together"};
    if (options.steps && (options.inPlace || options.check || options.limits))
        throw UsageError{"--steps shows the passes; it goes with neither -i, --check nor --limit"};
    if (options.notes != NotesOf::kNone && (options.inPlace || options.check || options.steps))
        throw UsageError{"--notes and --input-notes show notes; they go with neither -i, --check nor --steps"};
    // An output set by checkMidi counts too, so --force can be used to replace the file of --midi
    // or --midi-input.
    if (options.force && !options.inPlace && !options.output)
        throw UsageError{"--force is for the files -i, -o and --split replace; it needs one of them"};
    if (options.output && options.files.size() > 1) throw UsageError{"-o takes one FILE at most"};
    if (options.inPlace && options.files.empty()) throw UsageError{"-i needs a FILE to rewrite"};
    // A "-" anywhere in the list is refused, even among plain files, so none of them is rewritten
    // before the fault is found.
    if (options.inPlace && std::find(options.files.begin(), options.files.end(), "-") != options.files.end())
        throw UsageError{"-i cannot rewrite standard input"};
}

}  // namespace

// Fills `options` as it goes, so after a UsageError it holds whatever came before the fault. Help
// and version return at once, without the checks: "-i -o x --help" shows the help, while an
// unknown option standing before --help is still an error.
Request parseArguments(const std::vector<std::string>& args, Options& options) {
    bool optionsEnded = false;
    std::optional<std::string> midiFile;
    bool gridGiven = false;
    // Starts at 1 to pass over the program's name. valueOption may advance the index once more
    // within a round, when the value is an argument of its own.
    for (std::size_t at = 1; at < args.size(); ++at) {
        std::string_view arg = args[at];
        std::string value;
        // A lone "-" is shorter than two characters and so becomes a FILE, as does an empty
        // argument. After "--" everything does, a second "--" included.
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
        } else if (arg == "--shorten") {
            options.shorten = true;
        } else if (arg == "--split") {
            options.split = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--each-line" || arg == "--each-word") {
            if (options.unit != TextUnit::kSong) throw UsageError{"--each-line and --each-word do not go together"};
            options.unit = arg == "--each-line" ? TextUnit::kLine : TextUnit::kWord;
        } else if (arg == "--notes" || arg == "--input-notes") {
            if (options.notes != NotesOf::kNone) throw UsageError{"--notes and --input-notes do not go together"};
            options.notes = arg == "--notes" ? NotesOf::kConversion : NotesOf::kInput;
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (valueOption("--output", "-o", args, at, value)) {
            if (options.output) throw UsageError{"-o is given more than once"};
            options.output = value;
        } else if (valueOption("--midi", "", args, at, value) || valueOption("--midi-input", "", args, at, value)) {
            if (options.midi != NotesOf::kNone) throw UsageError{"--midi and --midi-input are given more than once"};
            // The name is read from the argument as typed, since both options share this branch.
            // The longer name is the one to test for, as "--midi" is the beginning of both.
            options.midi = arg.starts_with("--midi-input") ? NotesOf::kInput : NotesOf::kConversion;
            // Held outside options.output until checkMidi has seen whether -o was given too.
            midiFile = value;
        } else if (valueOption("--from-midi", "", args, at, value)) {
            if (options.fromMidi) throw UsageError{"--from-midi is given more than once"};
            options.fromMidi = value;
        } else if (valueOption("--grid", "", args, at, value)) {
            options.grid = parseCount("--grid", value);
            gridGiven = true;
        } else if (valueOption("--tracks", "", args, at, value)) {
            options.tracks = parseCount("--tracks", value);
        } else if (valueOption("--limit", "", args, at, value)) {
            if (options.limits) throw UsageError{"--limit is given more than once"};
            options.limits = parseLimits(value);
        } else {
            throw UsageError{"unknown option '" + std::string(arg) + "'"};
        }
    }
    // Keep this order: checkMidi relies on options.output still being that of -o alone, and
    // checkCombinations relies on checkMidi having filled it in.
    checkFromMidi(options, gridGiven);
    checkMidi(options, midiFile);
    checkCombinations(options);
    return Request::kRun;
}

std::string_view usageText() { return kUsage; }

}  // namespace mmlconv::file_tool
