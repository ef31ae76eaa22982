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

#include <string>
#include <string_view>

#include "io/console/console_end_of_input.hpp"
#include "io/console/console_io.hpp"
#include "io/shared/block_sizes.hpp"
#include "io/shared/windows_handle.hpp"

namespace mmlconv::io {

namespace {

// The console hands a line back in pieces no longer than the buffer a read
// passes, so a pasted line of up to this many UTF-16 units (a song of 2 MB
// of ASCII) reaches the word reader in one piece. It is allocated only when
// standard input is a console.
constexpr DWORD kConsoleChars = 2 * 1024 * 1024;

// Pipes, files and the null device.
class FileReader final : public Reader {
public:
    explicit FileReader(HANDLE handle) : handle_(handle), closed_(isClosedStandardHandle(handle)) {}

    std::string_view read() override {
        // Said plainly, not in the system's words for what a read of no
        // handle gives ("Invalid function").
        if (closed_) throw IoError("standard input is closed");
        return {block_.data(), readSome(handle_, block_.data(), block_.size(), "cannot read input")};
    }

private:
    HANDLE handle_;
    bool closed_;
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
    void write(std::string_view bytes) override { writeAll(handle_, bytes, "cannot write output"); }

private:
    HANDLE handle_;
};

class ConsoleWriter final : public Writer {
public:
    explicit ConsoleWriter(HANDLE console) : text_(console) {}
    void write(std::string_view bytes) override { text_.write(bytes, "cannot write output"); }

private:
    ConsoleText text_;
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

}  // namespace mmlconv::io
