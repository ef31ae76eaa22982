// What mmlconv-file removes and how it fails: a later run removes a file
// that an ended run left only on proof that this program made it; a result
// meant for a standard output that is closed, a new file that cannot be put
// on disk, and every signal that ends the program leave every file as it
// was, and are said.
#include <sys/xattr.h>

#include <sstream>

#include "file_program.hpp"
#include "sanitizers.hpp"

namespace {

using namespace file_program;

class Leftovers : public FileProgram {
protected:
    // The new file a SIGKILL leaves where there are no unnamed files, for
    // "song.mml", renamed to `name` if one is given: what an ended run of
    // this program leaves, mark and all.
    std::string leftover(const std::string& name = "") {
        write("song.mml", "c,d\n");
        Outcome killed =
            run({"-i", "song.mml"}, "", Shim{.at = "write-file", .signal = SIGKILL, .noUnnamedFiles = true}.setup());
        EXPECT_EQ(killed.signal, SIGKILL);
        std::vector<std::string> left = newFiles();
        if (left.size() != 1) {
            ADD_FAILURE() << "no leftover made";
            return "";
        }
        if (name.empty()) return left[0];
        std::filesystem::rename(path(left[0]), path(name));
        return name;
    }

    std::string removed(const std::string& name) const {
        return "mmlconv-file: " + path(name) +
               ": removed, the new file of a run that was ended before it could "
               "remove it\n";
    }
    std::string unproven(const std::string& name) const {
        return "mmlconv-file: " + path(name) +
               ": left as it is: named like a new file of mmlconv-file, but without the mark that would prove it "
               "one\n";
    }
};

// A name alone proves nothing: the user may call a file of their own so.
// The leftover an ended run leaves has the name and the mark, with the same
// random letters; a file the run was given is never removed.
TEST_F(Leftovers, RemovesOnlyWhatItProvesItMade) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    const std::string precious = "precious\n";
    {
        const std::string left = leftover();
        write(".song.mml.mmlconv-backup", precious);
        write(".a.mml.mmlconv-Backup", precious);
        write("a.mml", "e,f\n");
        Outcome later = run({"-i", "a.mml"});
        // The folder is listed in no order of ours.
        std::multiset<std::string> said;
        std::istringstream lines(later.err);
        for (std::string line; std::getline(lines, line);) said.insert(line + "\n");
        EXPECT_EQ(said, (std::multiset<std::string>{removed(left), unproven(".song.mml.mmlconv-backup"),
                                                    unproven(".a.mml.mmlconv-Backup")}));
        EXPECT_EQ(later.status, 0);
        EXPECT_EQ(read("a.mml"), "e,L4O4V100f\n");
        EXPECT_EQ(read(".song.mml.mmlconv-backup"), precious) << "a user's own file of that name";
        EXPECT_EQ(read(".a.mml.mmlconv-Backup"), precious);
        EXPECT_EQ(listing(),
                  (std::set<std::string>{"a.mml", "song.mml", ".song.mml.mmlconv-backup", ".a.mml.mmlconv-Backup"}));
        for (const char* name : {".song.mml.mmlconv-backup", ".a.mml.mmlconv-Backup", "a.mml"})
            std::filesystem::remove(path(name));
    }
    struct Case {
        std::function<std::string()> make;  // the leftover, as it is made
        const char* trap;
    };
    const Case unprovenCases[] = {
        {[&] {
             std::string left = leftover();
             EXPECT_EQ(::removexattr(path(left).c_str(), "user.mmlconv.new-file"), 0);
             return left;
         },
         "its mark gone (a file system without extended attributes)"},
        {[&] { return leftover(".song.mml.mmlconv-ZZZZZZ"); }, "a mark whose letters are not its name's"},
    };
    for (const Case& c : unprovenCases) {
        const std::string left = c.make();
        Outcome later = run({"-i", "song.mml"});
        EXPECT_EQ(later.err, unproven(left)) << c.trap;
        EXPECT_EQ(later.status, 0) << c.trap;
        EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", left})) << c.trap;
        std::filesystem::remove(path(left));
    }
    // A leftover given as the FILE, or as the -o target, is what the user
    // asked to be converted or written: it stays, with its new content.
    {
        const std::string left = leftover();
        write(left, "c,d\n");  // the user's song, after all
        Outcome given = run({"-i", left});
        EXPECT_EQ(given.err, "");
        EXPECT_EQ(given.status, 0);
        EXPECT_EQ(read(left), "c,L4O4V100d\n");
        std::filesystem::remove(path(left));
    }
    {
        const std::string left = leftover();
        Outcome target = run({"-o", left, "song.mml"});
        EXPECT_EQ(target.err, "");
        EXPECT_EQ(target.status, 0);
        EXPECT_EQ(read(left), "c,L4O4V100d\n");
        EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", left}));
        char value[16];
        EXPECT_LT(::getxattr(path(left).c_str(), "user.mmlconv.new-file", value, sizeof value), 0)
            << "the file put in place bears no mark";
    }
}

