// What posix_files.cpp and posix_replacement.cpp both say of a file.
#pragma once

#include <sys/stat.h>

#include <string_view>

#include "io/files/files.hpp"

namespace mmlconv::io {

// FileError "what: reason", the reason being the text of the error number.
FileError failure(std::string_view what, int error);

FileInfo infoFrom(const struct stat& status);

// The file `descriptor` is open on; FileError "cannot examine" if the
// system will not say.
FileInfo infoOf(int descriptor);

}  // namespace mmlconv::io
