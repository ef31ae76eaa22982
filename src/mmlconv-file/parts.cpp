// --split in mmlconv-file: the rules are in parts.hpp, the splitting in
// song/split.hpp.
#include "mmlconv-file/parts.hpp"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "findings/findings.hpp"
#include "io/files/files.hpp"
#include "midi/smf.hpp"
#include "song/split.hpp"

namespace mmlconv::file_tool {

namespace {

using io::FileError;

// Splits songs, or one imported MIDI file, into parts that are written as files or to standard
// output. splitFiles opens standard output once and passes each name to a Splitter, which reads
// the whole input, has song::splitSong cut it, writes the parts and then reports the findings. A
// file that cannot be read, split or written is reported under its own name, and the next one is
// still tried. The parts of one song are put in place in two passes, so a failure while they are
// being written replaces nothing.
std::string readAll(io::InputFile& input) {
    std::string text;
    // An empty block marks the end of the input. Each block is copied into the text before the
    // next read.
    for (std::string_view block; !(block = input.read()).empty();) text.append(block);
    return text;
}

// Where a part starts, in beats (quarter notes) from the song's start:
// "8", "8.5", "0.0625". Parts start at sixty-fourths of a whole note.
std::string beats(music::Fraction start) {
    // A sixty-fourth of a whole note is a sixteenth of a beat. The division is exact only for
    // denominators that divide 64. 17/8 of a whole note gives 17 * 8 = 136 sixteenths: 136 / 16 is
    // 8, with 8 left over, which makes "8.5".
    const std::uint64_t sixteenths = start.numerator * (64 / start.denominator);
    std::string text = std::to_string(sixteenths / 16);
    if (const std::uint64_t rest = sixteenths % 16; rest != 0) {
        std::string decimals = std::to_string(rest * 625);  // sixteenths of a beat in ten-thousandths
        // Zeros in front keep the place value: one sixteenth is 625, padded to "0625". Trimming
        // the zeros at the end turns 5000 into "5", and it stops in time because the rest is not
        // 0.
        decimals.insert(0, 4 - decimals.size(), '0');
        while (decimals.back() == '0') decimals.pop_back();
        text += "." + decimals;
    }
    return text;
}

// "song.part2.mml, 8 beats in: track 1 1180/1200, track 2 790/800, track 3 480/500".
std::string tableLine(std::string_view shown, const music::Part& part) {
    std::string line(shown);
    line.append(", ").append(beats(part.start)).append(" beats in:");
    for (const music::PartTrack& track : part.tracks) {
        line.append(track.number == 1 ? " track " : ", track ").append(std::to_string(track.number));
        line.append(" ").append(std::to_string(track.length)).append("/").append(std::to_string(track.limit));
        if (track.over()) line += " (over)";
    }
    return line;
}

// The folder a FILE is in, with its separator, and its own name.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
    // The folder keeps its separator, so folder + name gives the path back: "songs/a.mml" becomes
    // "songs/" and "a.mml". A path without a separator has an empty folder.
    std::size_t slash = path.rfind('/');
    if (io::kBackslashSeparatesFolders) {
        const std::size_t backslash = path.rfind('\\');
        // Where both separators count, the later one ends the folder.
        if (backslash != std::string::npos && (slash == std::string::npos || backslash > slash)) slash = backslash;
    }
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Parts `first` to `last` as a songwriter reads them, with the verb:
// "part 1 is", "parts 2-4 are", "no part is".
std::string partsAre(std::size_t first, std::size_t last) {
    if (first > last) return "no part is";
    if (first == last) return "part " + std::to_string(first) + " is";
    return "parts " + std::to_string(first) + "-" + std::to_string(last) + " are";
}

// Handles one input at a time and keeps no state between them. It holds references only, so the
// options, the reports and the output must outlive it.
class Splitter {
public:
    Splitter(const Options& options, Reports& reports, io::BlockWriter& out)
        : options_(options), reports_(reports), out_(out) {}

    void handle(const std::string& name);
    void handleMidi(const std::string& name);

private:
    void report(const std::string& shown, std::string_view text, const song::SongParts& split);
    void write(const std::string& name, const std::string& named, const song::SongParts& split);
    void writeParts(const std::string& name, const std::string& named, const song::SongParts& split);
    void toStandardOutput(const song::SongParts& split);

