// The names of the new files that replace a file, on every platform. The
// new file for NAME is ".NAME.mmlconv-XXXXXX" in NAME's folder, XXXXXX six
// letters or digits picked at random, so that two runs replacing one file
// pick different names, and a new file that an ended run left behind is
// told by its name: ".song.mml.mmlconv-Q3xZ9a" is one; ".song.mml",
// "song.mml.mmlconv-Q3xZ9a" (no leading dot) and ".song.mml.mmlconv-Q3x"
// (too short) are not.
#pragma once

#include <string>
#include <string_view>

namespace mmlconv::io {

// Names tried for a new file before giving up: another run, or a leftover,
// may hold the first.
inline constexpr int kNewFileAttempts = 100;

// A name for a new file beside the file named `base` (a name in a folder,
// without the folder), different each time.
std::string newFileName(std::string_view base);

// Whether `name` (without its folder) is a name that newFileName gives.
bool isNewFileName(std::string_view name);

// The random letters of a name that newFileName gave ("Q3xZ9a" of
// ".song.mml.mmlconv-Q3xZ9a"), which the new file also carries as its mark:
// a name alone is no proof that this program made the file (a user may call
// a file of their own so), the name and the mark together are.
std::string_view newFileToken(std::string_view name);

}  // namespace mmlconv::io
