// What windows_files.cpp and windows_replacement.cpp both say of a file:
// its path as the system takes it, and what it is.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "io/files/files.hpp"

namespace mmlconv::io {

// FileError "what: reason", the reason in the system's words for `error`.
FileError failure(std::string_view what, DWORD error);

// A name between the program's bytes (WTF-8) and the system's UTF-16.
std::wstring widen(std::string_view bytes);
std::string narrow(std::wstring_view units);

// `path` made whole by the system's rules (the current folder, or the
// current folder of a drive for "D:song.mml"; "." and ".."; "/" for "\"), in
// the form with no limit on its length ("\\?\C:\...") where it is longer
// than MAX_PATH. FileError "cannot find the file" if the system will not.
std::wstring fullPath(const std::wstring& path);

// `path` as the system is to be given it: as it is, unless it is too long
// for MAX_PATH once whole, and then as fullPath gives it.
std::wstring systemPath(const std::string& path);

// `path` without the prefix that lifts the limit on its length, as a user
// writes it: "\\?\C:\songs" is "C:\songs", "\\?\UNC\server\share" is
// "\\server\share".
std::wstring withoutLongPrefix(std::wstring_view path);

// Opens `path` to examine it, whatever other programs hold it open, a
// folder too, and a final symbolic link itself rather than what it points
// to unless `followLink`. INVALID_HANDLE_VALUE, with GetLastError, if it
// cannot.
HANDLE openToExamine(const std::wstring& path, bool followLink = true);

// The file `handle` is open on. What is not a file on a disk (a pipe, a
// console, the null device) is not regular and has no more said of it.
// FileError "cannot examine" if the system will not say.
FileInfo infoOf(HANDLE handle);

// A handle closed when it goes.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() {
        if (valid()) CloseHandle(handle_);
    }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace mmlconv::io
