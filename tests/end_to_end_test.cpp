// Runs the built program on piped input and compares the exact bytes it
// writes, and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace {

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

// How standard input reaches the program: a file is mapped whole, a pipe is
// read block by block, and both must give the same bytes.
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

TEST(EndToEnd, ReportsUnreadableInputAsFailure) {
    Outcome result = runShell("exec \"$0\" < /");
    EXPECT_EQ(result.status, 1);
    expectFailureLine(result.err, "cannot read input", "Is a directory");
}

// AddressSanitizer reserves far more address space than any limit here.
#if defined(__SANITIZE_ADDRESS__)
#define MMLCONV_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MMLCONV_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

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
    void closeInput() {
        if (toChild_ >= 0) ::close(toChild_);
        toChild_ = -1;
    }
    void closeOutput() {
        if (fromChild_ >= 0) ::close(fromChild_);
        fromChild_ = -1;
    }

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

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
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
}

TEST(EndToEnd, ReportsAClosedOutputPipeAsFailure) {
    Child child;
    child.closeOutput();
    child.send("cde\n");
    child.closeInput();
    EXPECT_EQ(child.wait(), 1);
}

}  // namespace
