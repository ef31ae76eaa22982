// Standard input and output on Windows.
//
// Pipes and files are read and written with ReadFile and WriteFile on the
// standard handles. No C runtime stream sits in between, so there is no text
// mode: a CR stays a CR (whitespace, as everywhere), 0x1A is a byte like any
// other, and the program writes exactly the bytes the Linux build writes,
// with LF line ends.
//
// A console holds characters, not bytes. It is read with ReadConsoleW, in
// UTF-16, and what was typed is handed on in UTF-8: the bytes a Linux
// terminal in its usual UTF-8 mode gives for the same keys. The console's
// own code page is never used to read it. By default that page is an OEM one
// (437, 850, 932...) in which the same typed text would reach the converter
// as other bytes than on Linux, and every character outside the page would
// be lost; setting the page to UTF-8 instead would change it for every other
// program sharing the console, the shell that started this one included,
// and older consoles hand back NULs for non-ASCII bytes read in that page.
// For the same reasons, output to a console is taken as UTF-8 and shown
// through WriteConsoleW. Where no console is involved, nothing is converted.
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "io/block_sizes.hpp"
#include "io/console_end_of_input.hpp"
#include "io/console_io.hpp"

namespace mmlconv::io {

namespace {

// The console hands a line back in pieces no longer than the buffer a read
// passes, so a pasted line of up to this many UTF-16 units (a song of 2 MB
// of ASCII) reaches the word reader in one piece. It is allocated only when
// standard input is a console.
constexpr DWORD kConsoleChars = 2 * 1024 * 1024;
// Consoles before Windows 8 refuse reads and writes much above 64 KiB at a
// time; a read that is refused is tried again with half the buffer, down to
// this size, and writes go in pieces of it.
constexpr DWORD kSmallConsoleChars = 16 * 1024;

std::string toUtf8(std::wstring_view text) {
    std::string bytes;
    if (text.empty()) return bytes;
    // A lone surrogate becomes U+FFFD, as a terminal shows a broken character.
    int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    bytes.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

std::wstring toUtf16(std::string_view bytes) {
    std::wstring text;
    if (bytes.empty()) return text;
    // Bytes that are not UTF-8 show as U+FFFD.
    int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), size);
    return text;
}

// "cannot write output: The pipe is being closed": the system's own words
// for `error`, in the user's language, without the period and line end.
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

bool isConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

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

// Pipes, files and the null device.
class FileReader final : public Reader {
public:
    explicit FileReader(HANDLE handle) : handle_(handle) {}

    std::string_view read() override {
        // Started without standard input at all: there is nothing to read.
        if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE) return {};
        DWORD got = 0;
        if (ReadFile(handle_, block_.data(), static_cast<DWORD>(block_.size()), &got, nullptr))
            return {block_.data(), got};
        DWORD error = GetLastError();
        // The other end of the pipe closed: that is how a pipe ends.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return {};
        throw IoError(describe("cannot read input", error));
    }

private:
    HANDLE handle_;
    std::string block_ = std::string(kWindowsReadBlock, '\0');
};

// A console, line by line as the user sends them with Enter, with the
// console's own line editing and echo.
class ConsoleReader final : public Reader {
public:
    explicit ConsoleReader(HANDLE console) : console_(console) {
        // The line editing, the echo and Ctrl+C as a signal are what the
        // dialogue expects; a program before this one may have left them
        // off in the console it shares. They are put back as they were at
        // exit, also on Ctrl+C or when the window is closed.
        GetConsoleMode(console_, &original_);
        DWORD wanted = original_ | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
        if (wanted != original_ && SetConsoleMode(console_, wanted)) {
            restore_ = this;
            SetConsoleCtrlHandler(restoreOnSignal, TRUE);
        }
        // A parent may also have started this program with Ctrl+C ignored.
        SetConsoleCtrlHandler(nullptr, FALSE);
    }
    ~ConsoleReader() override {
        if (restore_ == this) SetConsoleMode(console_, original_);
    }

