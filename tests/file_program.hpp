// What the end-to-end tests of mmlconv-file share: running the built
// program on files in a scratch directory, with its standard streams in
// another, and the test library (file_shim.cpp) that stops the program, or
// ends it by a signal, at a known point.
//
// The same tests run mmlconv-file.exe under Wine (tests/windows.cmake): the
// program is then a script that MMLCONV_FILE_PROGRAM names, and
// MMLCONV_UNDER_WINE is set. What only a POSIX program can be given (the test
// library, named pipes, a file's owner and mode) is skipped there, and what
// the system says of a failure, and how it names a folder, is Windows'.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace file_program {

using namespace std::string_literals;

// The program under test: the one built beside these tests, or the one that
// MMLCONV_FILE_PROGRAM names.
inline const char* program() {
    static const char* path =
        std::getenv("MMLCONV_FILE_PROGRAM") ? std::getenv("MMLCONV_FILE_PROGRAM") : MMLCONV_FILE_PROGRAM;
    return path;
}

inline bool underWine() { return std::getenv("MMLCONV_UNDER_WINE") != nullptr; }

// The system's words for a failure, as Wine gives them where a POSIX system
// gives `posix` (strerror's, in the C locale).
inline std::string reason(const std::string& posix) {
    if (!underWine()) return posix;
    const std::pair<const char*, const char*> kWine[] = {
        {"No such file or directory", "File not found"},
        {"No space left on device", "Disk full"},
        {"File too large", "General failure"},
    };
    for (const auto& [known, wine] : kWine) {
        if (posix == known) return wine;
    }
    ADD_FAILURE() << "no Windows words for " << posix;
    return posix;
}

// An absolute path of the build machine as the program shows it: under Wine
// on the drive Z: that holds the whole file system, with backslashes.
inline std::string shownPath(std::string path) {
    if (!underWine()) return path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

// Why a test does not run under Wine.
inline constexpr const char* kNoShimUnderWine =
    "the test library stops a POSIX program at its calls; Wine's own calls would trip it";

inline const std::string kRoad = "V8cn49r8.,l8d.&eV3";
inline const std::string kRoadConverted = "V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30";

// Where a part on a line of --split's table starts, in sixty-fourths of a
// whole note: "long.part2.mml, 8.5 beats in: ..." is 136.
inline std::uint64_t partStart(const std::string& line) {
    const std::size_t from = line.find(", ") + 2;
    const std::string beats = line.substr(from, line.find(" beats") - from);
    const std::size_t dot = beats.find('.');
    std::uint64_t start = std::stoull(beats.substr(0, dot)) * 16;
    if (dot != std::string::npos) start += std::stoull((beats.substr(dot + 1) + "000").substr(0, 4)) / 625;
    return start;
}

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or -1 if the program did not exit normally
    int signal = 0;   // the signal that ended it, 0 if it exited
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string makeDirectory() {
    char name[] = "/tmp/mmlconv-file-test-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    return name;
}

inline struct stat statusOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "cannot stat " << path;
    return status;
}

// Shell text that loads the test library into the program with these
// settings (see file_shim.cpp). Programs built with AddressSanitizer want
// its library loaded first, and are told that this one is harmless.
struct Shim {
    std::string at{};  // the call at which it raises `signal`; empty: none
    int signal = SIGSTOP;
    bool noUnnamedFiles = false;
    std::string log{};  // where it records fsync and rename; empty: nowhere
    bool failSync = false;
    std::string noAttribute{};  // an extended attribute the new file cannot be given
    bool pollAgain = false;     // the first poll fails with EAGAIN
    bool toProcess = false;     // `signal` is sent to the process, not raised in the calling thread

    std::string setup() const {
        std::string text = "export LD_PRELOAD='" MMLCONV_FILE_SHIM "' MMLCONV_SHIM_SIGNAL=" + std::to_string(signal);
        if (!at.empty()) text += " MMLCONV_SHIM_AT='" + at + "'";
        if (noUnnamedFiles) text += " MMLCONV_SHIM_NO_UNNAMED_FILES=1";
        if (!log.empty()) text += " MMLCONV_SHIM_LOG='" + log + "'";
        if (failSync) text += " MMLCONV_SHIM_FAIL_FSYNC=1";
        if (!noAttribute.empty()) text += " MMLCONV_SHIM_NO_ATTRIBUTE='" + noAttribute + "'";
        if (pollAgain) text += " MMLCONV_SHIM_POLL_AGAIN=1";
        if (toProcess) text += " MMLCONV_SHIM_TO_PROCESS=1";
        return text + "\nexport ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\"\n";
    }
};

// Where the program's standard streams come from and go to, where not the
// fixture's own files.
struct Streams {
    int in = -1;   // a descriptor to read instead of the input file
    int out = -1;  // a descriptor to write to; the test reads it then
};

