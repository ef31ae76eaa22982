// Files for mmlconv-file: a song read block by block, a result written in
// large blocks, and a file replaced by its new content safely. This is the
// interface every platform implements, posix_files.cpp for POSIX systems; a
// Windows implementation sits beside it without a change here or in the
// front end, so nothing here names a platform's types.
//
// Every byte of a file is data; nothing is translated. A path is the bytes
// the user gave. A failure is thrown as FileError, whose text is the reason
// only ("cannot open: No such file or directory"): the caller knows which
// file it was working on and names it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "io/io_error.hpp"

namespace mmlconv::files {

using FileError = io::IoError;

// What the program needs to know about an open file.
struct FileInfo {
    bool regular = false;      // a plain file, which can be rewritten in place
    unsigned permissions = 0;  // the permission bits, set-id and sticky bits included
    unsigned owner = 0, group = 0;
    std::uint64_t device = 0, inode = 0;  // together, which file it is

    bool sameFile(const FileInfo& other) const { return device == other.device && inode == other.inode; }
};

// Readies the process for the files, first thing in main. A standard
// input, output or error that is closed is opened on the null device, so
// that no file the program opens takes its place (a report would land in a
// result); a write to a closed pipe or beyond the file size limit fails with
// a reason to report instead of ending the program. False if a closed
// standard stream could not be opened.
bool prepareProcess();

// How a FILE is opened.
enum class Opening {
    kWaitingForWriter,  // as cat opens it: a named pipe's open waits for a program to write to it
    kAtOnce,            // never waits, so that a named pipe, device or socket can be refused by its info()
};

// A file, or standard input, read block after block.
class InputFile {
public:
    static InputFile open(const std::string& path, Opening opening = Opening::kWaitingForWriter);
    static InputFile standardInput();
    InputFile(InputFile&&) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    // The next bytes, valid until the next call; empty once the file ends.
    std::string_view read();
    FileInfo info() const;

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

// Standard output, or a file the result is written to.
class OutputFile final : public BlockWriter {
public:
    static OutputFile standardOutput();
    // Opens `path` for writing, creating it if need be, but leaves what it
    // holds until `truncate`: the caller first makes sure it is not the
    // input.
    static OutputFile create(const std::string& path);
    OutputFile(OutputFile&& other) noexcept;
    ~OutputFile();

    void truncate();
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

// The new content of a file, written to a new file beside it (in the same
// directory, under a name no other file has) and renamed over it only once
// complete and on disk. Until `commit` has succeeded the original is
// untouched; a replacement that is not committed, whatever the reason,
// removes its new file.
class Replacement final : public BlockWriter {
public:
    explicit Replacement(const std::string& path);
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;
    ~Replacement();

    // Flushes the new file to disk, gives it the original's owner (where
    // permitted) and permission bits, and renames it over the original.
    void commit(const FileInfo& original);
    // Removes the new file, leaving the original as it is.
    void discard();
    // The file replaced, symbolic links followed: two names of one file
    // give the same target.
    const std::string& target() const;

    struct State;

private:
    void send(std::string_view bytes) override;
    std::unique_ptr<State> state_;
};

// One line on the error stream, as it is.
void writeErrorLine(std::string_view line);

}  // namespace mmlconv::files