    std::string_view read() override {
        while (!ended_) {
            DWORD got = readConsole();
            std::size_t units = carried_ + got;
            if (got == 0) {
                // The console closed: the end of input, as after Ctrl+Z.
                ended_ = true;
                block_ = end_.release() + toUtf8(std::wstring_view(chars_.data(), units));
                return block_;
            }
            // A character beyond U+FFFF whose two halves came in two reads
            // is converted once its second half is there.
            std::size_t whole = IS_HIGH_SURROGATE(chars_[units - 1]) ? units - 1 : units;
            block_ = toUtf8(std::wstring_view(chars_.data(), whole));
            carried_ = units - whole;
            if (carried_ > 0) chars_[0] = chars_[whole];
            if (!end_.take(block_)) ended_ = true;
            if (!block_.empty() || ended_) return block_;
        }
        return {};
    }

private:
    // Reads what the console gives into chars_, after a carried half, and
    // returns how many units came: none once the console is gone.
    DWORD readConsole() {
        if (chars_.empty()) chars_.resize(kConsoleChars);
        for (;;) {
            DWORD got = 0;
            SetLastError(ERROR_SUCCESS);
            DWORD room = static_cast<DWORD>(chars_.size() - carried_);
            if (!ReadConsoleW(console_, chars_.data() + carried_, room, &got, nullptr)) {
                DWORD error = GetLastError();
                if (error == ERROR_NOT_ENOUGH_MEMORY && chars_.size() / 2 >= kSmallConsoleChars) {
                    chars_.resize(chars_.size() / 2);
                    continue;
                }
                throw IoError(describe("cannot read input", error));
            }
            // Ctrl+C breaks off the read with nothing in it while the
            // console's handler ends the program on a thread of its own:
            // that is not the end of input, so wait for the handler.
            if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
                Sleep(100);
                continue;
            }
            return got;
        }
    }

    static BOOL WINAPI restoreOnSignal(DWORD) {
        if (restore_ != nullptr) SetConsoleMode(restore_->console_, restore_->original_);
        // The next handler, the system's own, ends the program as usual.
        return FALSE;
    }

    static inline ConsoleReader* restore_ = nullptr;
    HANDLE console_;
    DWORD original_ = 0;
    std::wstring chars_;
    std::size_t carried_ = 0;
    std::string block_;
    ConsoleEndOfInput end_;
    bool ended_ = false;
};

class FileWriter final : public Writer {
public:
    explicit FileWriter(HANDLE handle) : handle_(handle) {}

    void write(std::string_view bytes) override {
        while (!bytes.empty()) {
            DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
            DWORD written = 0;
            // A closed pipe fails here (there is no signal for it on
            // Windows), as does a full disk.
            if (!WriteFile(handle_, bytes.data(), size, &written, nullptr))
                throw IoError(describe("cannot write output", GetLastError()));
            // A pipe left non-blocking takes nothing while it is full.
            if (written == 0) Sleep(1);
            bytes.remove_prefix(written);
        }
    }

private:
    HANDLE handle_;
};

class ConsoleWriter final : public Writer {
public:
    explicit ConsoleWriter(HANDLE console) : console_(console) {}

    void write(std::string_view bytes) override {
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
            if (!writeConsole(console_, toUtf16(bytes.substr(0, whole))))
                throw IoError(describe("cannot write output", GetLastError()));
            bytes.remove_prefix(whole);
            if (whole < size && bytes.size() == size - whole) {
                cutOff_ = bytes;
                return;
            }
        }
    }

private:
    HANDLE console_;
    std::string cutOff_;
};

}  // namespace

Reader& standardInput() {
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (isConsole(handle)) {
        static ConsoleReader console(handle);
        return console;
    }
    static FileReader file(handle);
    return file;
}

Writer& standardOutput() {
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (isConsole(handle)) {
        static ConsoleWriter console(handle);
        return console;
    }
    static FileWriter file(handle);
    return file;
}

void reportFailure(std::string_view message) {
    std::string line = "mmlconv: ";
    line += message;
    line += '\n';
    // Best effort: there is nothing left to do if the error stream fails too.
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (isConsole(handle)) {
        writeConsole(handle, toUtf16(line));
        return;
    }
    DWORD written = 0;
    WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace mmlconv::io