// Each test works in a directory of its own (the program's working
// directory, so FILEs are named as a user names them); the program's
// standard streams live in another, so that listing the first shows only
// what the program left there.
class FileProgram : public ::testing::Test {
protected:
    ~FileProgram() override {
        std::filesystem::remove_all(dir_);
        std::filesystem::remove_all(streams_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const { writeFile(path(name), bytes); }
    std::string read(const std::string& name) const { return readFile(path(name)); }

    // The device /dev/NAME (null, full), or, where the test may make one
    // (as the superuser), a copy of it in the test's streams directory: a
    // program at fault that replaced what it was given would replace the
    // copy, not the system's own.
    std::string device(const std::string& name) const {
        const std::pair<const char*, unsigned> numbers[] = {{"null", 3}, {"full", 7}};
        for (const auto& [known, minor] : numbers) {
            std::string copy = streams_ + "/" + name;
            if (name == known && ::mknod(copy.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return copy;
        }
        return "/dev/" + name;
    }

    // Shell text that has the program run as a user who is not the
    // superuser, for what only such a user is refused: the test's own user
    // where that is not the superuser, else `kOrdinaryUser`, to whom the test
    // directory and the files `own` are then given. Empty (and the test to
    // be skipped) where neither can be.
    std::string asOrdinaryUser(const std::vector<std::string>& own = {}) const {
        if (::geteuid() != 0) return "true";
        if (::access("/usr/bin/setpriv", X_OK) != 0) return "";
        ::chmod(dir_.c_str(), 0777);
        for (const std::string& name : own) {
            if (::chown(path(name).c_str(), kOrdinaryUser, kOrdinaryUser) != 0) ADD_FAILURE() << name;
        }
        std::string id = std::to_string(kOrdinaryUser);
        return "runAs='setpriv --reuid=" + id + " --regid=" + id + " --clear-groups'";
    }
    static constexpr uid_t kOrdinaryUser = 65534;  // nobody, on Debian

    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename());
        return names;
    }

    // The files of the test directory that are new files of a replacement.
    std::vector<std::string> newFiles() const {
        std::vector<std::string> found;
        for (const std::string& name : listing()) {
            if (name.find(".mmlconv-") != std::string::npos) found.push_back(name);
        }
        return found;
    }

    // Shell text that has the program give its new files a name from the
    // start, as Windows always does: on Linux the test library refuses it
    // unnamed files.
    static std::string namedNewFiles() { return underWine() ? "" : Shim{.noUnnamedFiles = true}.setup(); }

    // Waits for a new file to appear in the test directory, as the program
    // makes it; false if none came within `seconds`.
    bool waitForNewFile(int seconds = 30) const {
        for (int waited = 0; waited < seconds * 100; ++waited) {
            if (!newFiles().empty()) return true;
            ::usleep(10000);
        }
        return false;
    }

    // Starts the program with `args` in the working directory. `setup` is
    // shell text run first in the same process (limits, signals, the test
    // library); the arguments themselves never pass through the shell.
    pid_t start(const std::vector<std::string>& args, const std::string& input = "", const std::string& setup = "",
                Streams streams = {}) const {
        std::string in = streams_ + "/in", out = streams_ + "/out", err = streams_ + "/err";
        writeFile(in, input);
        std::string script = setup + "\ncd \"$1\" && shift && exec $runAs \"$@\"";
        std::vector<std::string> words = {"/bin/sh", "-c", script, "sh", dir_, program()};
        if (quiet_) words.push_back("--quiet");
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (streams.in >= 0) {
            posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        }
        if (streams.out >= 0) {
            posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    // Waits for the program started to stop itself (the test library's
    // SIGSTOP); false if it ended instead, its wait status then kept for
    // finish.
    static bool waitForStop(pid_t pid, int& ended) {
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, WUNTRACED) != pid) return false;
        if (WIFSTOPPED(status)) return true;
        ended = status;
        return false;
    }

    // Continues the program if it is stopped, waits for it to end (unless
    // it has, with wait status `ended`) and collects what it wrote.
    Outcome finish(pid_t pid, bool stopped = false, std::optional<int> ended = std::nullopt) const {
        Outcome result;
        if (pid <= 0) return result;
        if (stopped) ::kill(pid, SIGCONT);
        int status = ended.value_or(0);
        if (!ended) ::waitpid(pid, &status, 0);
        if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
        result.out = readFile(streams_ + "/out");
        result.err = readFile(streams_ + "/err");
        return result;
    }

    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
                const std::string& setup = "") const {
        return finish(start(args, input, setup));
    }

    // Waits for the program started to end, ending it if it is still
    // running after `seconds`: a program that hangs fails the test instead
    // of hanging it.
    Outcome finishWithin(int seconds, pid_t pid) const {
        int status = 0;
        for (int waited = 0; pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
            if (waited == seconds * 100) {
                ADD_FAILURE() << "still running after " << seconds << " s";
                ::kill(pid, SIGKILL);
            }
            ::usleep(10000);
        }
        return finish(pid, false, status);
    }

    Outcome runWithin(int seconds, const std::vector<std::string>& args, const std::string& setup = "") const {
        return finishWithin(seconds, start(args, "", setup));
    }

    // Runs the program with the test library stopping it at `shim.at`;
    // there `whileStopped` acts (another program's change to a file), and
    // then the program goes on. The test fails if the program never stopped.
    Outcome runStopped(const std::vector<std::string>& args, const Shim& shim,
                       const std::function<void()>& whileStopped) const {
        pid_t pid = start(args, "", shim.setup());
        int ended = 0;
        bool stopped = waitForStop(pid, ended);
        EXPECT_TRUE(stopped) << "the program never reached " << shim.at;
        if (stopped) whileStopped();
        return stopped ? finish(pid, true) : finish(pid, false, ended);
    }

    std::string dir_ = makeDirectory();
    std::string streams_ = makeDirectory();
    // The program runs with --quiet, so that what it says is about the files
    // alone; the tests of its warnings turn this off.
    bool quiet_ = true;
};

}  // namespace file_program
