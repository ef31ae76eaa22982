// Files for mmlconv-file: a song read block by block, a result written in
// large blocks, and a file replaced by its new content safely. This is the
// interface every platform implements: for POSIX systems posix_files.cpp
// and posix_replacement.cpp, for Windows windows_files.cpp and
// windows_replacement.cpp, so nothing here names a platform's types.
//
// Every byte of a file is data; nothing is translated (no text mode on
// Windows). A path is the bytes the user gave: on Windows the UTF-16 of the
// command line as UTF-8 (WTF-8, see wide_text.hpp), turned back into UTF-16
// for the system. A failure is thrown as FileError, whose text is the reason
// only ("cannot open: No such file or directory"): the caller knows which
// file it was working on and names it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/shared/error_line.hpp"
#include "io/shared/io_error.hpp"

namespace mmlconv::io {

using FileError = io::IoError;

// The reason a FileError gives for a file another program changed, cut,
// replaced or wrote to while this one converted it.
inline constexpr std::string_view kChanged = "changed while it was converted";

// What the program needs to know about a file.
struct FileInfo {
    bool regular = false;  // a plain file, which can be rewritten in place
    // The permission bits, set-id and sticky bits included; on Windows the
    // file's attributes (read-only, hidden...).
    unsigned permissions = 0;
    unsigned owner = 0, group = 0;        // 0 on Windows
    std::uint64_t device = 0, inode = 0;  // together, which file it is (on Windows its volume and file id)
    std::uint64_t links = 1;              // how many names (hard links) the file has
    std::uint64_t size = 0;
    std::int64_t modified = 0;       // last change of its bytes, in nanoseconds since 1970
    std::int64_t statusChanged = 0;  // last change of its bytes or of what is said of it (permissions, owner, links)

    bool sameFile(const FileInfo& other) const { return device == other.device && inode == other.inode; }
    // Whether this is `earlier`'s file with nothing about it changed since.
    bool unchangedSince(const FileInfo& earlier) const {
        return sameFile(earlier) && size == earlier.size && modified == earlier.modified &&
               statusChanged == earlier.statusChanged;
    }
};

// Readies the process for the files, first thing in main. A standard
// output or error that is closed is opened on the null device, and so is
// standard input on POSIX systems, so that no file the program opens takes
// its place (a report would land in a result); on Windows a closed standard
// input is reported as such when it is read. A closed standard output is
// remembered: OutputFile::standardOutput() says it is closed rather than
// write into the null device. A write to a closed pipe or
// beyond the file size limit fails with a reason to report instead of ending
// the program. False if a closed standard stream could not be opened.
bool prepareProcess();

// The program's arguments, the program's name first: on POSIX systems argv
// as it is; on Windows the command line as the system holds it, in UTF-16,
// given as UTF-8, with patterns such as *.mml replaced by the names they
// match, as a POSIX shell would do (argv there holds the arguments in the
// ANSI code page, which has no room for most characters of most names).
std::vector<std::string> commandLine(int argc, char** argv);

// Whether a backslash in a path separates folders (Windows), rather than
// being a byte of a name like any other (POSIX).
extern const bool kBackslashSeparatesFolders;

// How a FILE is opened.
enum class Opening {
    kWaitingForWriter,  // as cat opens it: a named pipe's open waits for a program to write to it
    kAtOnce,            // never waits, so that a named pipe, device or socket can be refused by its info()
};

// A file, or standard input, read block after block. On Windows the file is
// let go once it has been read to its end, so that it can be replaced.
class InputFile {
public:
    static InputFile open(const std::string& path, Opening opening = Opening::kWaitingForWriter);
    static InputFile standardInput();
    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    // The next bytes, valid until the next call; empty once the file ends.
    // At the end of a plain file that another program cut or wrote to since
    // it was opened, FileError "changed while it was converted".
    std::string_view read();
    // The file as it was when it was opened.
    const FileInfo& info() const;

