// Replacing a file on POSIX systems, so that no change is lost and nothing
// is left behind.
//
// The new content goes to a new file in the file's folder (so that a rename
// can put it in place at once), which has no name while it is written where
// the system allows it (O_TMPFILE, on Linux): ended however it is, even by
// SIGKILL, the program leaves nothing, since the system frees an unnamed
// file with its last descriptor. Only once it is complete and on disk is it
// linked in as ".NAME.mmlconv-XXXXXX" and at once renamed over the file.
// Where there are no unnamed files it is created under that name, which a
// handler for every signal a program can catch removes before the signal's
// own action ends the program.
//
// What SIGKILL can still leave is a named new file, in the moment between
// linking and renaming it, or throughout where there are no unnamed files.
// A later run removes such a file only on proof that this program made it
// and that no running program still writes it. The proof: its name holds six
// random letters, and the file carries them too, in an extended attribute
// (kMark) given to it before it has a name or at once as it gets one, and
// taken away again once it is renamed into place (a file whose name holds
// other letters, or none, is not proved a new file by any mark). The lock: every new file is locked (flock) by the
// program writing it for as long as it lives, and the system drops a lock when its holder dies. A file with the name
// but not the mark (a user's own
// ".song.mml.mmlconv-backup", or a leftover on a file system without
// extended attributes) is left where it is, and said to be.
//
// Before the rename the file is looked at again: if it is no longer the
// file that was read, or has changed since (size, times, owner, links), the
// new file is removed and the file left as it is. Between that look and the
// rename another program could still write, but only in a moment.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/files/files.hpp"
#include "io/files/new_file_names.hpp"
#include "io/files/posix_file_info.hpp"
#include "io/shared/posix_descriptor.hpp"
#include "io/shared/posix_signals.hpp"

