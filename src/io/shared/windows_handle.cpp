// Reading and writing Windows handles, for both programs.
#include "io/shared/windows_handle.hpp"

#include <algorithm>

#include "io/shared/error_line.hpp"
#include "io/shared/io_error.hpp"

namespace mmlconv::io {

namespace {

// How many bytes of `bytes` end on a whole UTF-8 sequence: a sequence cut
// off at the end is left for the next write to complete.
std::size_t wholeSequences(std::string_view bytes) {
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? bytes.size() - back : bytes.size();
    }
    return bytes.size();
}

// Writes all of `text` to a console; false if the console refused it.
bool writeConsole(HANDLE console, std::wstring_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(text.size(), kSmallConsoleChars));
        if (!WriteConsoleW(console, text.data(), size, &written, nullptr)) return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

std::string describe(std::string_view what, DWORD error) {
    wchar_t* text = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = length > 0 ? std::wstring(text, length) : L"error " + std::to_wstring(error);
    LocalFree(text);
    while (!reason.empty() && std::wstring_view(L" .\r\n").find(reason.back()) != std::wstring_view::npos)
        reason.pop_back();
    std::string message(what);
    message += ": ";
    message += toUtf8(reason);
    return message;
}

std::string toUtf8(std::wstring_view text) {
    std::string bytes;
    if (text.empty()) return bytes;
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring toUtf16(std::string_view bytes) {
    std::wstring text;
    if (bytes.empty()) return text;
    int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

bool isClosedStandardHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
    SetLastError(NO_ERROR);
    DWORD type = GetFileType(handle);
    if (type == FILE_TYPE_UNKNOWN) return GetLastError() != NO_ERROR;
    FILE_STANDARD_INFO standard{};
    return type == FILE_TYPE_DISK &&
           GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) && standard.Directory;
}

std::size_t readSome(HANDLE handle, char* data, std::size_t size, std::string_view what) {
    DWORD got = 0;
    DWORD most = static_cast<DWORD>(std::min<std::size_t>(size, 1 << 30));
    if (ReadFile(handle, data, most, &got, nullptr)) return got;
    DWORD error = GetLastError();
    // The other end of the pipe closed: that is how a pipe ends.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    throw IoError(describe(what, error));
}

void writeAll(HANDLE handle, std::string_view bytes, std::string_view what) {
    while (!bytes.empty()) {
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
        DWORD written = 0;
        // A closed pipe fails here (there is no signal for it on Windows),
        // as does a full disk.
        if (!WriteFile(handle, bytes.data(), size, &written, nullptr)) throw IoError(describe(what, GetLastError()));
        // A pipe left non-blocking takes nothing while it is full.
        if (written == 0) Sleep(1);
        bytes.remove_prefix(written);
    }
}

void ConsoleText::write(std::string_view bytes, std::string_view what) {
    // A character cut off at the end of the last write goes first.
    std::string joined;
    if (!cutOff_.empty()) {
        joined = std::move(cutOff_) + std::string(bytes);
        cutOff_.clear();
        bytes = joined;
    }
    while (!bytes.empty()) {
        std::size_t size = std::min<std::size_t>(bytes.size(), kSmallConsoleChars);
        std::size_t whole = wholeSequences(bytes.substr(0, size));
        if (!writeConsole(console_, toUtf16(bytes.substr(0, whole)))) throw IoError(describe(what, GetLastError()));
        bytes.remove_prefix(whole);
        if (whole < size && bytes.size() == size - whole) {
            cutOff_ = bytes;
            return;
        }
    }
}

void writeErrorLine(std::string_view line) {
    std::string text(line);
    text += '\n';
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    try {
        if (isConsole(error)) {
            ConsoleText(error).write(text, "cannot write");
        } else {
            writeAll(error, text, "cannot write");
        }
    } catch (const IoError&) {
        // Nothing is left to do if the error stream fails too.
    }
}

}  // namespace mmlconv::io
