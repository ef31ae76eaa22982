// The sizes of the blocks both programs read and write in, named once.
//
// Input is read in blocks of 64 KiB: a block that stays in the processor's
// cache while the passes walk it, beside the output waiting to be written,
// converts faster than larger blocks do (128 KiB take a quarter longer on
// plain text, 16 KiB a fifth), and faster than mapping a file whole. Output
// is gathered into blocks of 256 KiB, so that a conversion that comes out in
// many small pieces still goes out in few writes.
#pragma once

#include <cstddef>

namespace mmlconv::io {

inline constexpr std::size_t kReadBlock = 64 * 1024;
inline constexpr std::size_t kWriteBlock = 256 * 1024;

// What one read at a POSIX terminal takes: the keys typed or pasted since
// the last read, a paste of a long line in a few reads.
inline constexpr std::size_t kTerminalReadBlock = 64 * 1024;

// Pipes and files on Windows are read with ReadFile in blocks of this size,
// which were not measured against kReadBlock there.
inline constexpr std::size_t kWindowsReadBlock = 256 * 1024;

}  // namespace mmlconv::io
