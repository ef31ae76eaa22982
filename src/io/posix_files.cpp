// Files for mmlconv-file on POSIX systems, read and written through the
// descriptor layer (posix_descriptor.hpp), which waits on a descriptor that
// another program left non-blocking.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "io/block_sizes.hpp"
#include "io/files.hpp"
#include "io/posix_descriptor.hpp"

namespace mmlconv::files {

namespace {

FileError failure(std::string_view what, int error) { return FileError(io::describe(what, error)); }

FileInfo infoOf(int descriptor) {
    struct stat status;
    if (::fstat(descriptor, &status) != 0) throw failure("cannot examine", errno);
    FileInfo info;
    info.regular = S_ISREG(status.st_mode);
    info.permissions = status.st_mode & 07777;
    info.owner = status.st_uid;
    info.group = status.st_gid;
    info.device = status.st_dev;
    info.inode = status.st_ino;
    return info;
}

}  // namespace

bool prepareProcess() {
    // Each closed one in turn takes the lowest free descriptor, its own.
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
        int opened = ::open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != standard) return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

// ---------------------------------------------------------------------------

struct InputFile::State {
    int descriptor;
    bool owned;
    std::string block = std::string(io::kReadBlock, '\0');
};

InputFile::InputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputFile::InputFile(InputFile&&) noexcept = default;

InputFile::~InputFile() {
    if (state_ && state_->owned) ::close(state_->descriptor);
}

InputFile InputFile::open(const std::string& path, Opening opening) {
    int flags = O_RDONLY | O_NOCTTY | (opening == Opening::kAtOnce ? O_NONBLOCK : 0);
    int descriptor = io::openRetrying(path.c_str(), flags);
    if (descriptor < 0) throw failure("cannot open", errno);
    InputFile file(std::unique_ptr<State>(new State{descriptor, true}));
    // A plain file reads the same either way; what is not one is refused by
    // the caller, or read as it is, waiting as a blocking read would.
    if (opening == Opening::kAtOnce && file.info().regular)
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return file;
}

InputFile InputFile::standardInput() { return InputFile(std::unique_ptr<State>(new State{STDIN_FILENO, false})); }

std::string_view InputFile::read() {
    State& state = *state_;
    return {state.block.data(), io::readSome(state.descriptor, state.block.data(), state.block.size(), "cannot read")};
}

FileInfo InputFile::info() const { return infoOf(state_->descriptor); }

// ---------------------------------------------------------------------------

struct OutputFile::State {
    int descriptor;
    bool owned;
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept : BlockWriter(std::move(other)), state_(std::move(other.state_)) {}

OutputFile::~OutputFile() {
    if (state_ && state_->owned) ::close(state_->descriptor);
}

OutputFile OutputFile::standardOutput() { return OutputFile(std::unique_ptr<State>(new State{STDOUT_FILENO, false})); }

OutputFile OutputFile::create(const std::string& path) {
    int descriptor = io::openRetrying(path.c_str(), O_WRONLY | O_CREAT, 0666);
    if (descriptor < 0) throw failure("cannot open", errno);
    return OutputFile(std::unique_ptr<State>(new State{descriptor, true}));
}

void OutputFile::truncate() {
    // Only a plain file has a length to cut; a terminal or pipe is left be.
    if (info().regular && ::ftruncate(state_->descriptor, 0) != 0) throw failure("cannot truncate", errno);
}

FileInfo OutputFile::info() const { return infoOf(state_->descriptor); }

void OutputFile::send(std::string_view bytes) { io::writeAll(state_->descriptor, bytes, "cannot write"); }

void OutputFile::close() {
    flush();
    if (!state_->owned) return;
    state_->owned = false;
    if (::close(state_->descriptor) != 0 && errno != EINTR) throw failure("cannot write", errno);
}

// ---------------------------------------------------------------------------

struct Replacement::State {
    std::string target;     // the file replaced, symbolic links followed
    std::string temporary;  // the new file, empty once renamed or removed
    int descriptor = -1;
};

Replacement::Replacement(const std::string& path) : state_(std::make_unique<State>()) {
    State& state = *state_;
    // Through a symbolic link the file it points to is rewritten, so the
    // link stays a link.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) throw failure("cannot find the file", errno);
    state.target = resolved.get();
    std::size_t slash = state.target.rfind('/');
    std::string name = state.target.substr(0, slash + 1) + "." + state.target.substr(slash + 1) + ".mmlconv-XXXXXX";
    std::vector<char> writable(name.begin(), name.end());
    writable.push_back('\0');
    state.descriptor = ::mkstemp(writable.data());
    if (state.descriptor < 0) throw failure("cannot create a new file beside it", errno);
    state.temporary = writable.data();
}

Replacement::~Replacement() { discard(); }

const std::string& Replacement::target() const { return state_->target; }

void Replacement::send(std::string_view bytes) { io::writeAll(state_->descriptor, bytes, "cannot write"); }

void Replacement::commit(const FileInfo& original) {
    State& state = *state_;
    try {
        flush();
        if (::fsync(state.descriptor) != 0) throw failure("cannot write", errno);
        // Only the superuser may give a file away; anyone may keep their own
        // group. Ownership is changed before the mode, which it may clear.
        if (::fchown(state.descriptor, original.owner, original.group) != 0) {
            [[maybe_unused]] int ignored = ::fchown(state.descriptor, static_cast<uid_t>(-1), original.group);
        }
        if (::fchmod(state.descriptor, original.permissions) != 0) throw failure("cannot set permissions", errno);
        int descriptor = state.descriptor;
        state.descriptor = -1;
        if (::close(descriptor) != 0 && errno != EINTR) throw failure("cannot write", errno);
        if (::rename(state.temporary.c_str(), state.target.c_str()) != 0) throw failure("cannot replace it", errno);
    } catch (...) {
        discard();
        throw;
    }
    state.temporary.clear();
    // The rename itself reaches the disk once the directory does; the file
    // is replaced either way, so a failure here is not one of the file's.
    std::string directory = state.target.substr(0, state.target.rfind('/') + 1);
    int handle = io::openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (handle >= 0) {
        [[maybe_unused]] int ignored = ::fsync(handle);
        ::close(handle);
    }
}

void Replacement::discard() {
    State& state = *state_;
    if (state.descriptor >= 0) ::close(state.descriptor);
    state.descriptor = -1;
    if (!state.temporary.empty()) ::unlink(state.temporary.c_str());
    state.temporary.clear();
}

// ---------------------------------------------------------------------------

void writeErrorLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    try {
        io::writeAll(STDERR_FILENO, text, "cannot write");
    } catch (const FileError&) {
        // Nothing is left to do if the error stream fails too.
    }
}

}  // namespace mmlconv::files
