// Files for mmlconv-file on POSIX systems, read and written through the
// descriptor layer (posix_descriptor.hpp), which waits on a descriptor that
// another program left non-blocking.
#include "io/posix_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <vector>

#include "io/block_sizes.hpp"
#include "io/posix_descriptor.hpp"

namespace mmlconv::files {

namespace {

using io::kReadBlock;
using io::kWriteBlock;
using io::openRetrying;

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

// ---------------------------------------------------------------------------

InputFile::InputFile(int descriptor, bool owned) : descriptor_(descriptor), owned_(owned), block_(kReadBlock, '\0') {}

InputFile::InputFile(InputFile&& other) noexcept
    : descriptor_(other.descriptor_), owned_(other.owned_), block_(std::move(other.block_)) {
    other.owned_ = false;
}

InputFile::~InputFile() {
    if (owned_) ::close(descriptor_);
}

InputFile InputFile::open(const std::string& path) {
    int descriptor = openRetrying(path.c_str(), O_RDONLY);
    if (descriptor < 0) throw failure("cannot open", errno);
    return InputFile(descriptor, true);
}

InputFile InputFile::standardInput() { return InputFile(STDIN_FILENO, false); }

std::string_view InputFile::read() {
    return {block_.data(), io::readSome(descriptor_, block_.data(), block_.size(), "cannot read")};
}

FileInfo InputFile::info() const { return infoOf(descriptor_); }

// ---------------------------------------------------------------------------

BlockWriter::BlockWriter(int descriptor) : descriptor_(descriptor) { pending_.reserve(kWriteBlock); }

BlockWriter::BlockWriter(BlockWriter&& other) noexcept
    : descriptor_(other.descriptor_), pending_(std::move(other.pending_)) {}

void BlockWriter::write(std::string_view bytes) {
    if (pending_.size() + bytes.size() > kWriteBlock) {
        flush();
        // A large piece goes out as it is, without a copy.
        if (bytes.size() >= kWriteBlock) return send(bytes);
    }
    pending_.append(bytes);
}

void BlockWriter::flush() {
    try {
        send(pending_);
    } catch (...) {
        pending_.clear();
        throw;
    }
    pending_.clear();
}

void BlockWriter::send(std::string_view bytes) { io::writeAll(descriptor_, bytes, "cannot write"); }

// ---------------------------------------------------------------------------

OutputFile::OutputFile(int descriptor, bool owned) : BlockWriter(descriptor), owned_(owned) {
    // A closed pipe, on standard output or a named one, is reported as a
    // write error rather than ending the program.
    std::signal(SIGPIPE, SIG_IGN);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : BlockWriter(std::move(other)), owned_(other.owned_) {
    other.owned_ = false;
}

OutputFile::~OutputFile() {
    if (owned_) ::close(descriptor_);
}

OutputFile OutputFile::standardOutput() { return OutputFile(STDOUT_FILENO, false); }

OutputFile OutputFile::create(const std::string& path) {
    int descriptor = openRetrying(path.c_str(), O_WRONLY | O_CREAT, 0666);
    if (descriptor < 0) throw failure("cannot open", errno);
    return OutputFile(descriptor, true);
}

void OutputFile::truncate() {
    // Only a plain file has a length to cut; a terminal or pipe is left be.
    if (infoOf(descriptor_).regular && ::ftruncate(descriptor_, 0) != 0) throw failure("cannot truncate", errno);
}

FileInfo OutputFile::info() const { return infoOf(descriptor_); }

void OutputFile::close() {
    flush();
    if (!owned_) return;
    owned_ = false;
    if (::close(descriptor_) != 0 && errno != EINTR) throw failure("cannot write", errno);
}

// ---------------------------------------------------------------------------

Replacement::Replacement(const std::string& path) : BlockWriter(-1) {
    // Through a symbolic link the file it points to is rewritten, so the
    // link stays a link.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) throw failure("cannot find the file", errno);
    target_ = resolved.get();
    std::size_t slash = target_.rfind('/');
    std::string name = target_.substr(0, slash + 1) + "." + target_.substr(slash + 1) + ".mmlconv-XXXXXX";
    std::vector<char> writable(name.begin(), name.end());
    writable.push_back('\0');
    descriptor_ = ::mkstemp(writable.data());
    if (descriptor_ < 0) throw failure("cannot create a new file beside it", errno);
    temporary_ = writable.data();
}

Replacement::~Replacement() { discard(); }

void Replacement::commit(const FileInfo& original) {
    try {
        flush();
        if (::fsync(descriptor_) != 0) throw failure("cannot write", errno);
        // Only the superuser may give a file away; anyone may keep their own
        // group. Ownership is changed before the mode, which it may clear.
        if (::fchown(descriptor_, original.owner, original.group) != 0) {
            [[maybe_unused]] int ignored = ::fchown(descriptor_, static_cast<uid_t>(-1), original.group);
        }
        if (::fchmod(descriptor_, original.permissions) != 0) throw failure("cannot set permissions", errno);
        int descriptor = descriptor_;
        descriptor_ = -1;
        if (::close(descriptor) != 0 && errno != EINTR) throw failure("cannot write", errno);
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) throw failure("cannot replace it", errno);
    } catch (...) {
        discard();
        throw;
    }
    temporary_.clear();
    // The rename itself reaches the disk once the directory does; the file
    // is replaced either way, so a failure here is not one of the file's.
    std::string directory = target_.substr(0, target_.rfind('/') + 1);
    int handle = openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (handle >= 0) {
        [[maybe_unused]] int ignored = ::fsync(handle);
        ::close(handle);
    }
}

void Replacement::discard() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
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