namespace mmlconv::io {

namespace {

constexpr int kMostLinks = 40;  // symbolic links followed to where a new file is to be

// The extended attribute that marks a new file as this program's: its value
// is the random letters of its name.
constexpr const char* kMark = "user.mmlconv.new-file";

// The new file's name for the signal handler to remove; null while it has
// none. Only one replacement is named at a time: the program replaces one
// file after another.
std::atomic<const char*> gNamed{nullptr};

extern "C" void removeNamedAndEnd(int signal, siginfo_t*, void*) {
    if (const char* name = gNamed.load()) ::unlinkat(AT_FDCWD, name, 0);
    io::raiseByDefault(signal);
}

void watchSignals() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    io::ensureSignalStack();
    for (int signal : io::endingSignals()) {
        if (!io::isIgnored(signal)) io::setHandler(signal, removeNamedAndEnd);
    }
}

// Holds the ending signals back while a name is made or dropped, so that
// the name a handler removes is always the new file's own.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal : io::endingSignals()) sigaddset(&ending, signal);
        sigprocmask(SIG_BLOCK, &ending, &saved_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Marks the file `descriptor` is open on as the new file named `name`; a
// file system without extended attributes takes no mark, and the file is
// then never removed as a leftover.
void mark(int descriptor, const std::string& name) {
    std::string_view token = io::newFileToken(name);
    [[maybe_unused]] int ignored = ::fsetxattr(descriptor, kMark, token.data(), token.size(), 0);
}

// Whether the file `descriptor` is open on bears the mark of the new file
// named `name`.
bool marked(int descriptor, std::string_view name) {
    std::string_view token = io::newFileToken(name);
    std::string value(token.size() + 1, '\0');
    ssize_t size = ::fgetxattr(descriptor, kMark, value.data(), value.size());
    return size >= 0 && std::string_view(value.data(), static_cast<std::size_t>(size)) == token;
}

// Where the symbolic link `path` points, or nothing if `path` is no link.
std::optional<std::string> linkTarget(const std::string& path) {
    std::string target(256, '\0');
    for (;;) {
        ssize_t size = ::readlink(path.c_str(), target.data(), target.size());
        if (size < 0) {
            if (errno == EINVAL || errno == ENOENT) return std::nullopt;
            throw failure("cannot find the file", errno);
        }
        if (static_cast<std::size_t>(size) < target.size()) return target.substr(0, static_cast<std::size_t>(size));
        target.resize(target.size() * 2);
    }
}

std::string folderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// The file `path` leads to, symbolic links followed; nothing need be there
// yet, and a link that points to nothing yet leads to where it points.
std::string resolve(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) return real.get();
    if (errno != ENOENT) throw failure("cannot find the file", errno);
    std::string at = path;
    for (int links = 0;; ++links) {
        std::optional<std::string> next = linkTarget(at);
        if (!next) return at;
        if (links == kMostLinks) throw failure("cannot find the file", ELOOP);
        at = next->starts_with('/') ? *next : folderOf(at) + *next;
    }
}

// Gives the new file `original`'s owner and group as far as the user may:
// only the superuser may give a file away, and anyone may give their own a
// group they belong to. Done before the mode, which a change of owner may
// clear the set-id bits of.
bool keepOwner(int descriptor, const FileInfo& original) {
    FileInfo now = infoOf(descriptor);
    if (now.owner == original.owner && now.group == original.group) return true;
    if (::fchown(descriptor, original.owner, original.group) == 0) return true;
    if (now.group != original.group) {
        [[maybe_unused]] int ignored = ::fchown(descriptor, static_cast<uid_t>(-1), original.group);
    }
    return false;
}

// The extended attributes of the file at `path` (no link), by name; none
// where the file system has none.
std::vector<std::pair<std::string, std::string>> attributesOf(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string names;
    for (;;) {
        ssize_t size = ::llistxattr(path.c_str(), nullptr, 0);
        if (size <= 0) return attributes;
        names.resize(static_cast<std::size_t>(size));
        size = ::llistxattr(path.c_str(), names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            break;
        }
        if (errno != ERANGE) throw failure("cannot read its extended attributes", errno);
    }
    for (std::size_t from = 0; from < names.size();) {
        std::string name = names.c_str() + from;
        from += name.size() + 1;
        std::string value;
        for (;;) {
            ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (size < 0) break;  // gone meanwhile: commit finds the file changed
            value.resize(static_cast<std::size_t>(size));
            size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
            if (size >= 0) {
                value.resize(static_cast<std::size_t>(size));
                attributes.emplace_back(std::move(name), std::move(value));
                break;
            }
            if (errno != ERANGE) break;
        }
    }
    return attributes;
}

// The access control list of a file, as Linux keeps it in an extended
// attribute: a version, then entries of a tag, permissions and an id.
constexpr const char* kAccessList = "system.posix_acl_access";
constexpr std::uint16_t kGroupOwnerEntry = 0x04;

// The permission bits a file with the access control list `list` and the
// bits `mode` (whose group bits are the list's mask) may have without the
// list, giving nobody more than it did: the group gets what both its own
// entry and the mask allow it.
unsigned withoutAccessList(std::string_view list, unsigned mode) {
    unsigned group = 0;
    for (std::size_t at = 4; at + 8 <= list.size(); at += 8) {
        std::uint16_t tag = 0, permissions = 0;
        std::memcpy(&tag, list.data() + at, 2);
        std::memcpy(&permissions, list.data() + at + 2, 2);
        if (tag == kGroupOwnerEntry) group = permissions & 07u;
    }
    return (mode & ~070u) | (mode & (group << 3));
}

// Gives the new file the extended attributes of the file replaced, its
// access control list among them, as `cp --preserve=all` does; returns the
// names of those it could not give (one the new file has already, with the
// same value, is kept). Without its access control list the new file is
// given no more than the list allowed.
std::vector<std::string> keepAttributes(int descriptor, const std::string& original, unsigned mode) {
    std::vector<std::string> lost;
    const auto attributes = attributesOf(original);
    // A list the new file took from its folder's default list, where the
    // file replaced had none, would give someone what the file did not.
    if (std::none_of(attributes.begin(), attributes.end(), [](const auto& a) { return a.first == kAccessList; }))
        ::fremovexattr(descriptor, kAccessList);
    for (const auto& [name, value] : attributes) {
        if (name == kMark) continue;
        if (::fsetxattr(descriptor, name.c_str(), value.data(), value.size(), 0) == 0) continue;
        std::string now(value.size() + 1, '\0');
        ssize_t size = ::fgetxattr(descriptor, name.c_str(), now.data(), now.size());
        if (size >= 0 && std::string_view(now.data(), static_cast<std::size_t>(size)) == value) continue;
        lost.push_back(name);
        if (name == kAccessList && ::fchmod(descriptor, withoutAccessList(value, mode)) != 0)
            throw failure("cannot set permissions", errno);
    }
    return lost;
}

void syncFolder(const std::string& folder) {
    int handle = io::openRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (handle < 0) return;
    [[maybe_unused]] int ignored = ::fsync(handle);
    ::close(handle);
}

}  // namespace

