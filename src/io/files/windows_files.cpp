// Files for mmlconv-file on Windows, through the handle layer
// (windows_handle.hpp): every byte read and written as it is, names in
// UTF-16, and a file let go as soon as it has been read, so that -i can put
// its new content in its place (Windows replaces no file that is open).
//
// Which file a file is, is its volume's serial number and its file id, as
// the device and inode are on POSIX systems; its size, its times and its
// number of names (hard links) are what FILE_BASIC_INFO and
// FILE_STANDARD_INFO say, and its permission bits are its attributes. These
// are asked of the handle with GetFileInformationByHandleEx, which answers
// for the standard handles too (GetFileInformationByHandle does not, under
// Wine, for a file given as a redirection).
#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <initializer_list>
#include <optional>

#include "io/files/files.hpp"
#include "io/files/wide_text.hpp"
#include "io/files/windows_file_info.hpp"
#include "io/shared/block_sizes.hpp"
#include "io/shared/windows_handle.hpp"

// How the C runtime reads the command line in UTF-16, with the patterns in
// it replaced by the names they match (documented with the runtime's
// internals: msvcrt.dll has it under this name).
struct MmlconvStartInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expandPatterns,
                              MmlconvStartInfo* startInfo);

namespace mmlconv::io {

namespace {

// A FILETIME's 100-nanosecond ticks since 1601, as nanoseconds since 1970.
std::int64_t nanoseconds(const LARGE_INTEGER& ticks) {
    constexpr std::int64_t kTicksTo1970 = 116444736000000000;
    return (ticks.QuadPart - kTicksTo1970) * 100;
}

// The volume and file id of the file `handle` is open on; ReFS's ids of
// 128 bits are folded into 64 (NTFS and FAT give the upper half as zero).
bool identify(HANDLE handle, FileInfo& info) {
    FILE_ID_INFO id{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t halves[2];
        static_assert(sizeof halves == sizeof id.FileId);
        std::memcpy(halves, &id.FileId, sizeof halves);
        info.device = id.VolumeSerialNumber;
        info.inode = halves[0] ^ halves[1];
        return true;
    }
    BY_HANDLE_FILE_INFORMATION file{};
    if (!GetFileInformationByHandle(handle, &file)) return false;
    info.device = file.dwVolumeSerialNumber;
    info.inode = static_cast<std::uint64_t>(file.nFileIndexHigh) << 32 | file.nFileIndexLow;
    return true;
}

bool isFolder(const FileInfo& info) { return (info.permissions & FILE_ATTRIBUTE_DIRECTORY) != 0; }

}  // namespace

FileError failure(std::string_view what, DWORD error) { return FileError(io::describe(what, error)); }

std::wstring widen(std::string_view bytes) {
    std::u16string units = io::utf16FromUtf8(bytes);
    return {units.begin(), units.end()};
}

std::string narrow(std::wstring_view units) { return io::utf8FromUtf16(std::u16string(units.begin(), units.end())); }

std::wstring fullPath(const std::wstring& path) {
    std::wstring full(GetFullPathNameW(path.c_str(), 0, nullptr, nullptr), L'\0');
    DWORD size =
        full.empty() ? 0 : GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (size == 0 || size >= full.size()) throw failure("cannot find the file", GetLastError());
    full.resize(size);
    if (full.size() < MAX_PATH || full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring systemPath(const std::string& path) {
    std::wstring wide = widen(path);
    try {
        std::wstring full = fullPath(wide);
        if (full.starts_with(L"\\\\?\\") && !wide.starts_with(L"\\\\?\\")) return full;
    } catch (const FileError&) {
        // The system says why when it is given the path as it is.
    }
    return wide;
}

std::wstring withoutLongPrefix(std::wstring_view path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + std::wstring(path.substr(8));
    if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
    return std::wstring(path);
}

HANDLE openToExamine(const std::wstring& path, bool followLink) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

FileInfo infoOf(HANDLE handle) {
    FileInfo info;
    if (GetFileType(handle) != FILE_TYPE_DISK) return info;
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) || !identify(handle, info))
        throw failure("cannot examine", GetLastError());
    info.regular = !standard.Directory;
    info.permissions = basic.FileAttributes;
    info.links = standard.NumberOfLinks;
    info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    info.modified = nanoseconds(basic.LastWriteTime);
    info.statusChanged = nanoseconds(basic.ChangeTime);
    return info;
}

namespace {

// Whether standard output was closed when the program started; its handle
// then is the null device's.
bool gOutputClosed = false;

}  // namespace

bool prepareProcess() {
    // A FILE on a drive with no disk in it is a failure to report, not a
    // dialog box that waits for the user.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    for (DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        if (!io::isClosedStandardHandle(GetStdHandle(standard))) continue;
        if (standard == STD_OUTPUT_HANDLE) gOutputClosed = true;
        HANDLE null =
            CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (null == INVALID_HANDLE_VALUE || !SetStdHandle(standard, null)) return false;
    }
    // Nothing is read or written through the C runtime's streams; what the
    // runtime itself may write (a message as the program aborts) goes in
    // binary mode too.
    for (int standard = 0; standard <= 2; ++standard) _setmode(standard, _O_BINARY);
    return true;
}

