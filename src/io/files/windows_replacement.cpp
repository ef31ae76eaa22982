// Replacing a file on Windows, so that no change is lost and nothing is left
// behind.
//
// The new content goes to a new file in the file's folder, named
// ".NAME.mmlconv-XXXXXX" from the start (Windows has no unnamed files), and
// only once it is complete, has the old file's attributes and time of
// creation and is flushed to disk (FlushFileBuffers) is it put in place of
// the file: ReplaceFileW, which keeps what the system holds of the file
// replaced beyond its bytes (its security descriptor, its alternate data
// streams, its attributes), or MoveFileExW where nothing is there yet, each
// a rename within the folder, so that the file holds all of its old content
// or all of its new.
// The new file stays open, shared for the move, until it is in place; the
// file replaced must be open nowhere (Windows replaces no file that is), so
// the FILE that -i read was let go at its end (windows_files.cpp).
// Windows moves nothing over a read-only file: one replaced with --force is
// read-only no longer for the moment of the move, and read-only again after
// it, whether it fails or not.
//
// On every failure the new file is deleted, and so it is on every console
// event a program can answer (Ctrl-C, Ctrl-Break, the console window
// closed, the user logging off): a console handler deletes it before the
// system's own handler ends the program, after waiting for a move under way
// to end. What the Task Manager's End task (TerminateProcess) or a power
// cut leaves is removed by a later run: every new file is locked
// (LockFileEx, at a byte far beyond its end, so that nobody is kept from
// reading it) by the program writing it for as long as it lives, the system
// drops a lock when its holder ends, and removeLeftovers deletes only files
// of that name that nobody holds and that bear the mark of a new file: the
// attributes "hidden" and "system", which the new file has from its making
// and loses once it is in place (kMark).
//
// Before the move the file is looked at again: if it is no longer the file
// that was read, or has changed since (size, times, attributes, names), the
// new file is deleted and the file left as it is.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "io/files/files.hpp"
#include "io/files/new_file_names.hpp"
#include "io/files/windows_file_info.hpp"
#include "io/shared/windows_handle.hpp"

namespace mmlconv::io {

namespace {

// The attributes a program may give a file; the others (a folder, a link,
// compressed, encrypted) come with what the file is.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE;

// What marks a new file as this program's: the attributes "hidden" and
// "system" together, which a user's song hardly has (Wine keeps these two
// and no others beyond read-only). A file put in place has its own
// attributes again.
constexpr DWORD kMark = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The byte every new file is locked at: 2^62, beyond any file's end.
constexpr DWORD kLockedByteHigh = 0x40000000;

// The new file, for the console handler to delete; none while there is
// none. Only one replacement has a new file at a time: the program replaces
// one file after another. The guard keeps the handler waiting while the new
// file is made, moved or deleted.
HANDLE gNewFile = INVALID_HANDLE_VALUE;
SRWLOCK gGuard = SRWLOCK_INIT;

class Guarded {
public:
    Guarded() { AcquireSRWLockExclusive(&gGuard); }
    ~Guarded() { ReleaseSRWLockExclusive(&gGuard); }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
};

bool lockNewFile(HANDLE file) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockedByteHigh;
    return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at);
}

// Deletes the file `file` is open on (with DELETE access), read-only or
// not, once its last handle closes. Deleted by its handle, it cannot be
// another file that has taken its name meanwhile.
bool deleteByHandle(HANDLE file) {
    FILE_BASIC_INFO basic{};  // times of zero are left as they are
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

BOOL WINAPI deleteNewFileAndEnd(DWORD) {
    // Never released: the next handler, the system's own, ends the program.
    AcquireSRWLockExclusive(&gGuard);
    if (gNewFile != INVALID_HANDLE_VALUE) deleteByHandle(gNewFile);
    return FALSE;
}

void watchConsoleEvents() {
    static bool watching = false;
    if (watching) return;
    watching = true;
    SetConsoleCtrlHandler(deleteNewFileAndEnd, TRUE);
}

// Where `file` is, links followed, as the system names it ("\\?\C:\...");
// none where the file system will not say.
std::optional<std::wstring> finalPath(HANDLE file) {
    std::wstring path(GetFinalPathNameByHandleW(file, nullptr, 0, 0), L'\0');
    DWORD size = path.empty() ? 0 : GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (size == 0 || size >= path.size()) return std::nullopt;
    path.resize(size);
    return path;
}

bool isMissing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

}  // namespace

