// Reading and writing Windows handles, for both programs: the Windows side
// of posix_descriptor.hpp. Bytes go through ReadFile and WriteFile as they
// are, with no C runtime stream between, so there is no text mode: a CR LF
// stays CR LF, a lone LF stays LF, and 0x1A is a byte like any other. Only a
// console, which holds UTF-16 characters rather than bytes, is written with
// WriteConsoleW, the bytes taken as UTF-8. A failure is thrown as IoError,
// "what: reason" in the system's words.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace mmlconv::io {

// "cannot write: The pipe is being closed": the system's own words for
// `error`, in the user's language, without the period and line end.
std::string describe(std::string_view what, DWORD error);

// Text between the program's UTF-8 and a console's UTF-16. A lone surrogate
// becomes U+FFFD, as a terminal shows a broken character, and so does a
// byte that is not part of UTF-8.
std::string toUtf8(std::wstring_view text);
std::wstring toUtf16(std::string_view bytes);

bool isConsole(HANDLE handle);

// Whether a standard handle is missing: none was given, it is no handle,
// or it is a folder, which is what Wine gives for a descriptor that
// whoever started it closed (`<&-` in a POSIX shell). Nothing can be read
// from it or written to it.
bool isClosedStandardHandle(HANDLE handle);

// Reads what is there, at most `size` bytes, waiting until there is some;
// 0 at the end, of a file or of a pipe whose writer has closed it.
std::size_t readSome(HANDLE handle, char* data, std::size_t size, std::string_view what);

// Writes every byte, waiting while a pipe left non-blocking takes none.
void writeAll(HANDLE handle, std::string_view bytes, std::string_view what);

// Consoles before Windows 8 refuse reads and writes much above 64 KiB at a
// time: console writes go in pieces of this many characters, and a read
// that is refused is tried again with a smaller buffer, down to this.
inline constexpr DWORD kSmallConsoleChars = 16 * 1024;

// UTF-8 text shown on a console. A sequence cut off at the end of one write
// is held back and completed by the next, so that a character split across
// two writes still shows as one.
class ConsoleText {
public:
    explicit ConsoleText(HANDLE console) : console_(console) {}
    void write(std::string_view bytes, std::string_view what);

private:
    HANDLE console_;
    std::string cutOff_;
};

}  // namespace mmlconv::io
