// Runs the built mmlconv-file as other programs and a hurried user leave
// things: descriptors left non-blocking, files changed, replaced or linked
// while it works, signals, closed standard streams. Each test stops the
// program at a known point with the test library (file_shim.cpp) where
// timing matters, or holds it waiting for its standard input, and checks
// that no change is lost and nothing is left behind.
#include <pty.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>

#include <optional>
#include <sstream>

#include "descriptors.hpp"
#include "file_program.hpp"

namespace {

using namespace descriptors;
using namespace file_program;

// ---------------------------------------------------------------------------
// Standard streams left non-blocking by another program: a read says EAGAIN
// where a blocking one would wait, and so does a write to a full pipe.

TEST_F(FileProgram, WaitsForANonBlockingInputPipe) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    Pipe in;
    setNonBlocking(in.read);
    // Its first wait, too, is told to try again.
    pid_t pid = start({}, "", Shim{.at = "read-wait", .pollAgain = true}.setup(), Streams{in.read, -1});
    in.closeRead();
    int ended = 0;
    bool stopped = waitForStop(pid, ended);
    EXPECT_TRUE(stopped) << "its first read finds the pipe empty";
    // Only now is there something to read: the program has to wait for it.
    std::string song = kRoad + "\n";
    EXPECT_EQ(::write(in.write, song.data(), song.size()), static_cast<ssize_t>(song.size()));
    in.closeWrite();
    Outcome result = stopped ? finish(pid, true) : finish(pid, false, ended);
    EXPECT_EQ(result.out, kRoadConverted + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

TEST_F(FileProgram, WaitsForANonBlockingOutputPipe) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    // Many times what a pipe holds, read only once the pipe is full.
    std::string song, converted;
    while (song.size() < 1024 * 1024) song += kRoad + "\n", converted += kRoadConverted + "\n";
    write("song.mml", song);
    Pipe out;
    setNonBlocking(out.write);
    pid_t pid = start({"song.mml"}, "", Shim{.at = "write-wait"}.setup(), Streams{-1, out.write});
    out.closeWrite();
    int ended = 0;
    bool stopped = waitForStop(pid, ended);
    EXPECT_TRUE(stopped) << "a write finds the pipe full";
    if (stopped) ::kill(pid, SIGCONT);
    std::string got = readToEnd(out.read);
    Outcome result = stopped ? finish(pid) : finish(pid, false, ended);
    EXPECT_TRUE(got == converted) << "got " << got.size() << " bytes of " << converted.size();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
}

// ---------------------------------------------------------------------------
// Standard streams closed by whoever started the program: the first files
// it opens would take their descriptors, and what was meant for the stream
// would go into the file.

TEST_F(FileProgram, OpensNoFileInPlaceOfAClosedStandardStream) {
    write("song.mml", "c,defgabcdefg\n");  // its second track is longer than 5
    struct Case {
        std::vector<std::string> args;
        const char* closing;
        std::string output;
        int status;
        const char* trap;
    };
    const Case cases[] = {
        {{"--limit", "5", "-o", "out.mml", "song.mml"},
         "exec 2>&-",
         "c,L4O4V100defgabcdefg\n",
         1,
         "standard error closed: the reports would go into the output file, ahead of the song"},
        {{"--limit", "5", "-o", "out.mml", "song.mml"},
         "exec <&- >&- 2>&-",
         "c,L4O4V100defgabcdefg\n",
         1,
         "all three closed"},
        {{"-o", "out.mml"},
         "exec <&-",
         "",
         underWine() ? 2 : 0,
         "standard input closed: the output file would be read as the input; it reads as empty (on Windows it is "
         "said to be closed: SaysThatAClosedStandardInputIsClosed)"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path("out.mml"));
        Outcome result = run(c.args, "", c.closing);
        EXPECT_EQ(read("out.mml"), c.output) << c.trap;
        EXPECT_EQ(result.status, c.status) << c.trap;
        EXPECT_EQ(read("song.mml"), "c,defgabcdefg\n") << c.trap;
    }
}

// Where whoever started the program closed its standard input, a POSIX
// system reads the null device in its place; on Windows the program says
// so, rather than give the system's words for a read of no handle.
TEST_F(FileProgram, SaysThatAClosedStandardInputIsClosed) {
    Outcome result = run({"--check"}, "", "exec <&-");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, underWine() ? "mmlconv-file: standard input: is closed\n" : "");
    EXPECT_EQ(result.status, underWine() ? 2 : 0);
}