struct Replacement::State {
    std::wstring target;  // links followed, whole
    std::wstring folder;  // up to its last backslash
    std::string shownFolder;
    std::wstring base;  // the target's name in its folder
    std::optional<FileInfo> existing;
    LARGE_INTEGER created{};  // when the file replaced was created
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring named;  // the new file's path
    bool settled = false;

    void create();
    bool stillAsItWas() const;
    void moveIntoPlace();
    void drop();
};

void Replacement::State::create() {
    for (int attempt = 1;; ++attempt) {
        std::wstring name = folder + widen(io::newFileName(narrow(base)));
        Guarded guard;
        HANDLE opened = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, kMark, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            DWORD error = GetLastError();
            if ((error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) && attempt < io::kNewFileAttempts)
                continue;
            throw failure("cannot create a new file beside it", error);
        }
        FILE_STANDARD_INFO standard{};
        if (lockNewFile(opened) && GetFileInformationByHandleEx(opened, FileStandardInfo, &standard, sizeof standard) &&
            !standard.DeletePending) {
            file = gNewFile = opened;
            named = std::move(name);
            return;
        }
        // A run removing leftovers took it in the moment before the lock:
        // that run deletes it.
        CloseHandle(opened);
        if (attempt == io::kNewFileAttempts) throw failure("cannot create a new file beside it", ERROR_FILE_EXISTS);
    }
}

bool Replacement::State::stillAsItWas() const {
    OwnedHandle now(openToExamine(target, false));
    if (!now.valid()) return isMissing(GetLastError()) && !existing;
    return existing && infoOf(now.get()).unchangedSince(*existing);
}

