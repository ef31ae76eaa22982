// Helper threads: threads that compute beside the program's own (the
// findings of a file, see song/checking_thread.hpp) and leave everything
// else to it. A HelperThreadStart is held while one is started:
//
// - It leaves the signals sent to end the program to the thread that holds
//   the start. The program catches those signals to put right what it would
//   leave half done (a new file not yet in its FILE's place, see
//   posix_signals.hpp) and holds them back while it names or drops that
//   file, so that a handler never sees a name half made; a signal sent to
//   the process goes to any thread that does not hold it back, so a helper
//   would take it there. A fault (SIGSEGV and its kind) goes to the thread
//   that made it and is handled there.
// - It gives the thread a stack of kHelperStack rather than the system's
//   default (8 MiB on Linux), so that a run held to a small address space
//   (ulimit -v) has room for it.
//
// Threads started while one lives are helpers; once it is gone, the thread
// that held it takes the signals as before and threads start as before. On
// Windows, where a console's ending events come on a thread of their own
// and a thread's stack is 1 MiB, it does nothing.
#pragma once

#include <cstddef>

#ifndef _WIN32
#include <pthread.h>

#include <csignal>
#endif

namespace mmlconv::io {

inline constexpr std::size_t kHelperStack = 256 << 10;

class HelperThreadStart {
public:
#ifdef _WIN32
    HelperThreadStart() {}
#else
    HelperThreadStart();
    ~HelperThreadStart();
#endif
    HelperThreadStart(const HelperThreadStart&) = delete;
    HelperThreadStart& operator=(const HelperThreadStart&) = delete;

private:
#ifndef _WIN32
    sigset_t savedSignals_;
    std::size_t savedStack_ = 0;
    bool stackSet_ = false;
#endif
};

}  // namespace mmlconv::io