    const Options& options_;
    Reports& reports_;
    // Takes the parts themselves when the song comes from standard input, and otherwise the table
    // of the files written.
    io::BlockWriter& out_;
};

void Splitter::handle(const std::string& name) {
    const bool standard = name == "-";
    const std::string shown = standard ? "standard input" : shownName(name);
    try {
        io::InputFile input = standard ? io::InputFile::standardInput() : io::InputFile::open(name);
        const std::string text = readAll(input);
        const song::SongParts split =
            song::splitSong(text, *options_.limits, standard ? song::PartForm::kLine : song::PartForm::kFile,
                            {.shorten = options_.shorten});
        // A refusal ends this input before anything is written.
        if (split.refusal) return reports_.failure(shown, *split.refusal);
        // Writing comes before the findings, so when it throws, only the failure is reported.
        write(name, name, split);
        report(shown, text, split);
    } catch (const FileError& error) {
        reports_.failure(shown, error.what());
    } catch (const std::bad_alloc&) {
        reports_.failure(shown, "out of memory");
    }
}

// The imported song is game-ready: split as it is written, its findings
// those of the import (reported as it is read) and of the split.
void Splitter::handleMidi(const std::string& name) {
    const bool standard = name == "-";
    const std::string shown = standard ? "standard input" : shownName(name);
    try {
        // An empty result has already been reported by readMidi, so nothing is added here.
        const std::optional<midi::Imported> imported = readMidi(name, options_, reports_);
        if (!imported) return;
        const song::SongParts split =
            song::splitSong(imported->text, *options_.limits, standard ? song::PartForm::kLine : song::PartForm::kFile,
                            {.written = true});
        if (split.refusal) return reports_.failure(shown, *split.refusal);
        // IN.mid's parts are IN.part1.mml, ...: MML, not MIDI.
        std::string named = name;
        const std::size_t dot = named.rfind('.');
        // The dot must lie inside the file's own name and not begin it. In "songs/in.mid" the
        // folder is 6 long and the dot is at 8, so ".mid" goes; in "songs/.mid" the dot is at 6
        // and the name stays whole. A dot in a folder's name is left alone.
        if (dot != std::string::npos && dot > folderAndName(named).first.size()) named.erase(dot);
        // The original name goes along because write() tells standard input by it and writeParts
        // lists it among the files given.
        write(name, named + ".mml", split);
        if (!options_.quiet) reports_.warnings(shown, split.findings, split.findings.size());
        // A stretch that does not fit counts as a finding even without --strict, and --quiet
        // silences only the message.
        if (!split.findings.empty()) reports_.finding();
    } catch (const FileError& error) {
        reports_.failure(shown, error.what());
    } catch (const std::bad_alloc&) {
        reports_.failure(shown, "out of memory");
    }
}

// The parts of FILE `name` (standard input for "-"), named after `named`.
void Splitter::write(const std::string& name, const std::string& named, const song::SongParts& split) {
    if (name == "-") return toStandardOutput(split);
    writeParts(name, named, split);
}

// The song's own findings, as a conversion of it finds them, and each
// stretch no cut brings within its limit.
void Splitter::report(const std::string& shown, std::string_view text, const song::SongParts& split) {
    std::vector<findings::Finding> all = findings::check(text);
    all.insert(all.end(), split.findings.begin(), split.findings.end());
    // A stable sort keeps the song's own finding ahead of the split's where both stand at the same
    // position.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
    if (!options_.quiet) reports_.warnings(shown, all, all.size());
    if (!split.findings.empty() || (options_.strict && !all.empty())) reports_.finding();
}

void Splitter::toStandardOutput(const song::SongParts& split) {
    for (std::size_t k = 0; k < split.parts.size(); ++k) {
        // Only the songs go to standard output; the table goes to standard error, so the result
        // can be piped on.
        put(out_, split.texts[k]);
        if (!options_.quiet) io::writeErrorLine(tableLine("part " + std::to_string(k + 1), split.parts[k]));
    }
}

void Splitter::writeParts(const std::string& name, const std::string& named, const song::SongParts& split) {
    auto [folder, file] = folderAndName(named);
    if (options_.output) {
        folder = *options_.output;
        // The separator is added only where it is missing. An empty folder stays empty, since a
        // "/" alone would mean the root.
        if (!folder.empty() && folder.back() != '/' && !(io::kBackslashSeparatesFolders && folder.back() == '\\'))
            folder += '/';
    }
    std::vector<std::string> paths;
    for (std::size_t k = 0; k < split.texts.size(); ++k) paths.push_back(folder + song::partName(file, k + 1));

    // Every part written and on disk before any is put in place.
    std::vector<std::unique_ptr<io::Replacement>> replacements;
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const std::string shownPart = shownName(paths[k]);
        try {
            // The replacement joins the list before anything is written to it, so if a later step
            // throws, the cleanup below discards it with the others.
            replacements.push_back(std::make_unique<io::Replacement>(paths[k]));
            io::Replacement& part = *replacements.back();
            // Once is enough, as the parts share one folder. The list passed along names all the
            // parts and the input.
            if (k == 0) {
                std::vector<std::string> given = paths;
                given.push_back(name);
                reportLeftovers(reports_, io::removeLeftovers(part.directory(), given));
            }
            // This is thrown while the parts are only being prepared, so one taken name stops the
            // whole set. The catch below puts the part's number and name in front of the message.
            if (part.existing() && !options_.force)
                throw FileError("is there already, so no part is written (--force replaces it)");
            part.write(split.texts[k]);
            part.settle();
        } catch (const FileError& error) {
            for (auto& written : replacements) written->discard();
            throw FileError(std::string("part ") + std::to_string(k + 1) + ", " + shownPart + ": " + error.what());
        }
    }
    for (std::size_t k = 0; k < paths.size(); ++k) {
        try {
            replacements[k]->commit();
        } catch (const FileError& error) {
            // The parts before this one are in place already and stay there; this one and those
            // after it are dropped.
            for (std::size_t later = k; later < paths.size(); ++later) replacements[later]->discard();
            // k counts from 0, so it is also the number of parts in place. If the third of four
            // fails, k is 2 and the message ends "parts 1-2 are in place, parts 3-4 are not".
            throw FileError(std::string("part ") + std::to_string(k + 1) + ", " + shownName(paths[k]) + ": " +
                            error.what() + "; " + partsAre(1, k) + " in place, " + partsAre(k + 1, paths.size()) +
                            " not");
        }
    }
    for (std::size_t k = 0; k < paths.size(); ++k) put(out_, tableLine(shownName(paths[k]), split.parts[k]) + "\n");
}

}  // namespace

