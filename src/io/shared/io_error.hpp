// The one error type of the I/O layer: a failure to open, read, write or
// replace, whose text is the line to report without the name of what failed
// ("cannot write: No space left on device"). The caller knows which file or
// stream it was working on and names it.
#pragma once

#include <stdexcept>

namespace mmlconv::io {

class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace mmlconv::io