// ---------------------------------------------------------------------------
// A result meant for a standard output that is closed would be lost: the
// program says so and ends with 2, as when standard output fails.

TEST_F(FileProgram, SaysThatAClosedStandardOutputIsClosed) {
    write("song.mml", "c,d\n");
    write("empty.mml", "");
    write("same.mml", "cde\n");  // its conversion is itself
    std::string song;
    while (song.size() < 4 << 20) song += "c4.&d r8. V8 n60\n";
    write("long.mml", song);
    struct Case {
        std::vector<std::string> args;
        const char* setup;
        std::string err;
        const char* trap;
    };
    const std::string closed = "mmlconv-file: standard output: is closed\n";
    const Case cases[] = {
        {{"song.mml"}, "exec >&-", closed, "the result"},
        {{"empty.mml"}, "exec >&-", closed, "an empty result, which no write would find closed"},
        {{"--check", "same.mml"}, "exec >&-", closed, "--check with nothing to say, all the same"},
        {{"--check", "song.mml"}, "exec >&-", closed, "what --check has to say"},
        {{"--notes", "song.mml"}, "exec >&-", closed, "the notes"},
        {{"--help"}, "exec >&-", closed, "the help"},
        {{"song.mml"},
         "exec > /dev/full",
         "mmlconv-file: standard output: cannot write: " + reason("No space left on device") + "\n",
         "a standard output that fails"},
        {{"long.mml"},
         "exec > /dev/full",
         "mmlconv-file: standard output: cannot write: " + reason("No space left on device") + "\n",
         "a standard output that fails long before the song ends"},
        {{"--notes", "long.mml"},
         "exec > /dev/full",
         "mmlconv-file: standard output: cannot write: " + reason("No space left on device") + "\n",
         "the notes' lines, written beside the reading, failing long before the song ends"},
    };
    // With its warnings on, the findings are made beside the conversion,
    // and the output failing ends them too.
    for (bool quiet : {true, false}) {
        quiet_ = quiet;
        for (const Case& c : cases) {
            Outcome result = run(c.args, "", c.setup);
            EXPECT_EQ(result.err, c.err) << c.trap << (quiet ? "" : ", warnings on");
            EXPECT_EQ(result.status, 2) << c.trap << (quiet ? "" : ", warnings on");
        }
    }
    quiet_ = true;
    // Where the result goes elsewhere, standard output is not missed.
    Outcome inPlace = run({"-i", "song.mml"}, "", "exec >&-");
    EXPECT_EQ(inPlace.err, "");
    EXPECT_EQ(inPlace.status, 0);
    EXPECT_EQ(read("song.mml"), "c,L4O4V100d\n");
}

// ---------------------------------------------------------------------------
// Every signal that a program may catch and that ends it by default ends it
// still, with its new file removed first, wherever it comes: while the new
// file is written, and in the moment after an unnamed one is given a name.

