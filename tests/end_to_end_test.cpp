// Runs the built program on piped input and compares the exact bytes it
// writes, and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "descriptors.hpp"
#include "sanitizers.hpp"

extern char** environ;

namespace {

using namespace descriptors;

const std::string kPrompt = "Please input the MML you wish to convert.\n";

// The program under test: the one built beside these tests, or the one that
// MMLCONV_PROGRAM names (the Windows build, run under Wine by a script).
const char* program() {
    static const char* path = std::getenv("MMLCONV_PROGRAM") ? std::getenv("MMLCONV_PROGRAM") : MMLCONV_PROGRAM;
    return path;
}

// Under Wine a failure is told in Wine's words for the Windows error, and
// there is no limit on the address space of the Windows program alone (Wine
// itself needs far more).
bool underWine() { return std::getenv("MMLCONV_UNDER_WINE") != nullptr; }

// Checks the one line a failure gives: "mmlconv: ", what failed, and the
// system's reason for it (any reason, on one line, under Wine).
void expectFailureLine(const std::string& err, const std::string& what, const std::string& reason) {
    std::string start = "mmlconv: " + what + ": ";
    if (underWine()) {
        EXPECT_TRUE(err.starts_with(start) && err.size() > start.size() + 1 && err.find('\n') == err.size() - 1) << err;
    } else {
        EXPECT_EQ(err, start + reason + "\n");
    }
}

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 if the program did not exit normally
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFile {
public:
    TempFile() {
        char name[] = "/tmp/mmlconv-test-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) std::abort();
        ::close(fd);
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// How standard input reaches the program: a file and a pipe are read block
// by block all the same, and both must give the same bytes.
enum class Feed { File, Pipe };

// Runs the program with `input` as standard input and standard output going
// to `outputPath` (a fresh file when empty).
Outcome runProgram(const std::string& input, Feed feed = Feed::File, const std::string& outputPath = "") {
    TempFile in, out, err;
    int pipeEnds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (feed == Feed::File) {
        std::ofstream file(in.path(), std::ios::binary);
        file.write(input.data(), static_cast<std::streamsize>(input.size()));
        posix_spawn_file_actions_addopen(&actions, 0, in.path().c_str(), O_RDONLY, 0);
    } else {
        if (::pipe(pipeEnds) != 0) std::abort();
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    }
    const std::string& target = outputPath.empty() ? out.path() : outputPath;
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.path().c_str(), O_WRONLY | O_TRUNC, 0);
    char* argv[] = {const_cast<char*>(program()), nullptr};
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    Outcome result;
    if (feed == Feed::Pipe) {
        ::close(pipeEnds[0]);
        // In small pieces, so words arrive split across reads.
        for (std::size_t sent = 0; spawned == 0 && sent < input.size();) {
            std::size_t piece = std::min<std::size_t>(input.size() - sent, sent % 3 == 0 ? 1 : 100000);
            ssize_t n = ::write(pipeEnds[1], input.data() + sent, piece);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::close(pipeEnds[1]);
    }
    if (spawned != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (outputPath.empty()) result.out = readFile(out.path());
    result.err = readFile(err.path());
    return result;
}

// Runs `command` in the shell with the program's path as $0, and standard
// error collected; for set-ups a file or pipe cannot express.
Outcome runShell(const std::string& command) {
    TempFile err;
    std::string line = "/bin/sh -c '" + command + "' '" + program() + "' 2> " + err.path();
    Outcome result;
    int status = std::system(line.c_str());
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.err = readFile(err.path());
    return result;
}

// What the program writes for these converted words: a prompt before every
// read, each result framed by two line ends, and the last prompt before the
// read that finds the end of input.
std::string dialogue(const std::vector<std::string>& results) {
    std::string expected = kPrompt;
    for (const std::string& result : results) expected += "\n\n" + result + "\n\n" + kPrompt;
    return expected;
}

TEST(EndToEnd, ConvertsOneWordPerPrompt) {
    struct Case {
        std::string input;
        std::vector<std::string> results;
        const char* trap;
    };
    const Case cases[] = {
        {"cde\n", {"cde"}, "one word, unchanged"},
        {"cde efg\n", {"cde", "efg"}, "two words on a line make two iterations"},
        {"\n\n   \n \t \ncde\n", {"cde"}, "blank lines give no output and no prompt"},
        {" \t cde\n", {"cde"}, "leading blanks and tabs are not part of the word"},
        {"cde", {"cde"}, "a last word without a line end"},
        {"c,d\n", {"c,L4O4V100d"}, "track defaults after the comma"},
        {"n60\n", {"O5CO4"}, "a note number"},
        {"n48&c\n", {"O4C&O4c"}, "a tie after a note number stays with its note"},
        {"V8cn49r8.,l8d.&eV3\n", {"V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30"}, "every pass in its place"},
        {"o5n60 n60\n", {"o5O5CO5", "O5CO4"}, "nothing of one word reaches the next"},
        {"a\r\nb\vc\fd\n", {"a", "b", "c", "d"}, "all six whitespace characters separate words"},
        {"\x1A\r\ncde\n", {"\x1A", "cde"}, "Ctrl+Z alone on a line is data, not the end, in a file or a pipe"},
        {"", {}, "no input: just the prompt"},
        {"   \n", {}, "only whitespace: just the prompt"},
    };
    for (Feed feed : {Feed::File, Feed::Pipe}) {
        for (const Case& c : cases) {
            Outcome result = runProgram(c.input, feed);
            EXPECT_EQ(result.out, dialogue(c.results)) << c.trap << (feed == Feed::Pipe ? " (piped)" : "");
            EXPECT_EQ(result.err, "") << c.trap;
            EXPECT_EQ(result.status, 0) << c.trap;
        }
    }
}

TEST(EndToEnd, PassesEveryNonWhitespaceByteThrough) {
    std::string word;
    for (int byte = 0; byte < 256; ++byte) {
        if (std::string_view(" \t\n\r\v\f").find(static_cast<char>(byte)) == std::string_view::npos)
            word += static_cast<char>(byte);
    }
    // In byte order no command of the dialect forms (n is followed by o, V by
    // W, the dot by a slash); only the comma gets its track defaults.
    std::string expected = word;
    expected.insert(expected.find(',') + 1, "L4O4V100");
    for (Feed feed : {Feed::File, Feed::Pipe}) {
        Outcome result = runProgram(word + "\n", feed);
        EXPECT_EQ(result.out, dialogue({expected}));
        EXPECT_EQ(result.status, 0);
    }
}

TEST(EndToEnd, ConvertsAWordOfManyMebibytes) {
    // One word with nothing to rewrite and one with a rewrite at its far
    // end, each of several MiB, so piped input spans many reads.
    std::string plain;
    while (plain.size() < 6 * 1024 * 1024) plain += "abcdefgABCDEFG+-<>o4l8";
    for (Feed feed : {Feed::File, Feed::Pipe}) {
        Outcome result = runProgram(" " + plain + " " + plain + ",x", feed);
        EXPECT_EQ(result.out, dialogue({plain, plain + ",L4O4V100x"}));
        EXPECT_EQ(result.status, 0);
    }
}

TEST(EndToEnd, ReportsAFullDiskAsFailure) {
    Outcome result = runProgram("cde\n", Feed::File, "/dev/full");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.status, -1) << "the program must exit, not crash";
    expectFailureLine(result.err, "cannot write output", "No space left on device");
}

// A folder, or nothing at all, as standard input. Under Wine the two are
// one: Wine gives a program whose standard input was closed a folder in its
// place, and the program says plainly that standard input is closed, not in
// the system's words for the read ("Invalid function").
TEST(EndToEnd, ReportsUnreadableInputAsFailure) {
    const struct {
        const char* redirection;
        const char* reason;
    } cases[] = {{"< /", "Is a directory"}, {"<&-", "Bad file descriptor"}};
    for (const auto& c : cases) {
        Outcome result = runShell(std::string("exec \"$0\" ") + c.redirection + " > /dev/null");
        EXPECT_EQ(result.status, 1) << c.redirection;
        EXPECT_EQ(result.err, underWine() ? "mmlconv: standard input is closed\n"
                                          : "mmlconv: cannot read input: " + std::string(c.reason) + "\n")
            << c.redirection;
    }
}

#ifndef MMLCONV_UNDER_ADDRESS_SANITIZER
// A word is converted as it streams through, never gathered: a word of
// 300 MiB with rewrites at both ends, through a pipe and from a file, in an
// address space of 64 MiB, comes out whole.
TEST(EndToEnd, ConvertsAHugeWordInBoundedMemory) {
    constexpr std::size_t kMiB = 1024 * 1024, kBody = 300 * kMiB;
    TempFile song;
    {
        std::ofstream file(song.path(), std::ios::binary);
        file << "n60";
        std::string block(kMiB, 'c');
        for (std::size_t i = 0; i < kBody / kMiB; ++i) file.write(block.data(), static_cast<std::streamsize>(kMiB));
        file << ",V8\n";
    }
    const std::string head = kPrompt + "\n\nO5CO4", tail = ",L4O4V100V80\n\n" + kPrompt;
    std::string limited = "(ulimit -v 65536 && exec \"" + std::string(program()) + "\")";
    // Under Wine the bytes are checked all the same, the memory is not.
    if (underWine()) limited = program();
    for (const std::string& command : {limited + " < " + song.path(), "cat " + song.path() + " | " + limited}) {
        FILE* output = ::popen(command.c_str(), "r");
        ASSERT_NE(output, nullptr);
        // Checked as it arrives: the head, then nothing but "c", then the tail.
        std::string block(kMiB, '\0'), start, end;
        std::size_t total = 0, strays = 0;
        for (std::size_t got; (got = std::fread(block.data(), 1, block.size(), output)) > 0;) {
            for (std::size_t i = 0; i < got; ++i, ++total) {
                if (total < head.size()) {
                    start += block[i];
                } else if (total < head.size() + kBody) {
                    strays += block[i] != 'c';
                } else {
                    end += block[i];
                }
            }
        }
        int status = ::pclose(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
        EXPECT_EQ(start, head) << command;
        EXPECT_EQ(strays, 0u) << command;
        EXPECT_EQ(end, tail) << command;
    }
}
#endif

// A child process with its standard input and output on pipes.
class Child {
public:
    Child() {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, err_.path().c_str(), O_WRONLY | O_TRUNC, 0);
        for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
        char* argv[] = {const_cast<char*>(program()), nullptr};
        if (posix_spawn(&pid_, program(), &actions, nullptr, argv, environ) != 0) std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Child() {
        closeInput();
        closeOutput();
        if (pid_ > 0) wait();
    }

    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(toChild_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeInput() { closeOnce(toChild_); }
    void closeOutput() { closeOnce(fromChild_); }

    // Reads until `expected` bytes have arrived or two seconds pass.
    std::string receive(std::size_t expected) const {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{fromChild_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char block[4096];
            ssize_t n = ::read(fromChild_, block, sizeof block);
            if (n <= 0) break;
            got.append(block, static_cast<std::size_t>(n));
        }
        return got;
    }

    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string errors() const { return readFile(err_.path()); }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    TempFile err_;
};

TEST(EndToEnd, ShowsThePromptWhileWaitingForInput) {
    Child child;
    EXPECT_EQ(child.receive(kPrompt.size()), kPrompt);
    child.send("cde\n");
    // The second prompt arrives while the input is still open: the program
    // flushed before it waited again.
    std::string expected = dialogue({"cde"});
    EXPECT_EQ(child.receive(expected.size() - kPrompt.size()), expected.substr(kPrompt.size()));
    child.closeInput();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(child.errors(), "");
}

TEST(EndToEnd, ReportsAClosedOutputPipeAsFailure) {
    Child child;
    child.closeOutput();
    child.send("cde\n");
    child.closeInput();
    EXPECT_EQ(child.wait(), 1);
    expectFailureLine(child.errors(), "cannot write output", "Broken pipe");
}

// ---------------------------------------------------------------------------
// Standard input and output as other programs leave them: pipes left
// non-blocking, a file that another program shortens while it is read.

// Starts the program reading `in`, writing to the pipe `out` and its error
// stream to the file `errPath`; the program's end of the pipe is then
// closed here.
pid_t spawnOn(int in, Pipe& out, const std::string& errPath) {
    int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    char* argv[] = {const_cast<char*>(program()), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program(), &actions, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(err);
    out.closeWrite();
    return pid;
}

pid_t spawnOnFile(const std::string& inputPath, Pipe& out, const std::string& errPath) {
    int in = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid = spawnOn(in, out, errPath);
    ::close(in);
    return pid;
}

// The exit status, or -1 when the program was ended by a signal.
int exitStatusOf(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EndToEnd, WaitsForANonBlockingInputPipe) {
    if (underWine()) GTEST_SKIP() << "a non-blocking POSIX pipe has no Windows equivalent";
    // A program that gave up early must fail this test, not end it by SIGPIPE.
    struct IgnoringClosedPipes {
        IgnoringClosedPipes() { std::signal(SIGPIPE, SIG_IGN); }
        ~IgnoringClosedPipes() { std::signal(SIGPIPE, SIG_DFL); }
    } ignoring;
    Pipe in, out;
    TempFile err;
    setNonBlocking(in.read);
    pid_t pid = spawnOn(in.read, out, err.path());
    in.closeRead();
    // The prompt is out, so the program is reading the empty pipe: its reads
    // say EAGAIN, again after every piece.
    EXPECT_EQ(readUpTo(out.read, kPrompt.size()), kPrompt);
    for (std::string_view piece : {"c", "d", "e ", "n6", "0\n\n", "V8,", "d"}) {
        ASSERT_EQ(::write(in.write, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    in.closeWrite();
    EXPECT_EQ(kPrompt + readToEnd(out.read), dialogue({"cde", "O5CO4", "V80,L4O4V100d"}));
    EXPECT_EQ(exitStatusOf(pid), 0);
    EXPECT_EQ(readFile(err.path()), "");
}

TEST(EndToEnd, WaitsForANonBlockingOutputPipe) {
    if (underWine()) GTEST_SKIP() << "a non-blocking POSIX pipe has no Windows equivalent";
    // Many short words and a long one: many times what a pipe holds.
    std::string input;
    std::vector<std::string> results;
    for (int i = 0; i < 5000; ++i) {
        input += "n60,V8 ";
        results.emplace_back("O5CO4,L4O4V100V80");
    }
    results.emplace_back(1024 * 1024, 'c');
    input += results.back() + "\n";
    TempFile song, err;
    std::ofstream(song.path(), std::ios::binary) << input;

    Pipe out;
    setNonBlocking(out.write);
    pid_t pid = spawnOnFile(song.path(), out, err.path());
    // Drained slowly, so the program finds the pipe full again and again.
    std::string got;
    char block[16384];
    for (ssize_t n; (n = ::read(out.read, block, sizeof block)) > 0;) {
        got.append(block, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(got == dialogue(results)) << "got " << got.size() << " bytes of " << dialogue(results).size();
    EXPECT_EQ(exitStatusOf(pid), 0);
    EXPECT_EQ(readFile(err.path()), "");
}

TEST(EndToEnd, ReportsAnInputFileThatShrinksWhileItIsRead) {
    if (underWine()) GTEST_SKIP() << "the Windows build does not watch its input file";
    // 32 MiB of words of 1 KiB with their line ends.
    constexpr std::size_t kWords = 32 * 1024;
    const std::string word(1023, 'c');
    struct Case {
        std::size_t wordsKept;
        const char* trap;
    };
    const Case cases[] = {
        {kWords / 2, "cut ahead of the program: it converts up to the cut, then reports"},
        {0, "cut behind the program: its next read finds the file empty"},
    };
    for (const Case& c : cases) {
        TempFile song, err;
        {
            std::ofstream file(song.path(), std::ios::binary);
            for (std::size_t i = 0; i < kWords; ++i) file << word << '\n';
        }
        Pipe out;
        pid_t pid = spawnOnFile(song.path(), out, err.path());
        // Once the first word is out the program is reading the file, and it
        // cannot get far ahead of what is read from the pipe: the file is cut
        // while the program is in the middle of it, whatever the timing.
        std::string got = readUpTo(out.read, dialogue({word}).size());
        ASSERT_EQ(::truncate(song.path().c_str(), static_cast<off_t>(c.wordsKept * (word.size() + 1))), 0);
        got += readToEnd(out.read);

        EXPECT_EQ(exitStatusOf(pid), 1) << c.trap << " (-1: ended by a signal)";
        EXPECT_EQ(readFile(err.path()), "mmlconv: input file changed while it was read\n") << c.trap;
        if (c.wordsKept > 0) {
            EXPECT_TRUE(got == dialogue(std::vector<std::string>(c.wordsKept, word))) << c.trap;
        } else {
            // Everything converted before the cut went out.
            EXPECT_GT(got.size(), dialogue({word}).size()) << c.trap;
            EXPECT_TRUE(dialogue(std::vector<std::string>(kWords, word)).starts_with(got)) << c.trap;
        }
    }
}

TEST(EndToEnd, ReadsAFileThatHoldsLessThanItsSize) {
    // The files of /sys give a size of a page and hold a line: not a file
    // that shrank while it was read.
    const std::string path = "/sys/devices/system/cpu/online";
    if (underWine() || ::access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << path << " here";
    Outcome result = runShell("exec \"$0\" < " + path + " > /dev/null");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

// ---------------------------------------------------------------------------
// At a terminal, as a person uses the program.

// The settings of a terminal, written out so that two can be compared and a
// difference read.
std::string describeSettings(const termios& settings) {
    std::ostringstream text;
    text << std::hex << "iflag " << settings.c_iflag << " oflag " << settings.c_oflag << " cflag " << settings.c_cflag
         << " lflag " << settings.c_lflag << " speeds " << cfgetispeed(&settings) << ' ' << cfgetospeed(&settings)
         << " cc";
    for (cc_t key : settings.c_cc) text << ' ' << static_cast<unsigned>(key);
    return text.str();
}

// Why the tests at a terminal cannot run here; empty when they can.
std::string whyNoTerminal() {
    if (underWine()) return "a POSIX terminal";
    int terminal = -1, device = -1;
    if (::openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0) return "no pseudo-terminals here";
    ::close(terminal);
    ::close(device);
    return "";
}

// Where the program's standard output goes, at a terminal.
enum class TerminalOutput { kPipe, kTerminal };

struct TerminalOptions {
    TerminalOutput output = TerminalOutput::kPipe;
    tcflag_t inputFlags = 0;      // set on the terminal before the program starts
    std::string typedAhead = "";  // typed before the program starts
    bool jobControl = false;      // run as a shell with job control runs it, for the suspend key
};

// The program in a session of its own on a pseudo-terminal, the terminal
// its standard input and error stream. The test types at the terminal and
// reads what it shows; standard output goes to a pipe, so that it is checked
// byte for byte apart from the echo, or to the terminal, or to a full disk.
class AtTerminal {
public:
    explicit AtTerminal(const TerminalOptions& options = {}) {
        if (::openpty(&terminal_, &device_, nullptr, nullptr, nullptr) != 0) std::abort();
        for (int fd : {terminal_, device_}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        termios settings{};
        ::tcgetattr(device_, &settings);
        settings.c_iflag |= options.inputFlags;
        ::tcsetattr(device_, TCSANOW, &settings);
        setNonBlocking(terminal_);
        if (!options.typedAhead.empty()) {
            // Echoed and edited by the terminal itself, before the program.
            type(options.typedAhead);
            waitFor([&] { return shown_.find('\n') != std::string::npos; });
        }
        before_ = settingsNow();

        Pipe out;
        int outFd = options.output == TerminalOutput::kPipe ? out.write : device_;
        const char* path = program();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            ::ioctl(device_, TIOCSCTTY, 0);
            if (options.jobControl) superviseJob(path, outFd);
            execProgram(path, outFd);
        }
        setNonBlocking(stops_.read);
        out.closeWrite();
        output_ = out.read;
        out.read = -1;
        if (options.output != TerminalOutput::kPipe) {
            ::close(output_);
            output_ = -1;
        } else {
            setNonBlocking(output_);
        }
    }
    ~AtTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int* fd : {&terminal_, &device_, &output_}) closeOnce(*fd);
    }

    // With job control: waits until the program is stopped, the terminal
    // back with the shell; then puts it in the foreground again and
    // continues it, as `fg` does.
    bool waitUntilStopped() {
        char stopped = 0;
        waitFor([&] { return ::read(stops_.read, &stopped, 1) == 1; });
        return stopped == 'S';
    }
    void continueInForeground() { ASSERT_EQ(::write(resumes_.write, "C", 1), 1); }

    // Waits until the terminal has shown `text`.
    void waitUntilShown(std::string_view text) {
        waitFor([&] { return shown_.find(text) != std::string::npos; });
    }

    termios settingsNow() const {
        termios settings{};
        ::tcgetattr(device_, &settings);
        return settings;
    }
    const termios& settingsBefore() const { return before_; }

    // Waits until the program has taken the terminal out of canonical mode
    // and waits for keys, so that what is typed from now on reaches its own
    // line editing. (Right after taking the terminal over, the program counts
    // the keys typed before, which the terminal echoed and edited already;
    // keys typed just then would be counted with them.)
    void waitUntilEditing() {
        waitFor([&] { return (settingsNow().c_lflag & ICANON) == 0; });
        ASSERT_EQ(settingsNow().c_lflag & ICANON, 0u) << "the program never took the terminal over";
        waitFor([&] { return programSleeps(); });
    }

    // Types `keys`, in pieces as a paste arrives, while taking in what the
    // terminal shows and the program writes.
    void type(std::string_view keys) {
        while (!keys.empty()) {
            ssize_t n = ::write(terminal_, keys.data(), std::min<std::size_t>(keys.size(), 997));
            if (n > 0) keys.remove_prefix(static_cast<std::size_t>(n));
            collect(n > 0 ? 0 : 10);
        }
    }

    // Waits for the program to end; the status as waitpid gives it.
    int finish() {
        int status = 0;
        waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ADD_FAILURE() << "the program did not end";
            return -1;
        }
        pid_ = -1;
        while (collect(0)) {
        }
        return status;
    }

    void signal(int signal) const { ::kill(pid_, signal); }
    void closeOutput() { closeOnce(output_); }

    // What the terminal showed (line ends as the terminal sends them: CR LF)
    // and what the program wrote to its standard output.
    const std::string& shown() const { return shown_; }
    const std::string& written() const { return written_; }

private:
    // Whether the program in the foreground of the terminal is asleep, as
    // /proc tells; true where it cannot tell.
    bool programSleeps() const {
        const pid_t program = ::tcgetpgrp(terminal_);
        std::ifstream stat("/proc/" + std::to_string(program) + "/stat");
        std::string line;
        if (program <= 0 || !std::getline(stat, line)) return true;
        const std::size_t name = line.rfind(')');  // the state follows the name
        return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
    }

    // In the child: the terminal as standard input and error stream, signals
    // as a shell with job control leaves them, and the program.
    [[noreturn]] void execProgram(const char* path, int outFd) const {
        for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTOU}) std::signal(signal, SIG_DFL);
        ::dup2(device_, 0);
        ::dup2(outFd, 1);
        ::dup2(device_, 2);
        ::execl(path, path, static_cast<char*>(nullptr));
        ::_exit(127);
    }

    // In the child, as a shell runs a job: the program in a process group
    // of its own, in the foreground. When it stops, the shell takes the
    // terminal back, says so on stops_, and waits for a byte on resumes_ to
    // give it the terminal again and continue it. Its exit status is the
    // program's (128 and the signal's number when a signal ended it).
    [[noreturn]] void superviseJob(const char* path, int outFd) const {
        std::signal(SIGTTOU, SIG_IGN);
        pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::tcsetpgrp(device_, ::getpgrp());
            execProgram(path, outFd);
        }
        ::setpgid(job, job);
        ::tcsetpgrp(device_, job);
        for (int status = 0;;) {
            if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(126);
            if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
            if (WIFSIGNALED(status)) ::_exit(128 + WTERMSIG(status));
            ::tcsetpgrp(device_, ::getpgrp());
            char resume = 0;
            if (::write(stops_.write, "S", 1) != 1 || ::read(resumes_.read, &resume, 1) != 1) ::_exit(125);
            ::tcsetpgrp(device_, job);
            ::kill(-job, SIGCONT);
        }
    }

    // Takes in what is there; false when nothing was.
    bool collect(int waitMilliseconds) {
        pollfd ready[] = {{terminal_, POLLIN, 0}, {output_, POLLIN, 0}};
        if (::poll(ready, output_ >= 0 ? 2 : 1, waitMilliseconds) <= 0) return false;
        bool any = false;
        char block[65536];
        for (auto [fd, text] : {std::pair{terminal_, &shown_}, std::pair{output_, &written_}}) {
            for (ssize_t n; fd >= 0 && (n = ::read(fd, block, sizeof block)) > 0; any = true) {
                text->append(block, static_cast<std::size_t>(n));
            }
        }
        return any;
    }

    // Takes in output until `done` holds, for ten seconds at most: a bound
    // against a hang, not a measure of speed.
    template <typename Done>
    void waitFor(Done done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) collect(10);
    }

    int terminal_ = -1;  // the side the person types at
    int device_ = -1;    // the program's terminal
    int output_ = -1;
    pid_t pid_ = -1;
    Pipe stops_, resumes_;  // with job control, between the test and the shell
    termios before_{};
    std::string shown_;
    std::string written_;
};

TEST(EndToEnd, EditsALineAtATerminalWithItsOwnKeys) {
    if (std::string why = whyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        std::string keys;
        std::vector<std::string> results;
        std::string shown;
        tcflag_t inputFlags;
        const char* trap;
    };
    const Case cases[] = {
        {"cdx\x7f"
         "e\n",
         {"cde"},
         "cdx\b \be\r\n",
         0,
         "erase takes the last character back"},
        {"abc\x15n60\n", {"O5CO4"}, "abc\b \b\b \b\b \bn60\r\n", 0, "kill takes the whole line back"},
        {"c4.&d\x17"
         "e\n",
         {"c4&c8&e"},
         "c4.&d\b \be\r\n",
         0,
         "word erase takes the word back"},
        {"a\xc3\xa9\x7f"
         "b\n",
         {"ab"},
         "a\xc3\xa9\b \bb\r\n",
         IUTF8,
         "in UTF-8 mode erase takes a whole character"},
        {"ab\x04"
         "c\n",
         {"abc"},
         "abc\r\n",
         0,
         "end of file within a line hands the line on; the word goes on"},
        {"", {}, "", 0, "end of file at the start of a line ends the program"},
    };
    for (const Case& c : cases) {
        AtTerminal terminal({.inputFlags = c.inputFlags});
        terminal.waitUntilEditing();
        terminal.type(c.keys + "\x04");
        int status = terminal.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.trap;
        EXPECT_EQ(terminal.written(), dialogue(c.results)) << c.trap;
        EXPECT_EQ(terminal.shown(), c.shown) << c.trap;
        EXPECT_EQ(describeSettings(terminal.settingsNow()), describeSettings(terminal.settingsBefore())) << c.trap;
    }
}

TEST(EndToEnd, TakesAWordPastedAtATerminalWhole) {
    if (std::string why = whyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
    // Far beyond the 4,095 bytes a terminal keeps of a line in canonical mode.
    std::string word;
    while (word.size() < 100000) word += "cdefgab";
    AtTerminal terminal;
    terminal.waitUntilEditing();
    terminal.type(word + ",V8\n\x04");
    int status = terminal.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(terminal.written() == dialogue({word + ",L4O4V100V80"}))
        << "got " << terminal.written().size() << " bytes";
    EXPECT_TRUE(terminal.shown() == word + ",V8\r\n") << "shown " << terminal.shown().size() << " bytes";
}

TEST(EndToEnd, ShowsTheDialogueAndTheEchoOnOneTerminal) {
    if (std::string why = whyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
    AtTerminal terminal({.output = TerminalOutput::kTerminal});
    terminal.waitUntilEditing();
    terminal.type(
        "cdx\x7f"
        "e\n\x04");
    int status = terminal.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string expected = kPrompt + "cdx\b \be\n" + dialogue({"cde"}).substr(kPrompt.size());
    std::string shown = terminal.shown();
    for (std::size_t at; (at = shown.find("\r\n")) != std::string::npos;) shown.erase(at, 1);
    EXPECT_EQ(shown, expected);
}

TEST(EndToEnd, KeysTypedBeforeTheProgramStartsAreShownOnce) {
    if (std::string why = whyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
    AtTerminal terminal({.typedAhead = "cdx\x7f"
                                       "e\nn6"});
    terminal.waitUntilEditing();
    terminal.type("0\n\x04");
    int status = terminal.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(terminal.written(), dialogue({"cde", "O5CO4"}));
    EXPECT_EQ(terminal.shown(), "cdx\b \be\r\nn60\r\n");
}

TEST(EndToEnd, LeavesTheTerminalAsItWasOnEveryWayOut) {
    if (std::string why = whyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        std::string keys;  // typed after a partial line
        int signal;        // sent after the keys, when not 0
        int endedBy;       // the signal that ends the program, or 0 for exit status 1
        bool closeOutput;  // whether the pipe of standard output is closed first
        std::string shown;
        const char* trap;
    };
    const Case cases[] = {
        {"\x03", 0, SIGINT, false, "cde^C", "Ctrl-C, shown as the terminal shows it"},
        {"", SIGTERM, SIGTERM, false, "cde", "a terminating signal"},
        {"", SIGHUP, SIGHUP, false, "cde", "the terminal hanging up"},
        {"\n", 0, 0, true, "cde\r\nmmlconv: cannot write output: Broken pipe\r\n",
         "a write error: the output pipe closed"},
    };
    for (const Case& c : cases) {
        AtTerminal terminal;
        terminal.waitUntilEditing();
        if (c.closeOutput) terminal.closeOutput();
        // The program is editing a line when the way out comes.
        terminal.type("cde");
        terminal.waitUntilShown("cde");
        terminal.type(c.keys);
        if (c.signal != 0) terminal.signal(c.signal);
        int status = terminal.finish();
        if (c.endedBy != 0) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.endedBy) << c.trap << ": status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.trap << ": status " << status;
        }
        EXPECT_EQ(terminal.shown(), c.shown) << c.trap;
        EXPECT_EQ(describeSettings(terminal.settingsNow()), describeSettings(terminal.settingsBefore())) << c.trap;
    }
}

TEST(EndToEnd, LeavesTheTerminalAsItWasWhileSuspended) {
    if (std::string why = whyNoTerminal(); !why.empty()) GTEST_SKIP() << why;
    AtTerminal terminal({.jobControl = true});
    terminal.waitUntilEditing();
    terminal.type("cd");
    terminal.waitUntilShown("cd");
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.waitUntilStopped()) << "Ctrl-Z did not stop the program";
    EXPECT_EQ(describeSettings(terminal.settingsNow()), describeSettings(terminal.settingsBefore()))
        << "while the program is stopped";
    terminal.continueInForeground();
    terminal.waitUntilEditing();
    terminal.type("e\n\x04");
    int status = terminal.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // A terminal drops what was typed when it stops a program, and so does
    // the program's own line editing.
    EXPECT_EQ(terminal.written(), dialogue({"e"}));
    EXPECT_EQ(terminal.shown(), "cd^Ze\r\n");
    EXPECT_EQ(describeSettings(terminal.settingsNow()), describeSettings(terminal.settingsBefore()));
}

}  // namespace
