// The per-file work of mmlconv-file.
//
// A file streams through in blocks: the text converter takes any block, as
// one song (or each line or word on its own), and hands its conversion to a
// sink, which writes it out (or its notes), compares it with the input
// (--check, and -i to leave unchanged files alone) and hands it to the
// findings' checker, with the sources that place what it finds in the FILE.
// Nothing holds a whole file, so a file of any size takes the same small
// memory; --steps too, which shows a line over 1 MiB in part.
//
// A file is replaced whole or not at all, and never so as to lose a change
// without a word. -i FILE and -o FILE (a plain file, or a new one) write to
// a Replacement, put in the file's place once everything has succeeded:
// "-o out.mml missing.mml" leaves out.mml as it was. A file that another
// program changed meanwhile is left as that program left it; one whose
// replacement would part it from its other names, its owner or a read-only
// mode is left too, unless --force, and then the loss is said.
#include "mmlconv-file/run.hpp"

#include <algorithm>
#include <new>
#include <thread>

#include "io/shared/helper_threads.hpp"
#include "midi/import.hpp"
#include "midi/smf.hpp"
#include "mmlconv-file/comparison.hpp"
#include "mmlconv-file/parts.hpp"
#include "song/checked_conversion.hpp"
#include "song/checking_thread.hpp"

namespace mmlconv::file_tool {

using io::FileError;
using io::FileInfo;
using io::InputFile;
using io::OutputFile;
using io::Replacement;

constexpr std::string_view kForceReplaces = "(--force replaces it anyway)";

// The result on its way out: written, compared with the input, or its notes
// shown. With --shorten it is the shortened conversion.
struct Run::Written final : public mmlconv::Sink {
    io::BlockWriter* writer = nullptr;
    Comparison* comparison = nullptr;
    NoteShow* notes = nullptr;
    const mmlconv::TextConverter* converter = nullptr;

    void feed(mmlconv::Chunk chunk) override {
        if (writer) put(*writer, chunk.bytes);
        if (comparison) comparison->feedOutput(chunk.bytes);
        if (notes) notes->feed(chunk.bytes);
    }
    // Bytes outside every MML@ song are written as they stand and read as
    // no song's.
    void outside(mmlconv::Chunk chunk) override {
        if (writer) put(*writer, chunk.bytes);
        if (comparison) comparison->feedOutput(chunk.bytes);
    }
    void finish() override {
        if (notes) notes->finishSong();
    }
};

// The conversion on its way to whichever of these are in use: the MIDI
// file, and through the checks (and the shortener, with --shorten) to
// `written`.
struct Run::Result final : public mmlconv::Sink {
    Written written;
    io::BlockWriter*& writer = written.writer;
    Comparison*& comparison = written.comparison;
    NoteShow*& notes = written.notes;  // of the result
    findings::Checker* checker = nullptr;
    bool checksOutput = false;  // the checker is given the conversion
    bool shorten = false;       // `written` is given the shortened conversion
    NoteShow* inputNotes = nullptr;
    MidiShow* midi = nullptr;
    std::optional<song::CheckedConversion> checked;  // made once the rest is known

    void feed(mmlconv::Chunk chunk) override {
        if (midi) midi->feedOutput(chunk);
        // Before the checker reads the chunk: it may hand its notes on.
        if (notes && written.converter->holdsSongs()) notes->numberSongs();
        checked->feed(chunk);
    }
    void finish() override { checked->finish(); }
    // Outside every song nothing is converted, shortened or checked; a song
    // has ended before it.
    void outside(mmlconv::Chunk chunk) override { checked->outside(chunk); }
};

namespace {

// The threads that shorten a song's tracks beside the one converting it: one
// for each other core, up to sixteen (past about a dozen, the converting
// thread, which checks the conversion too, sets the pace); none on a single
// core.
unsigned shorteningThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 1 ? std::min(cores - 1, 16u) : 0;
}

}  // namespace