TEST_F(FileProgram, RemovesItsNewFileWhateverSignalEndsIt) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    const int signals[] = {SIGPWR,  SIGSYS,    SIGTRAP, SIGSTKFLT, SIGRTMIN, SIGRTMIN + 1, SIGRTMAX,
                           SIGSEGV, SIGBUS,    SIGFPE,  SIGILL,    SIGABRT,  SIGUSR1,      SIGUSR2,
                           SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,   SIGPOLL,  SIGTERM};
    for (int signal : signals) {
        for (const auto& [at, unnamed] : {std::pair{"write-file", false}, {"created", false}, {"linked", true}}) {
            write("song.mml", "c,d\n");
            Shim shim{.at = at, .signal = signal, .noUnnamedFiles = !unnamed};
            Outcome result = run({"-i", "song.mml"}, "", "ulimit -c 0\n" + shim.setup());
            std::string trap = std::string(strsignal(signal)) + " at " + at;
            EXPECT_EQ(result.signal, signal) << "the signal still ends it: " << trap;
            EXPECT_EQ(read("song.mml"), "c,d\n") << trap;
            EXPECT_EQ(listing(), (std::set<std::string>{"song.mml"})) << trap;
        }
    }
}

// ---------------------------------------------------------------------------
// The new file on disk: a disk that loses the write fails the run and
// replaces nothing; the new file is the user's alone until it takes the
// file's own mode; the rename reaches the disk with its folder.

TEST_F(FileProgram, ReplacesNothingWhenTheNewFileCannotReachTheDisk) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    for (bool unnamed : {true, false}) {
        for (const auto& args : {std::vector<std::string>{"-i", "song.mml"}, {"-o", "out.mml", "song.mml"}}) {
            write("song.mml", "c,d\n");
            write("out.mml", "old\n");
            Outcome result = run(args, "", Shim{.noUnnamedFiles = !unnamed, .failSync = true}.setup());
            std::string trap = args[0] + (unnamed ? "" : ", named");
            std::string shown = args[0] == "-i" ? "song.mml" : "out.mml";
            EXPECT_EQ(result.err, "mmlconv-file: " + shown + ": cannot write: Input/output error\n") << trap;
            EXPECT_EQ(result.status, 2) << trap;
            EXPECT_EQ(read("song.mml"), "c,d\n") << trap;
            EXPECT_EQ(read("out.mml"), "old\n") << trap;
            EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "out.mml"})) << trap;
        }
    }
}

TEST_F(FileProgram, KeepsTheNewFileOfAPrivateSongPrivate) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    for (const auto& [at, unnamed] : {std::pair{"created", false}, {"write-file", false}, {"linked", true}}) {
        write("song.mml", "c,d\n");
        ::chmod(path("song.mml").c_str(), 0600);
        std::optional<mode_t> mode;
        Outcome result = runStopped({"-i", "song.mml"}, Shim{.at = at, .noUnnamedFiles = !unnamed}, [&] {
            std::vector<std::string> made = newFiles();
            if (made.size() == 1) mode = statusOf(path(made[0])).st_mode & 07777;
        });
        ASSERT_TRUE(mode) << "a named new file while stopped at " << at;
        EXPECT_EQ(*mode & 077, 0u) << "others may read the new file of a 0600 song, at " << at;
        EXPECT_EQ(result.status, 0) << at;
        EXPECT_EQ(statusOf(path("song.mml")).st_mode & 07777, 0600u) << at;
    }
}

