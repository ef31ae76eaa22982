// A library the end-to-end tests load into mmlconv-file (LD_PRELOAD) to
// catch it at a known point rather than after a guessed delay: it raises a
// signal in the program at one chosen call, makes the system refuse an
// unnamed file, and records the calls that put a file on disk. What it does
// is told by the environment:
//
//   MMLCONV_SHIM_AT      the call at which to raise the signal, once:
//                          write-file   before the first write to a plain file
//                                       other than the standard streams (the
//                                       new file of -i or -o)
//                          read-file=N  before the Nth read of such a file
//                          realpath     before the first realpath (where -i
//                                       begins a replacement, its FILE open)
//                          created      after the first open that creates a
//                                       file (O_CREAT with O_EXCL)
//                          linked       after the first linkat
//                          rename       before the first rename
//                          read-wait    after the first read that says EAGAIN
//                          write-wait   after the first write that says EAGAIN
//   MMLCONV_SHIM_SIGNAL  the signal's number; SIGSTOP if not given, so that
//                        the test can act on the stopped program and then
//                        continue it
//   MMLCONV_SHIM_TO_PROCESS  the signal is sent to the process, as a kill or
//                        Ctrl-C sends it, rather than raised in the thread at
//                        the call: the system gives it to any thread that
//                        does not hold it back, and the call waits 0.1 s
//                        for one to take it
//   MMLCONV_SHIM_NO_UNNAMED_FILES  open with O_TMPFILE fails with EOPNOTSUPP,
//                        as on a file system that has no unnamed files
//   MMLCONV_SHIM_FAIL_FSYNC  fsync and fdatasync of a plain file other than
//                        the standard streams fail with EIO, as on a disk
//                        that lost the write
//   MMLCONV_SHIM_NO_ATTRIBUTE  the name of an extended attribute that
//                        fsetxattr refuses (ENOTSUP), as a file system
//                        refuses what it cannot keep
//   MMLCONV_SHIM_POLL_AGAIN  the first poll fails with EAGAIN, as the
//                        system's does when it is short of memory for a
//                        moment: the caller is to poll again
//   MMLCONV_SHIM_LOG     a file that gets a line per fsync, fdatasync and
//                        rename: "fsync INODE", "rename INODE", the inode of
//                        the file synced or renamed
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// Raises the signal if `call` is the one chosen and no signal was raised yet.
void at(const std::string& call) {
    static bool raised = false;
    if (raised || call != setting("MMLCONV_SHIM_AT")) return;
    raised = true;
    const char* number = setting("MMLCONV_SHIM_SIGNAL");
    int saved = errno;
    const int signal = *number != '\0' ? std::atoi(number) : SIGSTOP;
    if (*setting("MMLCONV_SHIM_TO_PROCESS") != '\0') {
        kill(getpid(), signal);
        // Time for a thread that does not hold it back to take it before the
        // call goes on.
        usleep(100000);
    } else {
        raise(signal);
    }
    errno = saved;
}

bool isOtherPlainFile(int fd) {
    struct stat status {};
    return fd > STDERR_FILENO && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

void record(const char* what, bool known, const struct stat& status) {
    const char* log = setting("MMLCONV_SHIM_LOG");
    if (*log == '\0' || !known) return;
    std::string line = std::string(what) + " " + std::to_string(status.st_ino) + "\n";
    static auto* realOpen = next<int(const char*, int, ...)>("open");
    static auto* realWrite = next<ssize_t(int, const void*, size_t)>("write");
    int fd = realOpen(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t written = realWrite(fd, line.data(), line.size());
    close(fd);
}

void recordSync(int fd) {
    struct stat status {};
    record("fsync", fstat(fd, &status) == 0, status);
}

bool failsSync(int fd) {
    if (*setting("MMLCONV_SHIM_FAIL_FSYNC") == '\0' || !isOtherPlainFile(fd)) return false;
    errno = EIO;
    return true;
}

bool refused(int flags) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE && *setting("MMLCONV_SHIM_NO_UNNAMED_FILES") != '\0') {
        errno = EOPNOTSUPP;
        return true;
    }
#endif
    return false;
}

int opened(int fd, int flags) {
    if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) at("created");
    return fd;
}

mode_t modeOf(int flags, va_list arguments) {
    bool hasMode = (flags & O_CREAT) != 0;
#ifdef O_TMPFILE
    hasMode = hasMode || (flags & O_TMPFILE) == O_TMPFILE;
#endif
    return hasMode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* data, size_t size) {
    static auto* real = next<ssize_t(int, void*, size_t)>("read");
    static int fileReads = 0;
    if (isOtherPlainFile(fd)) at("read-file=" + std::to_string(++fileReads));
    ssize_t got = real(fd, data, size);
    if (got < 0 && errno == EAGAIN) at("read-wait");
    return got;
}

ssize_t write(int fd, const void* data, size_t size) {
    static auto* real = next<ssize_t(int, const void*, size_t)>("write");
    if (isOtherPlainFile(fd)) at("write-file");
    ssize_t written = real(fd, data, size);
    if (written < 0 && errno == EAGAIN) at("write-wait");
    return written;
}

int open(const char* path, int flags, ...) {
    static auto* real = next<int(const char*, int, ...)>("open");
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened(refused(flags) ? -1 : real(path, flags, mode), flags);
}

int open64(const char* path, int flags, ...) {
    static auto* real = next<int(const char*, int, ...)>("open64");
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = modeOf(flags, arguments);
    va_end(arguments);
    return opened(refused(flags) ? -1 : real(path, flags, mode), flags);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static auto* real = next<int(int, const char*, int, const char*, int)>("linkat");
    int linked = real(fromFolder, from, toFolder, to, flags);
    if (linked == 0) at("linked");
    return linked;
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static auto* real = next<int(struct pollfd*, nfds_t, int)>("poll");
    static bool failed = false;
    if (!failed && *setting("MMLCONV_SHIM_POLL_AGAIN") != '\0') {
        failed = true;
        errno = EAGAIN;
        return -1;
    }
    return real(fds, count, timeout);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    static auto* real = next<int(int, const char*, const void*, size_t, int)>("fsetxattr");
    if (std::strcmp(name, setting("MMLCONV_SHIM_NO_ATTRIBUTE")) == 0) {
        errno = ENOTSUP;
        return -1;
    }
    return real(fd, name, value, size, flags);
}

int fsync(int fd) {
    static auto* real = next<int(int)>("fsync");
    recordSync(fd);
    if (failsSync(fd)) return -1;
    return real(fd);
}

int fdatasync(int fd) {
    static auto* real = next<int(int)>("fdatasync");
    recordSync(fd);
    if (failsSync(fd)) return -1;
    return real(fd);
}

char* realpath(const char* path, char* resolved) {
    static auto* real = next<char*(const char*, char*)>("realpath");
    at("realpath");
    return real(path, resolved);
}

int rename(const char* from, const char* to) {
    static auto* real = next<int(const char*, const char*)>("rename");
    struct stat status {};
    record("rename", lstat(from, &status) == 0, status);
    at("rename");
    return real(from, to);
}

}  // extern "C"