void Run::convertFile(InputFile& input, Result& result) {
    result.checksOutput = checksOutput();
    if (checksBeside(result)) return convertBeside(input, result);
    // -i asks of the song as it came whether it looks converted already.
    const bool checksInput = result.checksOutput || options_.inPlace;
    // The MIDI file of the conversion places its findings by the sources too.
    const bool tracksSources = result.checksOutput || options_.midi == NotesOf::kConversion;
    // Tracks are shortened side by side where a song's end (or the bytes
    // outside it) follows its bytes; lines and words are fed their layout
    // between them, which is written at once.
    const bool shortensApart = result.shorten && options_.unit == TextUnit::kSong;
    {
        // The shortening threads start here, as helpers: an ending signal
        // sent while a new file is named waits for the name, whichever
        // thread the system would give it to.
        io::HelperThreadStart helper;
        result.checked.emplace(
            result.checksOutput ? result.checker : nullptr,
            song::CheckedConversion::Outputs{.converted = result.shorten ? nullptr : &result.written,
                                             .shortened = result.shorten ? &result.written : nullptr,
                                             .shorteningThreads = shortensApart ? shorteningThreads() : 0});
    }
    mmlconv::TextConverter converter(result, options_.unit, tracksSources);
    result.written.converter = &converter;
    // The input's notes, song by song where the file holds MML@ songs.
    struct InputSongs {
        NoteShow* notes;
        SongSplitter splitter;
        void startSong() {
            if (splitter.holdsSongs()) notes->numberSongs();
        }
        void feedSong(std::string_view bytes) { notes->feed(bytes); }
        void outside(std::string_view) {}
        void finishSong(bool) { notes->finishSong(); }
    } inputSongs{result.inputNotes, SongSplitter()};
    const bool inputInSongs = result.inputNotes && options_.unit == TextUnit::kSong;
    for (std::string_view block; !(block = input.read()).empty();) {
        if (checksInput) result.checker->feedInput(block);
        if (result.midi) result.midi->feedInput(block);
        if (inputInSongs) {
            inputSongs.splitter.feed(block, inputSongs);
        } else if (result.inputNotes) {
            result.inputNotes->feed(block);
        }
        if (result.comparison) {
            result.comparison->feedInput(block);
            // Once a check has its answer and nothing else is asked of the
            // file, the rest of it has nothing to tell.
            if (!result.writer && !result.checksOutput && result.comparison->differs()) return;
        }
        converter.feed(block);
    }
    converter.finish();
    if (inputInSongs) {
        inputSongs.splitter.finish(inputSongs);
    } else if (result.inputNotes) {
        result.inputNotes->finishSong();
    }
    result.checker->finish();
}

// Where the conversion is written out (or compared) as it stands, the
// findings are made on a thread of their own: this one converts the file as
// --quiet does, and the checking thread converts each block again with the
// sources that place what it finds. With --shorten, the input's notes or
// a MIDI file, which read the conversion (or the input) with its sources
// too, the checker reads it beside them on this thread. The conversion's
// notes are read on this thread, beside the findings, where the processor
// has more than one core; on one core, the checker's reading serves them
// both (notesHandedOn).
bool Run::checksBeside(const Result& result) const {
    return result.checksOutput && !result.shorten && !result.inputNotes && !result.midi && !notesHandedOn();
}

bool Run::notesHandedOn() const {
    return options_.notes == NotesOf::kConversion && checksOutput() && !options_.shorten &&
           std::thread::hardware_concurrency() == 1;
}

void Run::convertBeside(InputFile& input, Result& result) {
    result.checked.emplace(nullptr, song::CheckedConversion::Outputs{.converted = &result.written});
    mmlconv::TextConverter converter(result, options_.unit);
    result.written.converter = &converter;
    std::optional<song::CheckingThread> checking;
    {
        io::HelperThreadStart helper;
        checking.emplace(*result.checker, song::CheckingThread::Options{.unit = options_.unit});
    }
    for (std::string_view block; !(block = input.read()).empty();) {
        checking->feed(block);
        if (result.comparison) result.comparison->feedInput(block);
        converter.feed(block);
    }
    converter.finish();
    checking->finish();
}

// The file is written whole once the song has ended, or not at all: a song
// that cannot be a MIDI file fails, and the output is left as it was.
void Run::writeMidi(const std::string& shown, MidiShow& midi) {
    midi::Exported exported = midi.finish();
    if (exported.refusal) return reports_.failure(shown, "cannot be written as MIDI: " + *exported.refusal);
    put(*out_, exported.bytes);
    if (!options_.quiet) {
        for (const midi::Finding& finding : exported.findings)
            reports_.warning(shown, finding.position ? std::optional(midi.place(*finding.position)) : std::nullopt,
                             "MIDI file: " + finding.message);
    }
    if (options_.strict && !exported.findings.empty()) reports_.finding();
}

// --from-midi: the file is read whole (its tracks give their lengths
// first), and the MML made of it checked as a conversion is, so that
// --limit and the findings say what they say of any song.
void Run::importMidi(const std::string& name) {
    std::string shown = name == "-" ? "standard input" : shownName(name);
    try {
        std::optional<midi::Imported> read = readMidi(name, options_, reports_);
        if (!read) return;
        const midi::Imported& imported = *read;
        put(*out_, imported.text);
        findings::Checker checker({.limits = options_.limits, .gameReady = true});
        std::vector<Source> sources(imported.text.size());
        for (std::size_t i = 0; i < sources.size(); ++i) sources[i] = Source::at(i);
        checker.feedInput(imported.text);
        checker.feedOutput({imported.text, sources.data()});
        checker.finishSong();
        checker.finish();
        reportFindings(shown, checker);
    } catch (const FileError& error) {
        reports_.failure(shown, error.what());
    } catch (const std::bad_alloc&) {
        reports_.failure(shown, "out of memory");
    }
}