// ---------------------------------------------------------------------------
// What is not a plain file, given to -i: a named pipe's open would wait for
// a writer that never comes, before any check of what the file is.

void makeSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << path;
    ::close(fd);
}

TEST_F(FileProgram, RefusesWhatIsNotAPlainFileAtOnce) {
    const std::string refused = ": not a plain file, so it cannot be rewritten in place\n";
    std::filesystem::create_directory(path("folder"));
    write("a.mml", "c,d\n");
    write("b.mml", "n60\n");
    std::string null = device("null");
    // As from "mmlconv-file -i *": the plain files are rewritten all the same.
    std::vector<std::string> args = {"-i", "a.mml", "folder", null, "b.mml"};
    std::string err = "mmlconv-file: folder" + refused + "mmlconv-file: " + null + refused;
    std::set<std::string> left = {"a.mml", "b.mml", "folder"};
    // Named pipes and sockets in a folder are POSIX's.
    if (!underWine()) {
        ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
        makeSocket(path("socket"));
        args.insert(args.begin() + 3, {"pipe", "socket"});
        err = "mmlconv-file: folder" + refused + "mmlconv-file: pipe" + refused +
              "mmlconv-file: socket: cannot open: No such device or address\n" + "mmlconv-file: " + null + refused;
        left.insert({"pipe", "socket"});
    }
    Outcome result = runWithin(10, args);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read("a.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(read("b.mml"), "O5CO4\n");
    EXPECT_EQ(listing(), left);
}

TEST_F(FileProgram, ReadsANamedPipeAsCatDoes) {
    if (underWine()) GTEST_SKIP() << "named pipes in a folder are POSIX's";
    // Without -i the open waits for a writer, whether it is there before
    // the program or comes later: opened without waiting, the pipe would
    // read as empty until a writer came.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    for (const char* delay : {"", "sleep 0.3; "}) {
        std::string writer = std::string("(") + delay + "printf 'c,d\\n' > '" + path("pipe") + "') &";
        Outcome result = runWithin(10, {"pipe"}, writer);
        EXPECT_EQ(result.out, "c,L4O4V100d\n") << writer;
        EXPECT_EQ(result.err, "") << writer;
        EXPECT_EQ(result.status, 0) << writer;
    }
}

// ---------------------------------------------------------------------------
// -i ended by a signal while it writes its new file: Ctrl-C, a kill, the
// terminal closing, SIGKILL. The new file has no name where the system
// allows it; a named one is removed by a handler before the signal ends
// the program, and one that SIGKILL leaves is removed by a later run.

TEST_F(FileProgram, LeavesNoNewFileBehindWhenEndedBySignal) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    const std::string song = "c,d\n";  // small: the first write to the new file is its only one
    const std::string converted = "c,L4O4V100d\n";
    enum Files { kBoth, kUnnamed, kNamed };  // where there are unnamed files, where not, or both
    struct Case {
        const char* at;
        int signal;
        const std::string& after;
        Files files;
        const char* trap;
    };
    const Case cases[] = {
        {"write-file", SIGINT, song, kBoth, "Ctrl-C while the new file is written"},
        {"write-file", SIGTERM, song, kBoth, "kill while the new file is written"},
        {"write-file", SIGHUP, song, kBoth, "the terminal closed while the new file is written"},
        {"write-file", SIGQUIT, song, kBoth, "Ctrl-\\ while the new file is written"},
        {"created", SIGTERM, song, kNamed, "kill the moment the named new file is made"},
        {"linked", SIGTERM, song, kUnnamed, "kill the moment the complete new file is given a name"},
        {"rename", SIGTERM, converted, kBoth, "kill at the rename, which signals wait for: the file is converted"},
    };
    // With its warnings on, the findings are made on threads of their own;
    // shortened, its tracks are shortened on threads of their own.
    const std::vector<std::vector<std::string>> modes = {{"-q"}, {}, {"-q", "--shorten"}};
    // What the file becomes where the signal waits for its rename.
    auto convertedIn = [&](const std::vector<std::string>& mode) {
        if (mode.size() == 1) return converted;
        write("song.mml", song);
        std::vector<std::string> words = mode;
        words.push_back("song.mml");
        return run(words).out;
    };
    for (const std::vector<std::string>& mode : modes) {
        quiet_ = false;
        const std::string modeConverted = convertedIn(mode);
        for (bool unnamed : {true, false}) {
            for (const Case& c : cases) {
                if (c.files == (unnamed ? kNamed : kUnnamed)) continue;
                write("song.mml", song);
                // Sent to the process, as a kill sends it: a thread of the
                // program's own that does not hold it back would take it.
                Shim shim{.at = c.at, .signal = c.signal, .noUnnamedFiles = !unnamed, .toProcess = true};
                std::vector<std::string> words = mode;
                words.insert(words.end(), {"-i", "song.mml"});
                Outcome result = run(words, "", "ulimit -c 0\n" + shim.setup());
                std::string trap = std::string(c.trap) + (unnamed ? "" : ", where there are no unnamed files");
                for (const std::string& word : mode) trap += " " + word;
                EXPECT_EQ(result.signal, c.signal) << "the signal still ends it, as its status tells: " << trap;
                EXPECT_EQ(result.err, "") << trap;
                EXPECT_EQ(read("song.mml"), &c.after == &converted ? modeConverted : c.after) << trap;
                EXPECT_EQ(listing(), (std::set<std::string>{"song.mml"})) << trap;
            }
        }
    }
}

