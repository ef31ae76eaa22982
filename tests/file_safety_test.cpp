// Runs the built mmlconv-file as other programs and a hurried user leave
// things: descriptors left non-blocking, files changed, replaced or linked
// while it works, signals, closed standard streams. Each test stops the
// program at a known point with the test library (file_shim.cpp) where
// timing matters, and checks that no change is lost and nothing is left
// behind.
#include <sys/socket.h>
#include <sys/un.h>

#include "descriptors.hpp"
#include "file_program.hpp"

namespace {

using namespace descriptors;
using namespace file_program;

// ---------------------------------------------------------------------------
// Standard streams left non-blocking by another program: a read says EAGAIN
// where a blocking one would wait, and so does a write to a full pipe.

TEST_F(FileProgram, WaitsForANonBlockingInputPipe) {
    Pipe in;
    setNonBlocking(in.read);
    pid_t pid = start({}, "", Shim{.at = "read-wait"}.setup(), Streams{in.read, -1});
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
         0,
         "standard input closed: the output file would be read as the input; it reads as empty"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path("out.mml"));
        Outcome result = run(c.args, "", c.closing);
        EXPECT_EQ(read("out.mml"), c.output) << c.trap;
        EXPECT_EQ(result.status, c.status) << c.trap;
        EXPECT_EQ(read("song.mml"), "c,defgabcdefg\n") << c.trap;
    }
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
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    makeSocket(path("socket"));
    std::filesystem::create_directory(path("folder"));
    write("a.mml", "c,d\n");
    write("b.mml", "n60\n");
    // As from "mmlconv-file -i *": the plain files are rewritten all the same.
    Outcome result = runWithin(10, {"-i", "a.mml", "folder", "pipe", "socket", "/dev/null", "b.mml"});
    EXPECT_EQ(result.err,
              "mmlconv-file: folder: not a plain file, so it cannot be rewritten in place\n"
              "mmlconv-file: pipe: not a plain file, so it cannot be rewritten in place\n"
              "mmlconv-file: socket: cannot open: No such device or address\n"
              "mmlconv-file: /dev/null: not a plain file, so it cannot be rewritten in place\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read("a.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(read("b.mml"), "O5CO4\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"a.mml", "b.mml", "folder", "pipe", "socket"}));
}

TEST_F(FileProgram, ReadsANamedPipeAsCatDoes) {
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

}  // namespace