std::vector<std::string> commandLine(int argc, char** argv) {
    int count = 0;
    wchar_t** arguments = nullptr;
    wchar_t** environment = nullptr;
    MmlconvStartInfo startInfo{0};
    if (__wgetmainargs(&count, &arguments, &environment, 1, &startInfo) < 0 || arguments == nullptr)
        return {argv, argv + argc};
    std::vector<std::string> line;
    for (int i = 0; i < count; ++i) line.push_back(narrow(arguments[i]));
    return line;
}

const bool kBackslashSeparatesFolders = true;

// ---------------------------------------------------------------------------

struct InputFile::State {
    HANDLE handle;
    bool owned;
    FileInfo info;
    std::string block = std::string(io::kWindowsReadBlock, '\0');
};

InputFile::InputFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputFile::InputFile(InputFile&&) noexcept = default;

InputFile::~InputFile() {
    if (state_ && state_->owned && state_->handle != INVALID_HANDLE_VALUE) CloseHandle(state_->handle);
}

InputFile InputFile::open(const std::string& path, Opening) {
    // A folder opens too, to be refused by its info or its read. Opening a
    // pipe or a device never waits on Windows.
    HANDLE handle =
        CreateFileW(systemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw failure("cannot open", GetLastError());
    InputFile file(std::unique_ptr<State>(new State{handle, true, {}}));
    file.state_->info = infoOf(handle);
    return file;
}

InputFile InputFile::standardInput() {
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    // Said plainly, not in the system's words for what a read of no handle
    // gives ("Invalid function").
    if (io::isClosedStandardHandle(handle)) throw FileError("is closed");
    return InputFile(std::unique_ptr<State>(new State{handle, false, infoOf(handle)}));
}

std::string_view InputFile::read() {
    State& state = *state_;
    if (state.handle == INVALID_HANDLE_VALUE) return {};  // let go at its end
    if (isFolder(state.info)) throw FileError("cannot read: Is a directory");
    std::size_t got = io::readSome(state.handle, state.block.data(), state.block.size(), "cannot read");
    if (got > 0 || !state.info.regular) return {state.block.data(), got};
    // Its size or time of last change differs: it may hold other bytes.
    FileInfo now = infoOf(state.handle);
    if (now.size != state.info.size || now.modified != state.info.modified) throw FileError(std::string(kChanged));
    if (state.owned) {
        CloseHandle(state.handle);
        state.handle = INVALID_HANDLE_VALUE;
    }
    return {};
}

const FileInfo& InputFile::info() const { return state_->info; }

// ---------------------------------------------------------------------------

struct OutputFile::State {
    HANDLE handle;
    bool owned;
    std::optional<io::ConsoleText> console;  // where the output is a console
    bool closed = false;                     // standard output, closed at the start
};

OutputFile::OutputFile(std::unique_ptr<State> state) : state_(std::move(state)) {
    if (io::isConsole(state_->handle)) state_->console.emplace(state_->handle);
}

OutputFile::OutputFile(OutputFile&& other) noexcept : BlockWriter(std::move(other)), state_(std::move(other.state_)) {}

OutputFile::~OutputFile() {
    if (state_ && state_->owned) CloseHandle(state_->handle);
}

OutputFile OutputFile::standardOutput() {
    return OutputFile(std::unique_ptr<State>(new State{GetStdHandle(STD_OUTPUT_HANDLE), false, {}, gOutputClosed}));
}

bool OutputFile::closed() const { return state_->closed; }

OutputFile OutputFile::open(const std::string& path) {
    HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) throw failure("cannot open", GetLastError());
    OutputFile file(std::unique_ptr<State>(new State{handle, true, {}}));
    if (file.info().regular) throw FileError(std::string(kChanged));
    return file;
}

FileInfo OutputFile::info() const { return infoOf(state_->handle); }

void OutputFile::send(std::string_view bytes) {
    if (state_->closed && !bytes.empty()) throw FileError(std::string(kClosed));
    if (state_->console) return state_->console->write(bytes, "cannot write");
    io::writeAll(state_->handle, bytes, "cannot write");
}

void OutputFile::close() {
    flush();
    if (!state_->owned) return;
    state_->owned = false;
    if (!CloseHandle(state_->handle)) throw failure("cannot write", GetLastError());
}

bool isPlainFileOrNothing(const std::string& path) {
    // Whatever stops the look (a missing folder, one that may not be
    // searched) is for the replacement to report.
    OwnedHandle file(openToExamine(systemPath(path)));
    if (!file.valid()) return true;
    try {
        return infoOf(file.get()).regular;
    } catch (const FileError&) {
        return true;
    }
}

}  // namespace mmlconv::io