    struct State;  // the platform's own

private:
    explicit InputFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Bytes gathered and written out in large blocks, every byte or a
// FileError.
class BlockWriter {
public:
    void write(std::string_view bytes);
    // Writes out what is held; also done by the owners before they finish.
    void flush();

protected:
    BlockWriter();
    BlockWriter(BlockWriter&& other) noexcept;
    ~BlockWriter();
    // Writes all of `bytes` to the file, or throws FileError.
    virtual void send(std::string_view bytes) = 0;

private:
    std::string pending_;
};

// Standard output, or a FILE that is not a plain file (a terminal, the null
// device, a named pipe), written as the result comes.
class OutputFile final : public BlockWriter {
public:
    // Standard output; one that whoever started the program closed fails
    // every write with FileError "is closed".
    static OutputFile standardOutput();
    // Whether this is standard output, and it was closed.
    bool closed() const;
    // Opens `path` for writing as it is, without creating or cutting it; a
    // named pipe's open waits for a reader. FileError "changed while it was
    // converted" if it is a plain file after all (another program put one
    // there since isPlainFileOrNothing looked).
    static OutputFile open(const std::string& path);
    OutputFile(OutputFile&& other) noexcept;
    ~OutputFile();

    FileInfo info() const;
    // Writes out what is held and closes the file, reporting a failure that
    // the system only tells at the close.
    void close();

    struct State;

private:
    explicit OutputFile(std::unique_ptr<State> state);
    void send(std::string_view bytes) override;
    std::unique_ptr<State> state_;
};

// Whether a result for `path` goes through a Replacement: `path` names a
// plain file, or nothing yet. What it names otherwise (a terminal, the null
// device, a named pipe) is written as it is, with OutputFile::open.
bool isPlainFileOrNothing(const std::string& path);

// The new content of a file, written to a new file in the same folder and
// put in its place only once complete and on disk, so that the file holds
// either all of its old content or all of its new, whatever happens
// meanwhile (a full disk, a signal, a crash). The new file has no name
// where the system allows it, and so vanishes with the program; otherwise
// it is named ".NAME.mmlconv-XXXXXX" (new_file_names.hpp) and removed on
// every failure and every signal a program can catch (on Windows, every
// console event: Ctrl-C, the window closed). A replacement that is not
// committed, whatever the reason, leaves the file as it was and no new file
// behind.
class Replacement final : public BlockWriter {
public:
    // Prepares to replace the file at `path`, symbolic links followed (the
    // link stays a link); nothing need be there yet.
    explicit Replacement(const std::string& path);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // The file replaced as it was when the replacement began; none if
    // nothing was there.
    const std::optional<FileInfo>& existing() const;
    // Whether the user may write the file replaced itself (as access(W_OK)
    // says; on Windows, whether it is not read-only); true where nothing is
    // there yet.
    bool targetWritable() const;
    // The folder the file is in, as commit names it.
    const std::string& directory() const;

    // What of the file replaced its new file could not be given.
    struct Losses {
        bool owner = false;                   // its owner or group
        std::vector<std::string> attributes;  // the names of extended attributes (an ACL among them)
    };
    // Writes out what is held, gives the new file the permission bits,
    // owner, group and extended attributes of the file replaced, its access
    // control list among them (where one exists; only the superuser may
    // give a file away; on Windows its attributes and time of creation, and
    // what ReplaceFileW keeps as it puts it in place) and flushes it to
    // disk. Says what could not be kept; whatever is lost, the permissions
    // the file gives others are never wider than they were. Done by commit
    // if not before.
    Losses settle();
    // Puts the new file in place of the file replaced, provided that is
    // still as existing() says (or still not there); otherwise FileError
    // "changed while it was converted", and the new file is removed.
    // Returns the file now in place.
    FileInfo commit();
    // Removes the new file, leaving the file as it is.
    void discard();

    struct State;

private:
    void send(std::string_view bytes) override;
    std::unique_ptr<State> state_;
};

// Removes the new files that replacements of an earlier run left in
// `directory` because that run was ended in a way no program can answer
// (SIGKILL, a power cut; on Windows the Task Manager's End task too)
// between naming its new file and renaming it. Such a file is removed only
// on proof: its name, ".NAME.mmlconv-XXXXXX", the mark that this program
// gives every new file it makes and takes away from the file it puts in
// place (on POSIX systems an extended attribute bearing the same random
// letters, on Windows the attributes "hidden" and "system"), and no running
// program holding it: every replacement holds its new file locked as long
// as the new file exists, and the lock goes with the program that held it.
// A file that has the name but not the mark may be the user's own and is
// left; so are the files in `keep` (the FILEs of the run, its -o target),
// whatever they bear. The file replaced is untouched either way.
struct Leftovers {
    std::vector<std::string> removed;   // the paths removed
    std::vector<std::string> unproven;  // named like a new file, unmarked, left
};
Leftovers removeLeftovers(const std::string& directory, const std::vector<std::string>& keep);

// The reason a FileError gives for a closed standard output.
inline constexpr std::string_view kClosed = "is closed";

}  // namespace mmlconv::io