struct Replacement::State {
    std::string target;  // symbolic links followed
    std::string folder;  // up to its last slash
    std::string base;    // the target's name in its folder
    std::optional<FileInfo> existing;
    int descriptor = -1;
    std::string named;  // the new file's name, empty while it has none
    bool settled = false;
    Losses losses;

    std::string newName() const { return folder + io::newFileName(base); }
    bool openUnnamed(mode_t mode);
    void openNamed(mode_t mode);
    void nameUnnamed();
    bool lockNamed() const;
    bool stillAsItWas() const;
    void drop();
};

// A new file with no name, on the systems and file systems that have them;
// it is named through /proc once complete, so /proc must be there.
bool Replacement::State::openUnnamed(mode_t mode) {
#ifdef O_TMPFILE
    int opened = io::openRetrying(folder.c_str(), O_TMPFILE | O_WRONLY, mode);
    if (opened < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
        throw failure("cannot create a new file beside it", errno);
    }
    if (::access(("/proc/self/fd/" + std::to_string(opened)).c_str(), F_OK) != 0) {
        ::close(opened);
        return false;
    }
    ::flock(opened, LOCK_EX);
    descriptor = opened;
    return true;
#else
    (void)mode;
    return false;
#endif
}

void Replacement::State::openNamed(mode_t mode) {
    for (int attempt = 1;; ++attempt) {
        std::string name = newName();
        SignalsHeld held;
        int opened = io::openRetrying(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (opened < 0) {
            if (errno == EEXIST && attempt < io::kNewFileAttempts) continue;
            throw failure("cannot create a new file beside it", errno);
        }
        descriptor = opened;
        named = std::move(name);
        gNamed.store(named.c_str());
        mark(descriptor, named);
        if (lockNamed()) return;
        // A run removing leftovers took it in the moment before the lock:
        // that run removes it.
        gNamed.store(nullptr);
        named.clear();
        ::close(descriptor);
        descriptor = -1;
        if (attempt == io::kNewFileAttempts) throw failure("cannot create a new file beside it", EEXIST);
    }
}

// Locks the new file, and makes sure its name still leads to it.
bool Replacement::State::lockNamed() const {
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    struct stat byName {
    }, opened{};
    return ::lstat(named.c_str(), &byName) == 0 && ::fstat(descriptor, &opened) == 0 && sameFile(byName, opened);
}

void Replacement::State::nameUnnamed() {
    std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    for (int attempt = 1;; ++attempt) {
        std::string name = newName();
        mark(descriptor, name);
        SignalsHeld held;
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = std::move(name);
            gNamed.store(named.c_str());
            return;
        }
        if (errno != EEXIST || attempt == io::kNewFileAttempts) throw failure("cannot replace it", errno);
    }
}

bool Replacement::State::stillAsItWas() const {
    struct stat now {};
    if (::lstat(target.c_str(), &now) != 0) return errno == ENOENT && !existing;
    return existing && infoFrom(now).unchangedSince(*existing);
}

void Replacement::State::drop() {
    if (!named.empty()) {
        SignalsHeld held;
        ::unlink(named.c_str());
        gNamed.store(nullptr);
        named.clear();
    }
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// ---------------------------------------------------------------------------

Replacement::Replacement(const std::string& path) : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.target = resolve(path);
    state.folder = folderOf(state.target);
    state.base = state.target.substr(state.target.rfind('/') + 1);
    struct stat status {};
    if (::lstat(state.target.c_str(), &status) == 0) {
        state.existing = infoFrom(status);
    } else if (errno != ENOENT) {
        throw failure("cannot examine", errno);
    }
    watchSignals();
    // A new file for a file that exists is the user's alone until it takes
    // that file's permissions; one for a new file has a new file's.
    mode_t mode = state.existing ? 0600 : 0666;
    if (!state.openUnnamed(mode)) state.openNamed(mode);
}