void Run::reportFindings(const std::string& shown, const findings::Checker& checker) {
    if (!options_.quiet) reports_.warnings(shown, checker.findings(), checker.count());
    // A track over its limit is found whether or not its warning is among
    // those shown.
    if ((options_.strict && checker.count() > 0) || checker.overLimit()) reports_.finding();
}

void Run::run() {
    if (options_.split) return splitFiles(options_, reports_);
    std::string outputName =
        options_.output && *options_.output != "-" ? shownName(*options_.output) : "standard output";
    try {
        openOutput();
        steps_.emplace(*out_, options_.unit, options_.shorten);
        if (options_.fromMidi) {
            importMidi(*options_.fromMidi);
        } else if (options_.files.empty()) {
            handle("-");
        } else {
            for (const std::string& name : options_.files) handle(name);
        }
        finishOutput();
    } catch (const FileError& error) {
        reports_.failure(outputName, error.what());
    } catch (const WriteFailure& failure) {
        reports_.failure(outputName, failure.reason);
    }
}

// A plain file given to -o, or a new one, is replaced as -i replaces a
// FILE, so that until the whole result is there it holds what it held.
void Run::openOutput() {
    bool named = options_.output && *options_.output != "-";
    if (named && io::isPlainFileOrNothing(*options_.output)) {
        replaced_.emplace(*options_.output);
        removeLeftovers(replaced_->directory());
        out_ = &*replaced_;
        outputInfo_ = replaced_->existing();
        return;
    }
    direct_.emplace(named ? OutputFile::open(*options_.output) : OutputFile::standardOutput());
    out_ = &*direct_;
    // A result meant for a standard output that is closed would be lost;
    // -i writes nothing there.
    if (!options_.inPlace && direct_->closed()) throw FileError(std::string(io::kClosed));
    if (!options_.check && !options_.inPlace) outputInfo_ = direct_->info();
}

void Run::finishOutput() {
    if (!replaced_) return direct_->close();
    if (reports_.failed()) return replaced_->discard();
    putInPlace(*replaced_, shownName(*options_.output));
}

void Run::handle(const std::string& name) {
    std::string shown = name == "-" ? "standard input" : shownName(name);
    try {
        // A named pipe read as cat reads it waits for a writer; one given to
        // -i is refused before any wait.
        auto opening = options_.inPlace ? io::Opening::kAtOnce : io::Opening::kWaitingForWriter;
        InputFile input = name == "-" ? InputFile::standardInput() : InputFile::open(name, opening);
        const FileInfo& info = input.info();
        if (outputInfo_ && outputInfo_->regular && info.sameFile(*outputInfo_)) {
            reports_.failure(shown, "is the output too; -i rewrites a file in place");
            return;
        }
        if (options_.steps) return showSteps(input);
        std::optional<NoteShow> notes;
        // The notes of the conversion, where the checker reads it as it
        // stands on this thread, are those of the checker's reading: it is
        // read once.
        const bool notesHandedOn = this->notesHandedOn();
        if (options_.notes != NotesOf::kNone) {
            const bool ofInput = options_.notes == NotesOf::kInput;
            notes.emplace(*out_, ofInput ? music::Dialect::kAccepted : music::Dialect::kWritten,
                          notesHandedOn ? NoteShow::Reading::kHandedOn : NoteShow::Reading::kOwn);
        }
        findings::Checker checker({.limits = options_.limits,
                                   .shortened = options_.shorten,
                                   .songs = options_.unit == TextUnit::kSong,
                                   .output = checksOutput(),
                                   .notes = notesHandedOn ? &*notes : nullptr});
        Result result;
        result.checker = &checker;
        result.shorten = options_.shorten;
        if (options_.notes == NotesOf::kInput) result.inputNotes = &*notes;
        if (options_.notes == NotesOf::kConversion) result.notes = &*notes;
        if (options_.inPlace) {
            if (!rewrite(name, shown, input, result)) {
                // Its conversion was never written, so what that conversion
                // would hold is no news; --strict still says it was left.
                if (options_.strict) reports_.finding();
                return;
            }
        } else if (options_.check) {
            Comparison comparison;
            result.comparison = &comparison;
            convertFile(input, result);
            if (!comparison.same()) {
                reports_.finding();
                put(*out_, shown);
                put(*out_, "\n");
            }
        } else if (options_.midi != NotesOf::kNone) {
            MidiShow midi(options_.midi == NotesOf::kInput ? music::Dialect::kAccepted : music::Dialect::kWritten);
            result.midi = &midi;
            convertFile(input, result);
            reportFindings(shown, checker);
            writeMidi(shown, midi);
            return;
        } else {
            if (!notes) result.writer = out_;
            convertFile(input, result);
            if (notes) notes->finish();
        }
        reportFindings(shown, checker);
    } catch (const FileError& error) {
        reports_.failure(shown, error.what());
    } catch (const WriteFailure& failure) {
        // A new file beside a FILE is that FILE's failure; the output
        // failing ends the run.
        if (!options_.inPlace) throw;
        reports_.failure(shown, failure.reason);
    } catch (const std::bad_alloc&) {
        reports_.failure(shown, "out of memory");
    }
}