TEST_F(FileProgram, ALaterRunRemovesWhatSigkillLeft) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    const std::string song = "c,d\n";
    struct Case {
        const char* at;
        bool unnamed;
        std::size_t left;
        const char* trap;
    };
    const Case cases[] = {
        {"write-file", true, 0, "an unnamed new file vanishes with the program"},
        {"write-file", false, 1, "a named one stays, where there are no unnamed files"},
        {"rename", true, 1, "the moment between naming the new file and renaming it"},
    };
    for (const Case& c : cases) {
        write("song.mml", song);
        write("other.mml", "e,f\n");
        Shim shim{.at = c.at, .signal = SIGKILL, .noUnnamedFiles = !c.unnamed};
        Outcome killed = run({"-i", "song.mml"}, "", shim.setup());
        EXPECT_EQ(killed.signal, SIGKILL) << c.trap;
        EXPECT_EQ(read("song.mml"), song) << c.trap;
        std::vector<std::string> left = newFiles();
        ASSERT_EQ(left.size(), c.left) << c.trap;

        // Any later run that replaces a file in the folder removes it, and
        // says so: the file it was for is as it was.
        Outcome later = run({"-i", "other.mml"});
        std::string removed = left.empty()
                                  ? ""
                                  : "mmlconv-file: " + path(left[0]) +
                                        ": removed, the new file of a run that was ended before it could remove it\n";
        EXPECT_EQ(later.err, removed) << c.trap;
        EXPECT_EQ(later.status, 0) << c.trap;
        EXPECT_EQ(read("other.mml"), "e,L4O4V100f\n") << c.trap;
        EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "other.mml"})) << c.trap;
    }
}

// The same, where the program waits for its input with its new file made:
// there Windows programs are ended too. Wine turns SIGINT into the Ctrl-C
// of a console, which the program answers as it answers a closed console
// window; Wine's SIGTERM and SIGKILL end it at once, as the Task Manager
// does.
TEST_F(FileProgram, RemovesItsNewFileWhenInterruptedWhileItWaits) {
    std::vector<int> signals = {SIGINT};
    if (!underWine()) signals.insert(signals.end(), {SIGTERM, SIGHUP});
    // With its warnings on, the findings wait for the input on a thread of
    // their own, and the signal is the program's all the same.
    for (int signal : signals) {
        for (bool quiet : {true, false}) {
            quiet_ = quiet;
            write("out.mml", "an earlier result\n");
            Pipe in;
            pid_t pid = start({"-o", "out.mml"}, "", namedNewFiles(), Streams{in.read, -1});
            in.closeRead();
            EXPECT_TRUE(waitForNewFile()) << "the new file is made before the input is read";
            ::kill(pid, signal);
            Outcome result = finishWithin(30, pid);
            // Windows tells it by the exit status STATUS_CONTROL_C_EXIT, which
            // Wine gives as 0.
            const std::string trap = std::string(strsignal(signal)) + (quiet ? "" : ", warnings on");
            if (!underWine()) {
                EXPECT_EQ(result.signal, signal) << "the signal still ends it, as its status tells: " << trap;
            }
            EXPECT_EQ(result.err, "") << trap;
            EXPECT_EQ(read("out.mml"), "an earlier result\n") << trap;
            EXPECT_EQ(listing(), (std::set<std::string>{"out.mml"})) << trap;
        }
    }
}

