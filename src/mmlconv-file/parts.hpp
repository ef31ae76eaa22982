// --split: each FILE written as the fewest parts that fit the limits, as
// files NAME.part1.EXT, NAME.part2.EXT, ... beside it (or in -o DIR).
//
// No part is put in place before every part is written: each goes to a new
// file beside its name first, and only once all of them are complete and on
// disk are they renamed into place, one after another; where a rename
// fails, the report says which parts are in place. A part's name that is
// taken is left alone, and nothing written, unless --force. Standard input
// is split to standard output, one MML@...; line a part. A line for each
// part gives its tracks' lengths against their limits.
//
// --split with --from-midi IN.mid splits the imported song, which is in the
// written dialect and game-ready: its parts are not converted again, and
// are measured as they are written. They are named after IN with the
// extension .mml: IN.part1.mml, IN.part2.mml, ... beside it (or in -o DIR).
#pragma once

#include <optional>
#include <string>

#include "midi/import.hpp"
#include "mmlconv-file/options.hpp"
#include "mmlconv-file/reports.hpp"

namespace mmlconv::file_tool {

// Splits every FILE of `options` (standard input where there is none).
void splitFiles(const Options& options, Reports& reports);

// The MML --from-midi makes of the MIDI file `name` (standard input for
// "-"), with its findings reported; nothing, the failure reported, where
// the file cannot be read or written as MML. Throws io::FileError.
std::optional<midi::Imported> readMidi(const std::string& name, const Options& options, Reports& reports);

}  // namespace mmlconv::file_tool