// Reads and imports one MIDI file. An empty result means the reason has been reported; a FileError
// from opening or reading passes through to the caller.
std::optional<midi::Imported> readMidi(const std::string& name, const Options& options, Reports& reports) {
    const std::string shown = name == "-" ? "standard input" : shownName(name);
    io::InputFile input = name == "-" ? io::InputFile::standardInput() : io::InputFile::open(name);
    const std::string bytes = readAll(input);
    midi::ReadResult file = midi::read(bytes);
    if (file.error) {
        reports.failure(shown, "is no MIDI file that can be read: " + file.error->toString());
        return std::nullopt;
    }
    // The file can be dereferenced because a result without an error holds one. Shortening is
    // fixed here, as --shorten is refused with --from-midi.
    midi::Imported imported = midi::importFile(
        *file.file,
        {.grid = options.grid, .tracks = options.tracks, .dialect = music::Dialect::kWritten, .shorten = true});
    if (imported.refusal) {
        reports.failure(shown, "cannot be written as MML: " + *imported.refusal);
        return std::nullopt;
    }
    if (!options.quiet)
        for (const midi::Finding& finding : imported.findings) reports.warning(shown, std::nullopt, finding.message);
    // Findings of the import count only with --strict, unlike those of the split.
    if (options.strict && !imported.findings.empty()) reports.finding();
    return imported;
}

void splitFiles(const Options& options, Reports& reports) {
    try {
        io::OutputFile out = io::OutputFile::standardOutput();
        Splitter splitter(options, reports, out);
        if (options.fromMidi) {
            splitter.handleMidi(*options.fromMidi);
        } else if (options.files.empty()) {
            splitter.handle("-");
        }
        // This loop stands outside the branches above: with --from-midi the list is empty, as
        // parseArguments refuses FILEs beside it.
        for (const std::string& name : options.files) splitter.handle(name);
        // Closed inside the try, so that a FileError raised on closing is reported as a failure of
        // standard output.
        out.close();
    } catch (const FileError& error) {
        reports.failure("standard output", error.what());
    } catch (const WriteFailure& failure) {
        reports.failure("standard output", failure.reason);
    }
}

}  // namespace mmlconv::file_tool
