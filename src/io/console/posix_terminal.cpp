// Standard input at a terminal on POSIX systems, out of canonical mode.
//
// The terminal is switched once, at the first read, and stays switched until
// the program ends: switching back and forth around every read would let
// the terminal echo and edit what is typed while a word is being converted,
// and the program would then echo it a second time. Every way out puts the
// terminal's own settings back: the destructor (end of input, a failure, out
// of memory: main returns and static objects are destroyed), a handler for
// each terminating signal (it restores, then lets the signal's default
// action end the program), and a handler for the suspend key (it restores,
// stops, and switches again once the program is continued in the
// foreground).
#include "io/console/posix_terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>

#include "io/console/console_io.hpp"
#include "io/shared/block_sizes.hpp"
#include "io/shared/posix_descriptor.hpp"
#include "io/shared/posix_signals.hpp"

namespace mmlconv::io {

namespace {

// A signal key as the terminal shows it when it turns it into a signal:
// "^C" for Ctrl-C.
struct SignalKey {
    int signal;
    char shown[2];
    std::size_t size;
};

// What the signal handlers use; written before the handlers are installed,
// except the flags.
int gTerminal = -1;
int gEchoFd = -1;
termios gSaved{};
termios gEditing{};
SignalKey gSignalKeys[] = {{SIGINT, {}, 0}, {SIGQUIT, {}, 0}, {SIGTSTP, {}, 0}};
volatile std::sig_atomic_t gWanted = 0;     // the program reads the terminal out of canonical mode
volatile std::sig_atomic_t gApplied = 0;    // the terminal holds gEditing now
volatile std::sig_atomic_t gSuspended = 0;  // the suspend key stopped the program since the last read

void restoreTerminal() {
    if (gApplied == 0) return;
    tcsetattr(gTerminal, TCSANOW, &gSaved);
    gApplied = 0;
}

// Only in the foreground: a background process that sets the terminal is
// stopped for it.
void applyEditing() {
    if (gWanted == 0 || tcgetpgrp(gTerminal) != getpgrp()) return;
    if (tcsetattr(gTerminal, TCSANOW, &gEditing) == 0) gApplied = 1;
}

// Whether the terminal sent the signal, for a key pressed at it: Linux says
// so; elsewhere nothing tells it from a kill.
bool fromTerminal(const siginfo_t* info) {
#ifdef SI_KERNEL
    return info != nullptr && info->si_code == SI_KERNEL;
#else
    (void)info;
    return false;
#endif
}

// With the terminal out of canonical mode and its echo, it no longer shows
// the signal keys it turns into signals; a signal that came from the
// terminal (not from kill) is shown here instead.
void showSignalKey(int signal, const siginfo_t* info) {
    if (!fromTerminal(info) || gApplied == 0) return;
    for (const SignalKey& key : gSignalKeys) {
        if (key.signal == signal && key.size > 0) {
            [[maybe_unused]] ssize_t ignored = ::write(gEchoFd, key.shown, key.size);
        }
    }
}

extern "C" void onEndingSignal(int signal, siginfo_t* info, void*) {
    showSignalKey(signal, info);
    restoreTerminal();
    raiseByDefault(signal);
}

extern "C" void onSuspend(int signal, siginfo_t* info, void*) {
    int saved = errno;
    showSignalKey(signal, info);
    // The terminal drops what was typed when it stops the program, unless
    // told not to flush; the line being edited goes the same way.
    if (fromTerminal(info) && (gSaved.c_lflag & NOFLSH) == 0) gSuspended = 1;
    restoreTerminal();
    raiseByDefault(signal);  // the program stops here until it is continued
    setHandler(signal, onSuspend);
    applyEditing();
    errno = saved;
}

extern "C" void onContinue(int, siginfo_t*, void*) {
    int saved = errno;
    applyEditing();
    errno = saved;
}

int key(const termios& settings, int index) {
    cc_t value = settings.c_cc[index];
    return value == _POSIX_VDISABLE ? -1 : value;
}

// The editing keys and echo rules the terminal would have used itself.
LineSettings lineSettingsOf(const termios& terminal) {
    LineSettings settings;
    const bool extended = (terminal.c_lflag & IEXTEN) != 0;
    settings.erase = key(terminal, VERASE);
    settings.kill = key(terminal, VKILL);
    settings.endOfFile = key(terminal, VEOF);
    settings.endOfLine = key(terminal, VEOL);
#ifdef VEOL2
    settings.endOfLine2 = extended ? key(terminal, VEOL2) : -1;
#endif
    settings.wordErase = extended ? key(terminal, VWERASE) : -1;
    settings.literalNext = extended ? key(terminal, VLNEXT) : -1;
    settings.reprint = extended ? key(terminal, VREPRINT) : -1;
    settings.echo = (terminal.c_lflag & ECHO) != 0;
    settings.echoErase = (terminal.c_lflag & ECHOE) != 0;
    settings.echoKill = (terminal.c_lflag & ECHOK) != 0;
#ifdef ECHOKE
    settings.echoKillErase = (terminal.c_lflag & ECHOKE) != 0;
#endif
#ifdef ECHOCTL
    settings.echoControl = (terminal.c_lflag & ECHOCTL) != 0;
#endif
    settings.echoNewline = (terminal.c_lflag & ECHONL) != 0;
#ifdef IUTF8
    settings.utf8 = (terminal.c_iflag & IUTF8) != 0;
#endif
    return settings;
}

}  // namespace

std::unique_ptr<TerminalInput> TerminalInput::open(int fd) {
    termios saved{};
    if (gWanted != 0 || !::isatty(fd) || tcgetattr(fd, &saved) != 0 || (saved.c_lflag & ICANON) == 0) return nullptr;

    // The echo goes to the terminal, never to standard output, which may be
    // a file. Standard input is usually open for writing too.
    int echoFd = fd;
    int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    if (access != O_WRONLY && access != O_RDWR) {
        const char* name = ::ttyname(fd);
        echoFd = name == nullptr ? -1 : ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (echoFd < 0) return nullptr;
    }
    std::unique_ptr<TerminalInput> input(new TerminalInput(fd, echoFd, lineSettingsOf(saved)));

    gTerminal = fd;
    gEchoFd = echoFd;
    gSaved = saved;
    if ((saved.c_lflag & (ISIG | ECHO)) == (ISIG | ECHO)) {
        const int keyOf[] = {VINTR, VQUIT, VSUSP};
        for (std::size_t i = 0; i < std::size(gSignalKeys); ++i) {
            int pressed = key(saved, keyOf[i]);
            if (pressed < 0) continue;
            std::string shown = LineEditor::shownAs(static_cast<unsigned char>(pressed), lineSettingsOf(saved));
            gSignalKeys[i].size = shown.copy(gSignalKeys[i].shown, sizeof gSignalKeys[i].shown);
        }
    }
    gEditing = saved;
    gEditing.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    gEditing.c_cc[VMIN] = 1;
    gEditing.c_cc[VTIME] = 0;
    for (int signal : endingSignals()) {
        if (!isIgnored(signal)) setHandler(signal, onEndingSignal);
    }
    if (!isIgnored(SIGTSTP)) setHandler(SIGTSTP, onSuspend);
    setHandler(SIGCONT, onContinue);
    gWanted = 1;
    gApplied = 1;
    if (tcsetattr(fd, TCSANOW, &gEditing) != 0) {
        gWanted = 0;
        gApplied = 0;
        return nullptr;
    }

    // Keys typed before the switch were echoed and edited by the terminal
    // already; they are taken as they stand.
    int pending = 0;
    if (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) input->shown_ = static_cast<std::size_t>(pending);
    return input;
}

TerminalInput::TerminalInput(int fd, int echoFd, const LineSettings& settings)
    : fd_(fd), echoFd_(echoFd), closeEcho_(echoFd != fd), editor_(settings) {}

TerminalInput::~TerminalInput() {
    gWanted = 0;
    restoreTerminal();
    if (closeEcho_) ::close(echoFd_);
}

std::string_view TerminalInput::readLine() {
    while (!ended_) {
        if (next_ == typed_.size()) {
            typed_.resize(kTerminalReadBlock);
            typed_.resize(readSome(fd_, typed_.data(), typed_.size(), "cannot read input"));
            next_ = 0;
            if (gSuspended != 0) {
                gSuspended = 0;
                editor_.dropLine();
            }
            if (typed_.empty()) {
                // The terminal hung up: what was typed of the line is the
                // last of the input.
                ended_ = true;
                restoreTerminal();
                return editor_.line();
            }
        }
        std::string_view keys = std::string_view(typed_).substr(next_);
        if (shown_ > 0) {
            std::size_t took = editor_.type(keys.substr(0, std::min(shown_, keys.size())), true);
            shown_ -= took;
            next_ += took;
        } else {
            next_ += editor_.type(keys);
        }
        std::string echo = editor_.takeEcho();
        writeAll(echoFd_, echo, "cannot write to the terminal");
        if (editor_.handedOver()) {
            if (editor_.line().empty()) {
                ended_ = true;
                restoreTerminal();
            }
            return editor_.line();
        }
    }
    return {};
}

}  // namespace mmlconv::io