TEST_F(FileProgram, ALaterRunRemovesTheNewFileOfAKilledRun) {
    write("out.mml", "an earlier result\n");
    write("other.mml", "e,f\n");
    Pipe in;
    pid_t pid = start({"-o", "out.mml"}, "", namedNewFiles(), Streams{in.read, -1});
    in.closeRead();
    EXPECT_TRUE(waitForNewFile());
    ::kill(pid, SIGKILL);
    EXPECT_EQ(finishWithin(30, pid).signal, SIGKILL);
    std::vector<std::string> left = newFiles();
    ASSERT_EQ(left.size(), 1u) << "no program can answer SIGKILL";

    Outcome later = run({"-i", "other.mml"});
    EXPECT_EQ(later.err, "mmlconv-file: " + shownPath(path(left[0])) +
                             ": removed, the new file of a run that was ended before it could remove it\n");
    EXPECT_EQ(later.status, 0);
    EXPECT_EQ(read("other.mml"), "e,L4O4V100f\n");
    EXPECT_EQ(read("out.mml"), "an earlier result\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"out.mml", "other.mml"}));
}

TEST_F(FileProgram, LeavesTheNewFileOfARunningProgramAlone) {
    // A named new file looks like a leftover to the eye; the run writing it
    // holds it locked, and another run in the folder leaves it be.
    write("other.mml", "e,f\n");
    Pipe in;
    pid_t pid = start({"-o", "out.mml"}, "", namedNewFiles(), Streams{in.read, -1});
    in.closeRead();
    EXPECT_TRUE(waitForNewFile());
    Outcome other = run({"-i", "other.mml"});
    EXPECT_EQ(other.err, "");
    EXPECT_EQ(newFiles().size(), 1u) << "still there for the first run";
    EXPECT_EQ(::write(in.write, "c,d\n", 4), 4);
    in.closeWrite();
    Outcome first = finishWithin(30, pid);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(read("out.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"out.mml", "other.mml"}));
}

TEST_F(FileProgram, PutsTheNewFileOnDiskBeforeRenamingIt) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine << "; and Wine's server, not the program, renames";
    // A crash after the rename but before the new file's bytes reached the
    // disk would leave an empty or cut file: fsync comes first.
    for (const auto& args : {std::vector<std::string>{"-i", "song.mml"}, {"-o", "out.mml", "song.mml"}}) {
        for (bool unnamed : {true, false}) {
            write("song.mml", "c,d\n");
            std::string log = streams_ + "/log";
            std::filesystem::remove(log);
            Outcome result = run(args, "", Shim{.noUnnamedFiles = !unnamed, .log = log}.setup());
            std::string trap = args[0] + (unnamed ? "" : ", named");
            EXPECT_EQ(result.status, 0) << trap;
            std::istringstream calls(readFile(log));
            std::set<std::string> synced;
            bool renamed = false;
            for (std::string call, inode; calls >> call >> inode;) {
                if (call == "fsync") synced.insert(inode);
                if (call != "rename") continue;
                renamed = true;
                EXPECT_TRUE(synced.contains(inode)) << "renamed before it was synced: " << trap;
            }
            EXPECT_TRUE(renamed) << trap << ": " << readFile(log);
        }
    }
}

// ---------------------------------------------------------------------------
// Another program changes the file while -i converts it: it puts a new file
// in its place, appends to it, writes over it, cuts it. Replacing it then
// would lose that change; the file is left as the other program left it.

// What an editor does that saves through a new file.
void replaceWithNewFile(const std::string& song) {
    writeFile(song + ".new", "e,f\n");
    std::filesystem::rename(song + ".new", song);
}

TEST_F(FileProgram, LeavesAFileChangedWhileItWasConvertedAsItIs) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    std::string big;  // several blocks of input, cut or grown between two of them
    while (big.size() < 200 * 1024) big += "c,d\n";
    struct Case {
        std::vector<std::string> args;
        std::string song;
        const char* at;
        std::function<void(const std::string& song)> change;  // given the song's path
        std::string after;
        const char* trap;
    };
    const Case cases[] = {
        {{"-i", "song.mml"},
         "c,d\n",
         "write-file",
         replaceWithNewFile,
         "e,f\n",
         "replaced by a new file after the read"},
        {{"-i", "song.mml"},
         "c,d\n",
         "realpath",
         replaceWithNewFile,
         "e,f\n",
         "replaced by a new file once open, before its replacement began"},
        {{"-i", "song.mml"},
         "c,d\n",
         "write-file",
         [](const std::string& song) { std::ofstream(song, std::ios::app) << "g,a\n"; },
         "c,d\ng,a\n",
         "appended to after the read"},
        {{"-i", "song.mml"},
         "c,d\n",
         "write-file",
         [](const std::string& song) { std::ofstream(song, std::ios::in | std::ios::out) << "e,f\n"; },
         "e,f\n",
         "written over in place, the same size"},
        {{"-i", "song.mml"},
         "c,d\n",
         "write-file",
         [](const std::string& song) { ::chmod(song.c_str(), 0640); },
         "c,d\n",
         "its permissions changed: the replacement would take the old ones"},
        {{"-i", "song.mml"},
         big,
         "read-file=2",
         [](const std::string& song) { std::filesystem::resize_file(song, 1000); },
         big.substr(0, 1000),
         "cut in the middle of the read"},
        {{"-i", "song.mml"},
         big,
         "read-file=2",
         [](const std::string& song) { std::ofstream(song, std::ios::app) << "g,a\n"; },
         big + "g,a\n",
         "appended to in the middle of the read"},
        {{"song.mml"},
         big,
         "read-file=2",
         [](const std::string& song) {
             std::ofstream(song, std::ios::app) << "g,a\n";
             timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
             ::utimensat(AT_FDCWD, song.c_str(), old, 0);
         },
         big + "g,a\n",
         "appended to while it is read to standard output, its time of change put back"},
        {{"song.mml"},
         big,
         "read-file=2",
         [](const std::string& song) { std::filesystem::resize_file(song, 1000); },
         big.substr(0, 1000),
         "cut while it is read to standard output"},
    };
    // With its warnings on, the findings are made beside the conversion,
    // and the failure ends them too, unsaid.
    for (bool quiet : {true, false}) {
        quiet_ = quiet;
        for (const Case& c : cases) {
            write("song.mml", c.song);
            ::chmod(path("song.mml").c_str(), 0600);
            // An old time, so that a change within the same tick of the clock
            // still changes it.
            timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, path("song.mml").c_str(), old, 0);
            Outcome result = runStopped(c.args, Shim{.at = c.at}, [&] { c.change(path("song.mml")); });
            const std::string trap = std::string(c.trap) + (quiet ? "" : ", warnings on");
            EXPECT_EQ(result.err, "mmlconv-file: song.mml: changed while it was converted\n") << trap;
            EXPECT_EQ(result.status, 2) << trap;
            EXPECT_TRUE(read("song.mml") == c.after) << trap;
            EXPECT_EQ(listing(), (std::set<std::string>{"song.mml"})) << trap;
        }
    }
}