TEST_F(FileProgram, PutsTheRenameOnDiskWithItsFolder) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    for (bool unnamed : {true, false}) {
        write("song.mml", "c,d\n");
        std::string log = streams_ + "/log";
        std::filesystem::remove(log);
        Outcome result = run({"-i", "song.mml"}, "", Shim{.noUnnamedFiles = !unnamed, .log = log}.setup());
        EXPECT_EQ(result.status, 0);
        const std::string folder = std::to_string(statusOf(dir_).st_ino);
        std::istringstream calls(readFile(log));
        bool renamed = false, folderSynced = false;
        for (std::string call, inode; calls >> call >> inode;) {
            if (call == "rename") renamed = true;
            if (renamed && call == "fsync" && inode == folder) folderSynced = true;
        }
        EXPECT_TRUE(renamed) << readFile(log);
        EXPECT_TRUE(folderSynced) << "no fsync of the folder after the rename: " << readFile(log);
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// What a file is besides its bytes, mode and owner: its extended
// attributes, its access control list among them. The file replaced keeps
// them, or is left as it is unless --force, which says what it lost; the
// permissions never grow.

// An access control list as Linux keeps it: the owner rw, user `nobody` rw,
// the group r, the mask rw, others nothing. The mode shows the mask: 0660.
std::string accessList() {
    std::string list = {2, 0, 0, 0};
    auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        list.append(reinterpret_cast<const char*>(&tag), 2);
        list.append(reinterpret_cast<const char*>(&permissions), 2);
        list.append(reinterpret_cast<const char*>(&id), 4);
    };
    entry(0x01, 6, ~0u);
    entry(0x02, 6, 65534);
    entry(0x04, 4, ~0u);
    entry(0x10, 6, ~0u);
    entry(0x20, 0, ~0u);
    return list;
}