bool Run::rewrite(const std::string& name, const std::string& shown, InputFile& input, Result& result) {
    const FileInfo& info = input.info();
    if (!info.regular) throw FileError("not a plain file, so it cannot be rewritten in place");
    // Converting a converted song again would write the track defaults
    // again, so each file is rewritten once, whatever it is called: a file
    // rewritten is known by what it was and by what it is now, so that
    // another name of it is known whether it names the one or the other (a
    // hard link the first, a symbolic link the second). One that failed or
    // was refused is not converted, and another name of it is tried anew.
    std::pair<std::uint64_t, std::uint64_t> file{info.device, info.inode};
    if (rewritten_.contains(file)) throw FileError("is named more than once and converted only once");
    rewritten_.insert(file);
    try {
        Replacement replacement(name);
        removeLeftovers(replacement.directory());
        // Another program may have put a new file in its place since the open.
        if (!replacement.existing() || !replacement.existing()->unchangedSince(info))
            throw FileError(std::string(io::kChanged));
        Comparison comparison;
        result.writer = &replacement;
        result.comparison = &comparison;
        convertFile(input, result);
        if (comparison.same()) {
            replacement.discard();
            return true;
        }
        // Converting it again would write the track defaults again.
        if (result.checker->convertedAlready() && !options_.force) {
            replacement.discard();
            reports_.note(shown, "looks converted already, so it is left as it is (--force converts it again)");
            return false;
        }
        FileInfo placed = putInPlace(replacement, shown);
        rewritten_.insert({placed.device, placed.inode});
        return true;
    } catch (...) {
        rewritten_.erase(file);
        throw;
    }
}

FileInfo Run::putInPlace(Replacement& replacement, const std::string& shown) {
    // Replacing a file gives its name a new file: the file's other names
    // (hard links) keep the old content, and the new file is the user's,
    // with the old one's mode. Each of these loses something a user may not
    // mean to lose, so it is done only with --force, and then said.
    const std::optional<FileInfo>& existing = replacement.existing();
    bool linked = existing && existing->links > 1;
    if (linked && !options_.force)
        throw FileError("has other names (hard links) that would keep the old content, so it is left as it is " +
                        std::string(kForceReplaces));
    if (!replacement.targetWritable() && !options_.force)
        throw FileError("is read-only for you, so it is left as it is " + std::string(kForceReplaces));
    const Replacement::Losses losses = replacement.settle();
    const bool ownerKept = !losses.owner;
    std::string attributes;
    for (const std::string& name : losses.attributes) attributes += (attributes.empty() ? "" : ", ") + shownName(name);
    if (!attributes.empty() && !options_.force)
        throw FileError("has extended attributes that its replacement cannot keep (" + attributes +
                        "), so it is left as it is " + std::string(kForceReplaces));
    std::string owner =
        existing ? "user " + std::to_string(existing->owner) + " and group " + std::to_string(existing->group) : "";
    if (!ownerKept && !options_.force)
        throw FileError("belongs to " + owner + ", which its replacement cannot keep, so it is left as it is " +
                        std::string(kForceReplaces));
    FileInfo placed = replacement.commit();
    if (linked) reports_.note(shown, "replaced; its other names (hard links) keep the old content");
    if (!ownerKept) reports_.note(shown, "replaced; it now belongs to you, no longer to " + owner);
    if (!attributes.empty()) reports_.note(shown, "replaced without its extended attributes " + attributes);
    return placed;
}

// Once for each folder a file is replaced in. What the run was given (its
// FILEs, the -o target) is never removed, whatever its name.
void Run::removeLeftovers(const std::string& directory) {
    if (!swept_.insert(directory).second) return;
    std::vector<std::string> given;
    for (const std::string& name : options_.files) {
        if (name != "-") given.push_back(name);
    }
    if (options_.output) given.push_back(*options_.output);
    reportLeftovers(reports_, io::removeLeftovers(directory, given));
}

void Run::showSteps(InputFile& input) {
    try {
        for (std::string_view block; !(block = input.read()).empty();) steps_->feed(block);
    } catch (const FileError&) {
        steps_->abandon();
        throw;
    }
    steps_->finish();
}

}  // namespace mmlconv::file_tool