// The same for the file -o replaces, changed while the program waits for
// its input, on every platform.
TEST_F(FileProgram, LeavesAnOutputFileChangedMeanwhileAsItIs) {
    struct Case {
        bool existing;                                       // whether out.mml is there when the program starts
        std::function<void(const std::string& out)> change;  // given its path
        std::optional<std::string> after;                    // none: not there
        const char* trap;
    };
    const Case cases[] = {
        {true, replaceWithNewFile, "e,f\n", "replaced by a new file"},
        {true, [](const std::string& out) { std::ofstream(out, std::ios::app) << "g,a\n"; }, "old\ng,a\n",
         "appended to"},
        {true, [](const std::string& out) { std::ofstream(out, std::ios::in | std::ios::out) << "new\n"; }, "new\n",
         "written over in place, the same size"},
        {true, [](const std::string& out) { ::chmod(out.c_str(), 0444); }, "old\n",
         "made read-only: the replacement would take what it was before"},
        {true, [](const std::string& out) { std::filesystem::remove(out); }, std::nullopt, "removed"},
        {false, [](const std::string& out) { writeFile(out, "e,f\n"); }, "e,f\n",
         "made by another program where there was none"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path("out.mml"));
        if (c.existing) {
            write("out.mml", "old\n");
            // An old time, so that a change within the same tick of the
            // clock still changes it.
            timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
            ::utimensat(AT_FDCWD, path("out.mml").c_str(), old, 0);
        }
        Pipe in;
        pid_t pid = start({"-o", "out.mml"}, "", namedNewFiles(), Streams{in.read, -1});
        in.closeRead();
        EXPECT_TRUE(waitForNewFile()) << c.trap;
        c.change(path("out.mml"));
        EXPECT_EQ(::write(in.write, "c,d\n", 4), 4);
        in.closeWrite();
        Outcome result = finishWithin(30, pid);
        EXPECT_EQ(result.err, "mmlconv-file: out.mml: changed while it was converted\n") << c.trap;
        EXPECT_EQ(result.status, 2) << c.trap;
        EXPECT_EQ(std::filesystem::exists(path("out.mml")) ? std::optional(read("out.mml")) : std::nullopt, c.after)
            << c.trap;
        EXPECT_EQ(listing(), c.after ? std::set<std::string>{"out.mml"} : std::set<std::string>{}) << c.trap;
    }
}