std::optional<std::string> attribute(const std::string& path, const char* name) {
    std::string value(256, '\0');
    ssize_t size = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

TEST_F(FileProgram, KeepsExtendedAttributesAndTheAccessList) {
    if (underWine()) GTEST_SKIP() << "extended attributes as a POSIX system keeps them";
    const std::string list = accessList();
    auto prepare = [&](const std::string& name) {
        write(name, "c,d\n");
        ::chmod(path(name).c_str(), 0640);
        return ::setxattr(path(name).c_str(), "user.origin", "sketch", 6, 0) == 0 &&
               ::setxattr(path(name).c_str(), "system.posix_acl_access", list.data(), list.size(), 0) == 0;
    };
    if (!prepare("song.mml")) GTEST_SKIP() << "no extended attributes or access lists here";
    ASSERT_EQ(statusOf(path("song.mml")).st_mode & 07777, 0660u) << "the mode shows the list's mask";
    for (const auto& args : {std::vector<std::string>{"-i", "song.mml"}, {"-o", "out.mml", "in.mml"}}) {
        const std::string target = args[0] == "-i" ? "song.mml" : "out.mml";
        ASSERT_TRUE(prepare(target));
        write("in.mml", "c,d\n");
        Outcome result = run(args);
        EXPECT_EQ(result.err, "") << args[0];
        EXPECT_EQ(result.status, 0) << args[0];
        EXPECT_EQ(read(target), "c,L4O4V100d\n") << args[0];
        EXPECT_EQ(attribute(path(target), "user.origin"), "sketch") << args[0];
        EXPECT_EQ(attribute(path(target), "system.posix_acl_access"), list) << args[0];
        EXPECT_EQ(statusOf(path(target)).st_mode & 07777, 0660u) << args[0];
    }
    // A folder whose default list gives user nobody write: a new file made
    // there takes that list, which the file replaced did not have.
    ASSERT_EQ(::setxattr(dir_.c_str(), "system.posix_acl_default", list.data(), list.size(), 0), 0);
    write("plain.mml", "c,d\n");
    ::removexattr(path("plain.mml").c_str(), "system.posix_acl_access");
    ::chmod(path("plain.mml").c_str(), 0640);
    Outcome plain = run({"-i", "plain.mml"});
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(read("plain.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(attribute(path("plain.mml"), "system.posix_acl_access"), std::nullopt) << "no list it did not have";
    EXPECT_EQ(statusOf(path("plain.mml")).st_mode & 07777, 0640u);
    ::removexattr(dir_.c_str(), "system.posix_acl_default");
    std::filesystem::remove(path("plain.mml"));

    // Where the new file cannot take them (a file system that keeps no
    // access lists), the file is left as it is, or replaced with --force,
    // and then the group keeps only what the list gave it: read, not the
    // mask's write.
    const std::string refused =
        "mmlconv-file: song.mml: has extended attributes that its replacement cannot keep (system.posix_acl_access), "
        "so it is left as it is (--force replaces it anyway)\n";
    const std::string lost =
        "mmlconv-file: song.mml: replaced without its extended attributes system.posix_acl_access\n";
    for (bool force : {false, true}) {
        ASSERT_TRUE(prepare("song.mml"));
        std::vector<std::string> args = {"-i", "song.mml"};
        if (force) args.insert(args.begin(), "--force");
        Outcome result = run(args, "", Shim{.noAttribute = "system.posix_acl_access"}.setup());
        EXPECT_EQ(result.err, force ? lost : refused);
        EXPECT_EQ(result.status, force ? 0 : 2);
        EXPECT_EQ(read("song.mml"), force ? "c,L4O4V100d\n" : "c,d\n");
        EXPECT_EQ(statusOf(path("song.mml")).st_mode & 07777, force ? 0640u : 0660u) << "the group may not write";
        EXPECT_EQ(attribute(path("song.mml"), "user.origin"), "sketch") << "what could be kept is";
        EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "in.mml", "out.mml"}));
    }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// --steps shows a line of any length in the same few MiB: each text of a
// line longer than 1 MiB up to its first MiB, and a line that says so.

TEST_F(FileProgram, ShowsTheStepsOfALongLineInPart) {
    const std::size_t mib = 1 << 20;
    auto repeated = [](const std::string& piece, std::size_t size) {
        std::string text;
        text.reserve(size + piece.size());
        while (text.size() < size) text += piece;
        return text.substr(0, size);
    };
    auto block = [&](const std::string& line, const std::string& converted) {
        return line + "\n  track defaults: " + line + "\n  note numbers: " + converted +
               "\n  dotted rests: " + converted + "\n  dotted ties: " + converted + "\n  volumes: " + converted + "\n";
    };
    // 48 MiB of note numbers on one line, and short lines around it; lines
    // of exactly 1 MiB, with and without a CR, are shown whole.
    const std::string longLine = repeated("n60", 48 * mib);
    const std::string exact = repeated("c", mib);
    write("song.mml", "d\n" + longLine + "\n" + exact + "\r\n" + exact + "\ne\n");
    const std::string expected = block("d", "d") + "\n" + block(repeated("n60", mib), repeated("O5CO4", mib)) +
                                 "  (shown in part: each text of this line is shown up to its first MiB)\n\n" +
                                 block(exact, exact) + "\n" + block(exact, exact) + "\n" + block("e", "e");
#ifndef MMLCONV_UNDER_ADDRESS_SANITIZER
    const std::string limit = underWine() ? "" : "ulimit -v 32768";
#else
    const std::string limit;
#endif
    for (const std::string unit : {"", "--each-line", "--each-word"}) {
        std::vector<std::string> args = {"--steps", "song.mml"};
        if (!unit.empty()) args.insert(args.begin(), unit);
        Outcome result = run(args, "", limit);
        std::string want = expected;
        if (unit == "--each-word") {
            const std::string line = "each text of this line", word = "each text of this word";
            want.replace(want.find(line), line.size(), word);
        }
        EXPECT_TRUE(result.out == want) << unit << ": " << result.out.size() << " bytes, not " << want.size();
        EXPECT_EQ(result.err, "") << unit;
        EXPECT_EQ(result.status, 0) << unit;
    }
}

}  // namespace

namespace {

// A file of the user's own whose group is another of theirs keeps it: the
// owner alone matching is not enough.
TEST_F(FileProgram, KeepsTheGroupOfAFile) {
    if (underWine()) GTEST_SKIP() << "a file's group, as a POSIX system keeps it";
    if (::geteuid() != 0) GTEST_SKIP() << "a group the test's user is sure to belong to is the superuser's to give";
    write("song.mml", "c,d\n");
    ASSERT_EQ(::chown(path("song.mml").c_str(), 0, 65534), 0);
    Outcome result = run({"-i", "song.mml"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("song.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(statusOf(path("song.mml")).st_uid, 0u);
    EXPECT_EQ(statusOf(path("song.mml")).st_gid, 65534u) << "the group kept";
}

}  // namespace