void Replacement::State::moveIntoPlace() {
    bool readOnly = existing && (existing->permissions & FILE_ATTRIBUTE_READONLY);
    DWORD attributes = existing ? existing->permissions & kSettable : 0;
    DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
    if (readOnly && !SetFileAttributesW(target.c_str(), writable != 0 ? writable : FILE_ATTRIBUTE_NORMAL))
        throw failure("cannot replace it", GetLastError());
    if (!existing) {
        if (!MoveFileExW(named.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
            throw failure("cannot replace it", GetLastError());
        // In place, the file is no new file: it loses the mark.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
        SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
        return;
    }
    // ReplaceFileW opens the new file sharing it with nobody: it is let go
    // first (the guard keeps the console handler waiting meanwhile), and
    // deleted by its name if it cannot be put in place.
    CloseHandle(file);
    file = gNewFile = INVALID_HANDLE_VALUE;
    if (!ReplaceFileW(target.c_str(), named.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        DWORD error = GetLastError();
        SetFileAttributesW(named.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(named.c_str());
        named.clear();
        if (readOnly) SetFileAttributesW(target.c_str(), attributes);
        throw failure("cannot replace it", error);
    }
    // The file's own attributes again, read-only among them, without the mark.
    SetFileAttributesW(target.c_str(), attributes | FILE_ATTRIBUTE_ARCHIVE);
}

void Replacement::State::drop() {
    Guarded guard;
    if (file == INVALID_HANDLE_VALUE) return;
    deleteByHandle(file);
    CloseHandle(file);
    file = gNewFile = INVALID_HANDLE_VALUE;
    named.clear();
}

// ---------------------------------------------------------------------------

Replacement::Replacement(const std::string& path) : state_(std::make_unique<State>()) {
    State& state = *state_;
    std::wstring given = systemPath(path);
    OwnedHandle found(openToExamine(given));
    if (found.valid()) {
        state.existing = infoOf(found.get());
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(found.get(), FileBasicInfo, &basic, sizeof basic))
            state.created = basic.CreationTime;
        state.target = finalPath(found.get()).value_or(fullPath(given));
    } else if (isMissing(GetLastError())) {
        state.target = fullPath(given);
    } else {
        throw failure("cannot examine", GetLastError());
    }
    std::size_t separator = state.target.rfind(L'\\');
    state.folder = state.target.substr(0, separator + 1);
    state.base = state.target.substr(separator + 1);
    state.shownFolder = narrow(withoutLongPrefix(state.folder));
    watchConsoleEvents();
    state.create();
}

Replacement::~Replacement() { discard(); }

const std::optional<FileInfo>& Replacement::existing() const { return state_->existing; }

bool Replacement::targetWritable() const {
    return !state_->existing || !(state_->existing->permissions & FILE_ATTRIBUTE_READONLY);
}

const std::string& Replacement::directory() const { return state_->shownFolder; }

void Replacement::send(std::string_view bytes) { io::writeAll(state_->file, bytes, "cannot write"); }

Replacement::Losses Replacement::settle() {
    State& state = *state_;
    flush();
    if (state.existing && !state.settled) {
        FILE_BASIC_INFO basic{};
        basic.CreationTime = state.created;
        // New content is content to back up; the mark stays until the
        // file is in place.
        basic.FileAttributes =
            (state.existing->permissions & kSettable & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_ARCHIVE | kMark;
        if (!SetFileInformationByHandle(state.file, FileBasicInfo, &basic, sizeof basic))
            throw failure("cannot set attributes", GetLastError());
    }
    if (!FlushFileBuffers(state.file)) throw failure("cannot write", GetLastError());
    state.settled = true;
    return {};
}

FileInfo Replacement::commit() {
    State& state = *state_;
    FileInfo placed;
    try {
        if (!state.settled) settle();
        placed = infoOf(state.file);
        Guarded guard;
        if (!state.stillAsItWas()) throw FileError(std::string(kChanged));
        state.moveIntoPlace();
        if (state.file != INVALID_HANDLE_VALUE) CloseHandle(state.file);
        state.file = gNewFile = INVALID_HANDLE_VALUE;
        state.named.clear();
    } catch (...) {
        discard();
        throw;
    }
    return placed;
}

void Replacement::discard() { state_->drop(); }

// ---------------------------------------------------------------------------

namespace {

enum class Found { kNone, kRemoved, kUnproven };

// Whether the file at `path` is a leftover nobody holds, and if it bears
// the mark that proves it one, deletes it. The files in `keep` are never
// deleted, whatever they bear.
Found removeIfLeftOver(const std::wstring& path, const std::vector<FileInfo>& keep) {
    OwnedHandle file(CreateFileW(path.c_str(), GENERIC_READ | DELETE | FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return Found::kNone;
    try {
        FileInfo info = infoOf(file.get());
        for (const FileInfo& given : keep) {
            if (info.sameFile(given)) return Found::kNone;
        }
        if (!info.regular || (info.permissions & FILE_ATTRIBUTE_REPARSE_POINT) || !lockNewFile(file.get()))
            return Found::kNone;
        if ((info.permissions & kMark) != kMark) return Found::kUnproven;
        return deleteByHandle(file.get()) ? Found::kRemoved : Found::kNone;
    } catch (const FileError&) {
        return Found::kNone;
    }
}

}  // namespace

Leftovers removeLeftovers(const std::string& directory, const std::vector<std::string>& keep) {
    Leftovers found;
    std::vector<FileInfo> kept;
    for (const std::string& path : keep) {
        OwnedHandle given(openToExamine(systemPath(path)));
        try {
            if (given.valid()) kept.push_back(infoOf(given.get()));
        } catch (const FileError&) {
            // What cannot be examined cannot be told from a leftover either.
        }
    }
    std::wstring folder = systemPath(directory);
    WIN32_FIND_DATAW entry{};
    HANDLE listing = FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return found;
    std::vector<std::string> candidates;
    do {
        std::string name = narrow(entry.cFileName);
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && io::isNewFileName(name)) candidates.push_back(name);
    } while (FindNextFileW(listing, &entry));
    FindClose(listing);
    for (const std::string& name : candidates) {
        Found left = removeIfLeftOver(folder + widen(name), kept);
        if (left != Found::kNone)
            (left == Found::kRemoved ? found.removed : found.unproven).push_back(directory + name);
    }
    return found;
}

}  // namespace mmlconv::io