// ---------------------------------------------------------------------------
// -o onto a file that exists: the result replaces it whole, once complete,
// or not at all.

TEST_F(FileProgram, LeavesTheOutputFileAsItWasWhenTheConversionFails) {
    std::string song;  // converts to 6 KiB, written in one write at the end
    while (song.size() < 3000) song += "c,d\n";
    write("song.mml", song);
    std::filesystem::create_directory(path("folder"));
    struct Case {
        std::vector<std::string> args;
        std::string setup;
        std::string err;
        const char* trap;
    };
    const Case cases[] = {
        {{"-o", "out.mml", "missing.mml"},
         "",
         "mmlconv-file: missing.mml: cannot open: " + reason("No such file or directory") + "\n",
         "the input is missing"},
        {{"-o", "out.mml", "folder"},
         "",
         "mmlconv-file: folder: cannot read: Is a directory\n",
         "the input is a folder"},
        // Wine does not ignore SIGXFSZ, which would end it at once.
        {{"-o", "out.mml", "song.mml"},
         underWine() ? "ulimit -f 2 && trap '' XFSZ" : "ulimit -f 2",
         "mmlconv-file: out.mml: cannot write: " + reason("File too large") + "\n",
         "the one write of the result crosses the file size limit: the first part of it is written, the rest "
         "refused"},
    };
    for (const Case& c : cases) {
        for (bool existing : {true, false}) {
            std::filesystem::remove(path("out.mml"));
            if (existing) write("out.mml", "an earlier result\n");
            Outcome result = run(c.args, "", c.setup);
            EXPECT_EQ(result.err, c.err) << c.trap;
            EXPECT_EQ(result.status, 2) << c.trap;
            std::set<std::string> left = {"song.mml", "folder"};
            if (existing) {
                EXPECT_EQ(read("out.mml"), "an earlier result\n") << c.trap;
                left.insert("out.mml");
            }
            EXPECT_EQ(listing(), left) << "nothing new: " << c.trap;
        }
    }
}

