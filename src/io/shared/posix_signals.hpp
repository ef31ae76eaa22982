// The signals that end a POSIX program by default, for the parts of both
// programs that must put something right before it ends (a terminal's
// settings, a half-written new file): they catch these, do their work, and
// then let the signal's default action end the program as it would have,
// so that whoever started it still sees which signal ended it.
#pragma once

#include <csignal>
#include <span>

namespace mmlconv::io {

// Every signal whose default action ends the program and that a program may
// catch (SIGKILL and SIGSTOP cannot be): the fault signals (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL), SIGPWR, SIGSYS and the realtime signals among them, SIGPIPE
// aside: both programs ignore SIGPIPE and report the failed write instead.
// One list, so that every handler of the program is installed for the same
// signals.
std::span<const int> endingSignals();

// Whether `signal` is ignored now (as nohup leaves SIGHUP, or a shell the
// signals of a background job): such a signal is left ignored.
bool isIgnored(int signal);

using SignalHandler = void (*)(int, siginfo_t*, void*);

// Installs `handler` for `signal`, with interrupted calls restarted.
void setHandler(int signal, SignalHandler handler);

// Gives the thread a stack of its own for handlers, so that a fault from a
// stack that ran out is still handled; setHandler's handlers run there.
void ensureSignalStack();

// Delivers `signal` again with its default action, at once; from a handler.
void raiseByDefault(int signal);

}  // namespace mmlconv::io
