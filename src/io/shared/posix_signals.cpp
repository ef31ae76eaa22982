// The ending signals and their handlers, for both programs.
#include "io/shared/posix_signals.hpp"

#include <vector>

#include "io/shared/helper_threads.hpp"

namespace mmlconv::io {

namespace {

// Every signal whose default action ends the program (with a core dump or
// without), by the POSIX and Linux names. The fault signals are here too: a
// fault in the program ends it as surely as a kill does, and what it leaves
// must go all the same. SIGPIPE is not: both programs ignore it.
constexpr int kNamedEndingSignals[] = {SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                       SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM,
#ifdef SIGSTKFLT
                                       SIGSTKFLT,
#endif
                                       SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
                                       SIGPOLL,
#endif
#ifdef SIGPWR
                                       SIGPWR,
#endif
#ifdef SIGEMT
                                       SIGEMT,
#endif
#ifdef SIGLOST
                                       SIGLOST,
#endif
                                       SIGSYS};

std::vector<int> allEndingSignals() {
    std::vector<int> all(std::begin(kNamedEndingSignals), std::end(kNamedEndingSignals));
#ifdef SIGRTMIN
    // The realtime signals end a program by default; their range is the C
    // library's to say, at run time.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) all.push_back(signal);
#endif
    return all;
}

void setDefault(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

}  // namespace

std::span<const int> endingSignals() {
    static const std::vector<int> signals = allEndingSignals();
    return signals;
}

bool isIgnored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void setHandler(int signal, SignalHandler handler) {
    struct sigaction action {};
    action.sa_sigaction = handler;
    sigemptyset(&action.sa_mask);
    // A fault from a stack that has run out has its handler run on a stack
    // of its own (see ensureSignalStack), the others where they come.
    action.sa_flags = SA_RESTART | SA_SIGINFO | SA_ONSTACK;
    sigaction(signal, &action, nullptr);
}

void ensureSignalStack() {
    static bool given = false;
    if (given) return;
    given = true;
    // Allocated once and never freed: the system keeps using it.
    static std::vector<char> stack(1 << 16);
    stack_t alternate{};
    alternate.ss_sp = stack.data();
    alternate.ss_size = stack.size();
    sigaltstack(&alternate, nullptr);
}

void raiseByDefault(int signal) {
    setDefault(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// Helper threads hold back the ending signals that are sent to the process
// rather than made by a fault of their own, and start with a small stack:
// threads started with no attributes of their own (as std::thread starts
// them) take the process's default ones.
HelperThreadStart::HelperThreadStart() {
    sigset_t sent;
    sigemptyset(&sent);
    for (int signal : endingSignals()) {
        const bool fault = signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
                           signal == SIGTRAP || signal == SIGSYS || signal == SIGABRT;
        if (!fault) sigaddset(&sent, signal);
    }
    pthread_sigmask(SIG_BLOCK, &sent, &savedSignals_);
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) != 0) return;
    stackSet_ = pthread_attr_getstacksize(&defaults, &savedStack_) == 0 &&
                pthread_attr_setstacksize(&defaults, kHelperStack) == 0 && pthread_setattr_default_np(&defaults) == 0;
    pthread_attr_destroy(&defaults);
}

HelperThreadStart::~HelperThreadStart() {
    pthread_attr_t defaults;
    if (stackSet_ && pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_setstacksize(&defaults, savedStack_);
        pthread_setattr_default_np(&defaults);
        pthread_attr_destroy(&defaults);
    }
    pthread_sigmask(SIG_SETMASK, &savedSignals_, nullptr);
}

}  // namespace mmlconv::io