TEST_F(FileProgram, GivesAReplacedOutputFileItsOldPermissions) {
    if (underWine())
        GTEST_SKIP() << "POSIX permission bits and symbolic links; Windows keeps a file's attributes "
                        "(ReplacesAReadOnlyFileOnlyWhenForced)";
    write("song.mml", "c,d\n");
    write("out.mml", "an earlier result\n");
    ::chmod(path("out.mml").c_str(), 0604);
    Outcome kept = run({"-o", "out.mml", "song.mml"});
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(read("out.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(statusOf(path("out.mml")).st_mode & 07777, 0604u) << "as when it was written over in place";

    Outcome made = run({"-o", "new.mml", "song.mml"}, "", "umask 027");
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(statusOf(path("new.mml")).st_mode & 07777, 0640u) << "a new file's, as the umask leaves them";

    // Through a symbolic link, one that points to nothing yet too, the file
    // it points to is written; the link stays a link.
    std::filesystem::create_symlink("out.mml", path("link.mml"));
    std::filesystem::create_symlink("later.mml", path("dangling.mml"));
    EXPECT_EQ(run({"-o", "link.mml", "song.mml"}).status, 0);
    EXPECT_EQ(run({"-o", "dangling.mml", "song.mml"}).status, 0);
    EXPECT_TRUE(S_ISLNK(statusOf(path("link.mml")).st_mode));
    EXPECT_TRUE(S_ISLNK(statusOf(path("dangling.mml")).st_mode));
    EXPECT_EQ(read("later.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(listing(),
              (std::set<std::string>{"song.mml", "out.mml", "new.mml", "link.mml", "dangling.mml", "later.mml"}));
}

TEST_F(FileProgram, WritesToWhatIsNotAPlainFileAsItIs) {
    write("song.mml", "c,d\n");
    EXPECT_EQ(run({"-o", device("null"), "song.mml"}).status, 0) << "the null device";
    if (underWine()) GTEST_SKIP() << "POSIX terminals and named pipes in a folder";

    // A terminal, here the far end of a pseudo-terminal, in raw mode so that
    // what arrives is what was written.
    int terminal = -1, far = -1;
    ASSERT_EQ(::openpty(&terminal, &far, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(far, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(far, TCSANOW, &raw);
    Outcome toTerminal = run({"-o", ::ttyname(far), "song.mml"});
    EXPECT_EQ(toTerminal.status, 0);
    setNonBlocking(terminal);
    EXPECT_EQ(readUpTo(terminal, 12), "c,L4O4V100d\n") << "nothing may wait there when it has ended";
    ::close(far);
    ::close(terminal);

    // A named pipe, which this test reads.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Outcome toPipe = runWithin(10, {"-o", "pipe", "song.mml"});
    EXPECT_EQ(toPipe.status, 0);
    EXPECT_EQ(readUpTo(reader, 12), "c,L4O4V100d\n");
    ::close(reader);
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "pipe"})) << "no new file beside the pipe";
}

// ---------------------------------------------------------------------------
// Replacing a file gives its name a new file. Its other names (hard links)
// keep the old content, and the new file is the user's: a file the user may
// not write, or that belongs to someone else, would be taken over. Only
// --force does that, and says what was lost.

TEST_F(FileProgram, ReplacesAFileWithOtherNamesOnlyWhenForced) {
    const std::string song = "c,d\n", converted = "c,L4O4V100d\n";
    const std::string refused =
        ": has other names (hard links) that would keep the old content, so it is left as it is "
        "(--force replaces it anyway)\n";
    const std::string parted = ": replaced; its other names (hard links) keep the old content\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int status;
        std::string a, b, out;  // what a.mml, b.mml (a link of a.mml) and out.mml hold after
        const char* trap;
    };
    const Case cases[] = {
        {{"-i", "a.mml"}, "mmlconv-file: a.mml" + refused, 2, song, song, "old\n", "refused"},
        {{"--force", "-i", "a.mml"}, "mmlconv-file: a.mml" + parted, 0, converted, song, "old\n", "forced, and said"},
        {{"-i", "a.mml", "b.mml"},
         "mmlconv-file: a.mml" + refused + "mmlconv-file: b.mml" + refused,
         2,
         song,
         song,
         "old\n",
         "both names refused: neither was converted"},
        {{"--force", "-i", "a.mml", "b.mml"},
         "mmlconv-file: a.mml" + parted + "mmlconv-file: b.mml: is named more than once and converted only once\n",
         2,
         converted,
         song,
         "old\n",
         "forced: one file, converted once"},
        {{"-o", "out.mml", "a.mml"},
         "mmlconv-file: out.mml" + refused,
         2,
         song,
         song,
         "old\n",
         "an output file with another name"},
        {{"--force", "-o", "out.mml", "a.mml"},
         "mmlconv-file: out.mml" + parted,
         0,
         song,
         song,
         converted,
         "an output file with another name, forced"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"a.mml", "b.mml", "out.mml", "old.mml"}) std::filesystem::remove(path(name));
        write("a.mml", song);
        std::filesystem::create_hard_link(path("a.mml"), path("b.mml"));
        write("out.mml", "old\n");
        std::filesystem::create_hard_link(path("out.mml"), path("old.mml"));
        Outcome result = run(c.args);
        EXPECT_EQ(result.err, c.err) << c.trap;
        EXPECT_EQ(result.status, c.status) << c.trap;
        EXPECT_EQ(read("a.mml"), c.a) << c.trap;
        EXPECT_EQ(read("b.mml"), c.b) << c.trap;
        EXPECT_EQ(read("out.mml"), c.out) << c.trap;
        EXPECT_EQ(read("old.mml"), "old\n") << c.trap;
        EXPECT_EQ(listing(), (std::set<std::string>{"a.mml", "b.mml", "out.mml", "old.mml"})) << c.trap;
    }
}

TEST_F(FileProgram, ReplacesAReadOnlyFileOnlyWhenForced) {
    for (bool force : {false, true}) {
        write("song.mml", "c,d\n");
        ::chmod(path("song.mml").c_str(), 0444);
        // Windows refuses by the file's read-only attribute, whoever the user.
        std::string user = underWine() ? "true" : asOrdinaryUser({"song.mml"});
        if (user.empty()) GTEST_SKIP() << "no user but the superuser, who may write any file";
        std::vector<std::string> args = {"-i", "song.mml"};
        if (force) args.insert(args.begin(), "--force");
        Outcome result = run(args, "", user);
        if (force) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.status, 0);
            EXPECT_EQ(read("song.mml"), "c,L4O4V100d\n");
        } else {
            EXPECT_EQ(result.err,
                      "mmlconv-file: song.mml: is read-only for you, so it is left as it is (--force replaces it "
                      "anyway)\n");
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(read("song.mml"), "c,d\n");
        }
        EXPECT_EQ(statusOf(path("song.mml")).st_mode & 07777, 0444u) << "read-only still";
        EXPECT_EQ(listing(), (std::set<std::string>{"song.mml"}));
    }
}

