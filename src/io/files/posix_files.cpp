// Files for mmlconv-file on POSIX systems: reading and writing them through
// the descriptor layer (posix_descriptor.hpp), which waits on a descriptor
// another program left non-blocking.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "io/files/files.hpp"
#include "io/files/posix_file_info.hpp"
#include "io/shared/block_sizes.hpp"
#include "io/shared/posix_descriptor.hpp"

namespace mmlconv::io {

namespace {

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

struct stat statusOf(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) throw failure("cannot examine", errno);
    return status;
}

}  // namespace

FileError failure(std::string_view what, int error) { return FileError(io::describe(what, error)); }

FileInfo infoFrom(const struct stat& status) {
    FileInfo info;
    info.regular = S_ISREG(status.st_mode);
    info.permissions = status.st_mode & 07777;
    info.owner = status.st_uid;
    info.group = status.st_gid;
    info.device = status.st_dev;
    info.inode = status.st_ino;
    info.links = status.st_nlink;
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.modified = nanoseconds(io::lastModification(status));
    info.statusChanged = nanoseconds(io::lastStatusChange(status));
    return info;
}

FileInfo infoOf(int descriptor) { return infoFrom(statusOf(descriptor)); }

namespace {

// Whether standard output was closed when the program started; its
// descriptor then holds the null device.
bool gOutputClosed = false;

}  // namespace

bool prepareProcess() {
    // Each closed one in turn takes the lowest free descriptor, its own.
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (::fcntl(standard, F_GETFD) >= 0 || errno != EBADF) continue;
        int opened = ::open("/dev/null", standard == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != standard) return false;
        if (standard == STDOUT_FILENO) gOutputClosed = true;
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return true;
}

std::vector<std::string> commandLine(int argc, char** argv) { return {argv, argv + argc}; }

const bool kBackslashSeparatesFolders = false;

// ---------------------------------------------------------------------------

struct InputFile::State {
    int descriptor;
    bool owned;
    struct stat atOpen;
    FileInfo info;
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
    InputFile file(std::unique_ptr<State>(new State{descriptor, true, {}, {}}));
    file.state_->atOpen = statusOf(descriptor);
    file.state_->info = infoFrom(file.state_->atOpen);
    // A plain file reads the same either way; what is not one is refused by
    // the caller, or read as it is, waiting as a blocking read would.
    if (opening == Opening::kAtOnce && file.state_->info.regular)
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return file;
}

InputFile InputFile::standardInput() {
    InputFile file(std::unique_ptr<State>(new State{STDIN_FILENO, false, statusOf(STDIN_FILENO), {}}));
    file.state_->info = infoFrom(file.state_->atOpen);
    return file;
}

std::string_view InputFile::read() {
    State& state = *state_;
    std::size_t got = io::readSome(state.descriptor, state.block.data(), state.block.size(), "cannot read");
    if (got == 0 && state.info.regular && io::contentChanged(state.atOpen, statusOf(state.descriptor)))
        throw FileError(std::string(kChanged));
    return {state.block.data(), got};
}

const FileInfo& InputFile::info() const { return state_->info; }

// ---------------------------------------------------------------------------

struct OutputFile::State {
    int descriptor;
    bool owned;
    bool closed = false;  // standard output, closed at the start
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

OutputFile::OutputFile(OutputFile&& other) noexcept : BlockWriter(std::move(other)), state_(std::move(other.state_)) {}

OutputFile::~OutputFile() {
    if (state_ && state_->owned) ::close(state_->descriptor);
}

OutputFile OutputFile::standardOutput() {
    return OutputFile(std::unique_ptr<State>(new State{STDOUT_FILENO, false, gOutputClosed}));
}

bool OutputFile::closed() const { return state_->closed; }

OutputFile OutputFile::open(const std::string& path) {
    int descriptor = io::openRetrying(path.c_str(), O_WRONLY | O_NOCTTY);
    if (descriptor < 0) throw failure("cannot open", errno);
    OutputFile file(std::unique_ptr<State>(new State{descriptor, true}));
    if (file.info().regular) throw FileError(std::string(kChanged));
    return file;
}

FileInfo OutputFile::info() const { return infoOf(state_->descriptor); }

void OutputFile::send(std::string_view bytes) {
    if (state_->closed && !bytes.empty()) throw FileError(std::string(kClosed));
    io::writeAll(state_->descriptor, bytes, "cannot write");
}

void OutputFile::close() {
    flush();
    if (!state_->owned) return;
    state_->owned = false;
    if (::close(state_->descriptor) != 0 && errno != EINTR) throw failure("cannot write", errno);
}

bool isPlainFileOrNothing(const std::string& path) {
    // Whatever stops stat from looking (a missing folder, one that may not
    // be searched) is for the replacement to report.
    struct stat status {};
    return ::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
}

}  // namespace mmlconv::io
