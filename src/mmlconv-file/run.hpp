// The per-file work of mmlconv-file: each FILE converted to the output,
// checked (--check), or rewritten in place (-i), its findings reported, or
// its steps (--steps) or notes (--notes) shown, in the order given.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "findings/findings.hpp"
#include "io/files/files.hpp"
#include "mmlconv-file/options.hpp"
#include "mmlconv-file/reports.hpp"
#include "mmlconv-file/shows.hpp"

namespace mmlconv::file_tool {

class Run {
public:
    Run(const Options& options, Reports& reports) : options_(options), reports_(reports) {}

    // Handles every FILE, reporting each failure and finding to `reports`;
    // a FILE that fails does not stop the others, the output failing does.
    void run();

private:
    struct Written;
    struct Result;

    void convertFile(io::InputFile& input, Result& result);
    bool checksBeside(const Result& result) const;
    // Whether the conversion's notes are told by the checker's reading.
    bool notesHandedOn() const;
    void convertBeside(io::InputFile& input, Result& result);
    // Whether the findings' checker is given the conversion: what it finds
    // there is placed by its sources; --quiet without --strict or --limit
    // wants none of it.
    bool checksOutput() const { return !options_.quiet || options_.strict || options_.limits; }
    // Reports what the checker found in a FILE.
    void reportFindings(const std::string& shown, const findings::Checker& checker);
    void writeMidi(const std::string& shown, MidiShow& midi);
    void importMidi(const std::string& name);
    void openOutput();
    void finishOutput();
    void handle(const std::string& name);
    // Whether the file's conversion was weighed: false where it was left as
    // it is because it looks converted already, which is then all that is said.
    bool rewrite(const std::string& name, const std::string& shown, io::InputFile& input, Result& result);
    // Puts a finished replacement in its file's place; returns the file now there.
    io::FileInfo putInPlace(io::Replacement& replacement, const std::string& shown);
    void removeLeftovers(const std::string& directory);
    void showSteps(io::InputFile& input);

    const Options& options_;
    Reports& reports_;
    std::optional<io::Replacement> replaced_;  // -o FILE, a plain file or a new one
    std::optional<io::OutputFile> direct_;     // standard output, or -o FILE that is not a plain file
    io::BlockWriter* out_ = nullptr;           // whichever of the two there is
    std::optional<io::FileInfo> outputInfo_;   // the file the result goes to, never to be read as a FILE
    std::optional<StepShow> steps_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> rewritten_;  // device and inode
    std::set<std::string> swept_;                                  // folders rid of leftovers
};

}  // namespace mmlconv::file_tool