TEST_F(FileProgram, ReplacesAnotherUsersFileOnlyWhenForced) {
    if (underWine()) GTEST_SKIP() << "a file's owner, as a POSIX system keeps it";
    if (::geteuid() != 0) GTEST_SKIP() << "a file of another user is made by the superuser";
    write("song.mml", "c,d\n");
    std::string user = asOrdinaryUser();
    if (user.empty()) GTEST_SKIP() << "setpriv is missing";
    const std::string refused =
        ": belongs to user 0 and group 0, which its replacement cannot keep, so it is left as it is "
        "(--force replaces it anyway)\n";
    const std::string taken = ": replaced; it now belongs to you, no longer to user 0 and group 0\n";
    struct Case {
        std::vector<std::string> args;
        const char* file;
        std::string err;
        int status;
        std::string after;
        uid_t owner;
        const char* trap;
    };
    const Case cases[] = {
        {{"-i", "theirs.mml"},
         "theirs.mml",
         "mmlconv-file: theirs.mml" + refused,
         2,
         "c,d\n",
         0,
         "writable for the user, but not the user's"},
        {{"--force", "-i", "theirs.mml"},
         "theirs.mml",
         "mmlconv-file: theirs.mml" + taken,
         0,
         "c,L4O4V100d\n",
         kOrdinaryUser,
         "forced, and said"},
        {{"-o", "theirs.mml", "song.mml"},
         "theirs.mml",
         "mmlconv-file: theirs.mml" + refused,
         2,
         "c,d\n",
         0,
         "an output file that is not the user's"},
        {{"--force", "-o", "theirs.mml", "song.mml"},
         "theirs.mml",
         "mmlconv-file: theirs.mml" + taken,
         0,
         "c,L4O4V100d\n",
         kOrdinaryUser,
         "an output file that is not the user's, forced"},
    };
    for (const Case& c : cases) {
        write(c.file, "c,d\n");
        ::chown(path(c.file).c_str(), 0, 0);
        ::chmod(path(c.file).c_str(), 0666);
        Outcome result = run(c.args, "", user);
        EXPECT_EQ(result.err, c.err) << c.trap;
        EXPECT_EQ(result.status, c.status) << c.trap;
        EXPECT_EQ(read(c.file), c.after) << c.trap;
        EXPECT_EQ(statusOf(path(c.file)).st_uid, c.owner) << c.trap;
        EXPECT_EQ(statusOf(path(c.file)).st_mode & 07777, 0666u) << c.trap;
        EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "theirs.mml"})) << c.trap;
    }
}

// ---------------------------------------------------------------------------
// A file name with a line end or a byte that is not UTF-8, in a message.

TEST_F(FileProgram, ShowsEveryFileNameOnOneLine) {
    if (underWine()) GTEST_SKIP() << "no Windows name holds a line end, and Wine takes no name that is not UTF-8";
    const std::string name = "new\nline\xff.mml";
    Outcome missing = run({name});
    EXPECT_EQ(missing.err, "mmlconv-file: new\\nline\\xff.mml: cannot open: No such file or directory\n");
    EXPECT_EQ(missing.status, 2);

    write(name, "c,d\n");
    quiet_ = false;
    Outcome checked = run({"--check", "--limit", "5", name});
    EXPECT_EQ(checked.out, "new\\nline\\xff.mml\n") << "--check lists it on one line too";
    EXPECT_EQ(checked.err,
              "new\\nline\\xff.mml:1:3: warning: track 2 is 9 characters after conversion, longer than its limit of 5\n"
              "new\\nline\\xff.mml: 1 warning\n")
        << "and its warnings";
    EXPECT_EQ(checked.status, 1);
}

}  // namespace