Replacement::~Replacement() { discard(); }

const std::optional<FileInfo>& Replacement::existing() const { return state_->existing; }

bool Replacement::targetWritable() const {
    // A file gone meanwhile is not read-only: commit finds it changed.
    return !state_->existing || ::access(state_->target.c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS);
}

const std::string& Replacement::directory() const { return state_->folder; }

void Replacement::send(std::string_view bytes) { io::writeAll(state_->descriptor, bytes, "cannot write"); }

Replacement::Losses Replacement::settle() {
    State& state = *state_;
    flush();
    if (state.existing && !state.settled) {
        state.losses.owner = !keepOwner(state.descriptor, *state.existing);
        if (::fchmod(state.descriptor, state.existing->permissions) != 0)
            throw failure("cannot set permissions", errno);
        // After the mode: an access control list sets the group bits again.
        state.losses.attributes = keepAttributes(state.descriptor, state.target, state.existing->permissions);
    }
    if (::fsync(state.descriptor) != 0) throw failure("cannot write", errno);
    state.settled = true;
    return state.losses;
}

FileInfo Replacement::commit() {
    State& state = *state_;
    FileInfo placed;
    try {
        if (!state.settled) settle();
        placed = infoOf(state.descriptor);
        if (state.named.empty()) state.nameUnnamed();
        if (!state.stillAsItWas()) throw FileError(std::string(kChanged));
        SignalsHeld held;
        if (::rename(state.named.c_str(), state.target.c_str()) != 0) throw failure("cannot replace it", errno);
        gNamed.store(nullptr);
        state.named.clear();
    } catch (...) {
        discard();
        throw;
    }
    // The file in place is no new file: it loses the mark. Ended in the
    // moment before this, it keeps one that matches no name it has, which
    // proves nothing.
    ::fremovexattr(state.descriptor, kMark);
    // The descriptor stayed open, and the new file locked, up to the rename;
    // fsync has told every failure of a write by now.
    ::close(state.descriptor);
    state.descriptor = -1;
    // The rename itself reaches the disk once the folder does; the file is
    // replaced either way, so a failure here is not one of the file's.
    syncFolder(state.folder);
    return placed;
}

void Replacement::discard() { state_->drop(); }

// ---------------------------------------------------------------------------

namespace {

enum class Found { kNone, kRemoved, kUnproven };

// Whether `name` in `folder` is a leftover nobody holds, and if it bears
// the mark that proves it one, removes it. The files in `keep` are never
// removed, whatever they bear.
Found removeIfLeftOver(int folder, const char* name, const std::vector<struct stat>& keep) {
    int opened = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) return Found::kNone;
    struct stat byDescriptor {
    }, byName{};
    Found found = Found::kNone;
    const bool kept =
        ::fstat(opened, &byDescriptor) == 0 &&
        std::any_of(keep.begin(), keep.end(), [&](const struct stat& given) { return sameFile(given, byDescriptor); });
    // A file another program holds locked is that program's new file, at
    // work: nothing to say of it.
    if (!kept && S_ISREG(byDescriptor.st_mode) && ::flock(opened, LOCK_EX | LOCK_NB) == 0) {
        if (!marked(opened, name)) {
            found = Found::kUnproven;
        } else if (::fstatat(folder, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(byName, byDescriptor) &&
                   ::unlinkat(folder, name, 0) == 0) {
            found = Found::kRemoved;
        }
    }
    ::close(opened);
    return found;
}

}  // namespace

Leftovers removeLeftovers(const std::string& directory, const std::vector<std::string>& keep) {
    Leftovers found;
    std::vector<struct stat> kept;
    for (const std::string& path : keep) {
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0) kept.push_back(status);
        if (::lstat(path.c_str(), &status) == 0) kept.push_back(status);
    }
    int folder = io::openRetrying(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder < 0) return found;
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return found;
    }
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(listing)) {
        if (io::isNewFileName(entry->d_name)) candidates.emplace_back(entry->d_name);
    }
    for (const std::string& name : candidates) {
        Found left = removeIfLeftOver(folder, name.c_str(), kept);
        if (left != Found::kNone)
            (left == Found::kRemoved ? found.removed : found.unproven).push_back(directory + name);
    }
    ::closedir(listing);
    return found;
}

}  // namespace mmlconv::io
