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
#pragma once

#include <string>

#include "mmlconv-file/options.hpp"
#include "mmlconv-file/reports.hpp"

namespace mmlconv::file_tool {

// Splits every FILE of `options` (standard input where there is none).
void splitFiles(const Options& options, Reports& reports);

}  // namespace mmlconv::file_tool
