// Runs the built mmlconv-file on files in a scratch directory and compares
// the exact bytes it writes, the files it leaves, and its exit status.
#include "file_program.hpp"

namespace {

using namespace file_program;

// Songs whose layout must come through byte for byte, with their conversion.
struct Layout {
    std::string song;
    std::string converted;
    const char* trap;
};

const Layout kLayouts[] = {
    {kRoad + "\n", kRoadConverted + "\n", "every pass in its place"},
    {"c,d\r\ne,f\r\n", "c,L4O4V100d\r\ne,L4O4V100f\r\n", "CR LF line ends stay CR LF"},
    {"\tc,d \t e\n\n\n  c,d", "\tc,L4O4V100d \t e\n\n\n  c,L4O4V100d", "tabs, blanks, blank lines, no last line end"},
    {"c,d\vc,d\fc,d", "c,L4O4V100d\vc,L4O4V100d\fc,L4O4V100d", "vertical tab and form feed separate words"},
    {"a\0,\xff\x80 n60\0\n"s, "a\0,L4O4V100\xff\x80 O5CO4\0\n"s, "NUL and high bytes are data inside words"},
    {"", "", "an empty file"},
    {" \n\t\r\n", " \n\t\r\n", "only whitespace"},
};

TEST_F(FileProgram, KeepsTheLayoutByteForByte) {
    for (const Layout& layout : kLayouts) {
        write("song.mml", layout.song);
        for (const auto& args : {std::vector<std::string>{"song.mml"}, {}, {"-"}}) {
            Outcome result = run(args, layout.song);
            EXPECT_EQ(result.out, layout.converted) << layout.trap << (args.empty() ? " (standard input)" : "");
            EXPECT_EQ(result.err, "") << layout.trap;
            EXPECT_EQ(result.status, 0) << layout.trap;
        }
    }
}

TEST_F(FileProgram, ConvertsSeveralFilesOneAfterAnother) {
    write("a.mml", "c,d");  // no last line end: the next file's first word is a word of its own
    write("b.mml", "n60\n");
    Outcome result = run({"a.mml", "-", "b.mml"}, "e,f\n");
    EXPECT_EQ(result.out, "c,L4O4V100de,L4O4V100f\nO5CO4\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(FileProgram, WritesTheResultToAnOutputFile) {
    write("song.mml", kRoad + "\n");
    for (const auto& args : {std::vector<std::string>{"-o", "out.mml", "song.mml"},
                             {"--output=out.mml", "song.mml"},
                             {"song.mml", "-oout.mml"},
                             {"--output", "out.mml"}}) {
        write("out.mml", std::string(1000, 'x'));  // longer than the result: cut, not overwritten in part
        Outcome result = run(args, kRoad + "\n");
        EXPECT_EQ(read("out.mml"), kRoadConverted + "\n") << args[0];
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.status, 0);
    }
    // "-o -" is standard output, appended to here: what it held stays.
    write("log.txt", "earlier\n");
    Outcome toStandardOutput = run({"-o", "-", "song.mml"}, "", "exec >> '" + path("log.txt") + "'");
    EXPECT_EQ(read("log.txt"), "earlier\n" + kRoadConverted + "\n");
    EXPECT_EQ(toStandardOutput.status, 0);
}

TEST_F(FileProgram, RefusesToWriteOverItsInput) {
    write("song.mml", kRoad + "\n");
    Outcome result = run({"-o", "song.mml", "song.mml"});
    EXPECT_EQ(result.err, "mmlconv-file: song.mml: is the output too; -i rewrites a file in place\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read("song.mml"), kRoad + "\n");

    // Appending to its own input would never reach the end of it.
    Outcome appended = run({"song.mml"}, "", "exec >> '" + path("song.mml") + "'");
    EXPECT_EQ(appended.err, "mmlconv-file: song.mml: is the output too; -i rewrites a file in place\n");
    EXPECT_EQ(appended.status, 2);
    EXPECT_EQ(read("song.mml"), kRoad + "\n");
}

TEST_F(FileProgram, ReportsAFullOutput) {
    write("song.mml", kRoad + "\n");
    std::string full = device("full");
    Outcome result = run({"-o", full, "song.mml"});
    EXPECT_EQ(result.err, "mmlconv-file: " + full + ": cannot write: No space left on device\n");
    EXPECT_EQ(result.status, 2);
}

TEST_F(FileProgram, RewritesChangedFilesInPlaceAndLeavesTheOthersAlone) {
    write("changed.mml", "c,d\r\n\tn60");
    write("unchanged.mml", "cde V0 n5 r3. V100\n");  // rewrite bytes, but nothing to rewrite
    ::chmod(path("changed.mml").c_str(), 0750);
    ::chmod(path("unchanged.mml").c_str(), 0604);
    // An old time, so that a rewrite could not keep it by chance.
    timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, path("unchanged.mml").c_str(), old, 0);
    struct stat before = statusOf(path("unchanged.mml"));

    Outcome result = run({"-i", "changed.mml", "unchanged.mml"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("changed.mml"), "c,L4O4V100d\r\n\tO5CO4");
    EXPECT_EQ(statusOf(path("changed.mml")).st_mode & 07777, 0750u);
    struct stat after = statusOf(path("unchanged.mml"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(read("unchanged.mml"), "cde V0 n5 r3. V100\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"changed.mml", "unchanged.mml"})) << "no new file left behind";
}

TEST_F(FileProgram, RewritesThroughASymbolicLinkOnce) {
    write("song.mml", "c,d\n");
    std::filesystem::create_symlink("song.mml", path("link.mml"));
    // Named twice, the file is converted once: a second conversion would
    // write the track defaults again.
    Outcome result = run({"--in-place", "link.mml", "song.mml"});
    EXPECT_EQ(read("song.mml"), "c,L4O4V100d\n");
    EXPECT_TRUE(S_ISLNK(statusOf(path("link.mml")).st_mode)) << "the link stays a link";
    EXPECT_EQ(result.err, "mmlconv-file: song.mml: is named more than once and converted only once\n");
    EXPECT_EQ(result.status, 2);
}

TEST_F(FileProgram, LeavesTheOriginalWhenARewriteFailsHalfway) {
    // A song of 1 MiB that grows when converted, under a file size limit far
    // below it (100 to 200 KiB: the shell's unit is 512 or 1024 bytes). The
    // write that crosses the limit raises SIGXFSZ, whose default action ends
    // the program at once, before any message, leaving its new file; the
    // program ignores it, so that the write fails with EFBIG instead.
    std::string song;
    while (song.size() < 1024 * 1024) song += "c,d\r\n";
    for (const char* setup : {"ulimit -f 200", "ulimit -f 200 && trap '' XFSZ"}) {
        write("big.mml", song);
        write("small.mml", "c,d\n");
        Outcome result = run({"-i", "big.mml", "small.mml"}, "", setup);
        EXPECT_EQ(result.err, "mmlconv-file: big.mml: cannot write: File too large\n") << setup;
        EXPECT_EQ(result.status, 2) << setup;
        EXPECT_TRUE(read("big.mml") == song) << "the original is intact: " << setup;
        EXPECT_EQ(read("small.mml"), "c,L4O4V100d\n") << "the other FILEs are still handled: " << setup;
        EXPECT_EQ(listing(), (std::set<std::string>{"big.mml", "small.mml"})) << "no new file left: " << setup;
    }
}

TEST_F(FileProgram, RewritesOnlyPlainFiles) {
    std::string null = device("null");
    Outcome result = run({"-i", null});
    EXPECT_EQ(result.err, "mmlconv-file: " + null + ": not a plain file, so it cannot be rewritten in place\n");
    EXPECT_EQ(result.status, 2);
}

TEST_F(FileProgram, ChecksWhichFilesWouldChange) {
    write("same.mml", "cde V0 n5 r3. V100 L4O4V100\n");
    write("comma.mml", "cde\nc,");  // differs only in what the last comma adds at the very end
    write("road.mml", kRoad);
    Outcome result = run({"--check", "same.mml", "comma.mml", "road.mml"});
    EXPECT_EQ(result.out, "comma.mml\nroad.mml\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("road.mml"), kRoad) << "--check writes no file";
    EXPECT_EQ(listing(), (std::set<std::string>{"same.mml", "comma.mml", "road.mml"}));

    Outcome unchanged = run({"--check", "same.mml"});
    EXPECT_EQ(unchanged.out, "");
    EXPECT_EQ(unchanged.status, 0);

    Outcome fromInput = run({"--check"}, "c,d\n");
    EXPECT_EQ(fromInput.out, "standard input\n");
    EXPECT_EQ(fromInput.status, 1);
}

TEST_F(FileProgram, ChecksFilesLargerThanABlock) {
    // Several blocks of words that convert to themselves, then one that does
    // not: the comparison must follow the input across reads.
    std::string same;
    while (same.size() < 3 * 256 * 1024) same += "cdeV0n5 ";
    write("same.mml", same);
    write("late.mml", same + "c,d");
    Outcome result = run({"--check", "same.mml", "late.mml"});
    EXPECT_EQ(result.out, "late.mml\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(FileProgram, ReportsTracksOverTheLimit) {
    // Tracks of the result: after the comma a track starts with L4O4V100.
    write("song.mml", "cdefgab,c\r\nc,defgh\n\nabcdefgabc xyz,abcdefghij,abcdefghijk\n");
    Outcome result = run({"--limit", "10", "song.mml"});
    EXPECT_EQ(result.out,
              "cdefgab,L4O4V100c\r\nc,L4O4V100defgh\n\nabcdefgabc xyz,L4O4V100abcdefghij,L4O4V100abcdefghijk\n")
        << "the result is still written";
    EXPECT_EQ(result.err,
              "song.mml:2: track 2 is 13 bytes, longer than 10\n"
              "song.mml:4: track 2 is 18 bytes, longer than 10\n"
              "song.mml:4: track 3 is 19 bytes, longer than 10\n");
    EXPECT_EQ(result.status, 1);

    Outcome within = run({"--limit=19", "song.mml"});
    EXPECT_EQ(within.err, "") << "a track of exactly the limit is within it";
    EXPECT_EQ(within.status, 0);

    Outcome fromInput = run({"--limit", "0", "--check"}, "cd\n");
    EXPECT_EQ(fromInput.err, "standard input:1: track 1 is 2 bytes, longer than 0\n");
    EXPECT_EQ(fromInput.out, "") << "--check lists no file that would not change";
    EXPECT_EQ(fromInput.status, 1);
}

TEST_F(FileProgram, ChecksAndMeasuresTheWholeFile) {
    // The difference is in the first block read (64 KiB), the long track in
    // a later one: --check alone may stop at the first difference, but with
    // --limit the rest of the file still has tracks to measure.
    std::string song = "c,d\n";
    std::size_t lines = 1;
    for (; song.size() < 100 * 1024; ++lines) song += "cdefgab\n";
    song += std::string(200, 'c') + "\n";
    write("song.mml", song);
    Outcome result = run({"--check", "--limit", "100", "song.mml"});
    EXPECT_EQ(result.out, "song.mml\n");
    EXPECT_EQ(result.err, "song.mml:" + std::to_string(lines + 1) + ": track 1 is 200 bytes, longer than 100\n");
    EXPECT_EQ(result.status, 1);
}

TEST_F(FileProgram, ShowsTheRoadOfEachWordThroughThePasses) {
    const std::string road = kRoad +
                             "\n"
                             "  track defaults: V8cn49r8.,L4O4V100l8d.&eV3\n"
                             "  note numbers: V8cO4C+O4r8.,L4O4V100l8d.&eV3\n"
                             "  dotted rests: V8cO4C+O4r8r16,L4O4V100l8d.&eV3\n"
                             "  dotted ties: V8cO4C+O4r8r16,L4O4V100l8d&d16&eV3\n"
                             "  volumes: V80cO4C+O4r8r16,L4O4V100l8d&d16&eV30\n";
    const std::string plain =
        "cde\n  track defaults: cde\n  note numbers: cde\n  dotted rests: cde\n  dotted ties: cde\n  volumes: cde\n";
    Outcome one = run({"--steps"}, kRoad + "\n");
    EXPECT_EQ(one.out, road);
    EXPECT_EQ(one.status, 0);

    write("a.mml", "\t" + kRoad + "\r\n\n");
    write("b.mml", "cde");
    Outcome files = run({"--steps", "a.mml", "b.mml"});
    EXPECT_EQ(files.out, road + "\n" + plain) << "a blank line between words, across files too";
    Outcome toFile = run({"--steps", "-o", "steps.txt", "a.mml"});
    EXPECT_EQ(read("steps.txt"), road);
}

TEST_F(FileProgram, ConvertsTheOtherFilesWhenOneIsMissing) {
    write("a.mml", "c,d\n");
    write("b.mml", "n60\n");
    std::filesystem::create_directory(path("folder"));
    Outcome result = run({"a.mml", "missing.mml", "folder", "b.mml"});
    EXPECT_EQ(result.out, "c,L4O4V100d\nO5CO4\n");
    EXPECT_EQ(result.err,
              "mmlconv-file: missing.mml: cannot open: No such file or directory\n"
              "mmlconv-file: folder: cannot read: Is a directory\n");
    EXPECT_EQ(result.status, 2);

    Outcome inPlace = run({"-i", "missing.mml", "a.mml"});
    EXPECT_EQ(inPlace.err, "mmlconv-file: missing.mml: cannot open: No such file or directory\n");
    EXPECT_EQ(read("a.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(inPlace.status, 2);
}

TEST_F(FileProgram, RejectsUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"-x", "song.mml"}, "unknown option '-x'"},
        {{"--in-placed", "song.mml"}, "unknown option '--in-placed'"},
        {{"-o", "out.mml", "song.mml", "song.mml"}, "-o takes one FILE at most"},
        {{"-o"}, "-o needs a value"},
        {{"-o", "a", "-o", "b", "song.mml"}, "-o is given more than once"},
        {{"-i"}, "-i needs a FILE to rewrite"},
        {{"-i", "song.mml", "-"}, "-i cannot rewrite standard input"},
        {{"-i", "-o", "out.mml", "song.mml"}, "-i rewrites each FILE; it takes no -o"},
        {{"--check", "-o", "out.mml", "song.mml"}, "--check writes no file; it takes no -o"},
        {{"-i", "--check", "song.mml"}, "-i and --check do not go together"},
        {{"--steps", "-i", "song.mml"}, "--steps shows the passes; it goes with neither -i, --check nor --limit"},
        {{"--steps", "--limit", "3"}, "--steps shows the passes; it goes with neither -i, --check nor --limit"},
        {{"--limit", "ten", "song.mml"}, "--limit needs a number of bytes, not 'ten'"},
        {{"--limit=-1", "song.mml"}, "--limit needs a number of bytes, not '-1'"},
        {{"--limit", "10x", "song.mml"}, "--limit needs a number of bytes, not '10x'"},
        {{"--limit="}, "--limit needs a number of bytes, not ''"},
        {{"--limit", "99999999999999999999"}, "--limit needs a number of bytes, not '99999999999999999999'"},
        {{"--limit"}, "--limit needs a value"},
        {{"--force", "song.mml"}, "--force is for the files -i and -o replace; it needs one of them"},
        {{"--force", "--check", "song.mml"}, "--force is for the files -i and -o replace; it needs one of them"},
    };
    write("song.mml", "c,d\n");
    for (const Case& c : cases) {
        Outcome result = run(c.args);
        EXPECT_EQ(result.err, "mmlconv-file: " + c.message + "\nTry 'mmlconv-file --help' for more information.\n")
            << c.args[0];
        EXPECT_EQ(result.out, "") << c.args[0];
        EXPECT_EQ(result.status, 2) << c.args[0];
    }
    EXPECT_EQ(read("song.mml"), "c,d\n");
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mml"}));
}

TEST_F(FileProgram, EndsOptionsAtDoubleDash) {
    write("-i", "c,d\n");
    Outcome result = run({"--", "-i"});
    EXPECT_EQ(result.out, "c,L4O4V100d\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(FileProgram, ShowsHelpAndVersion) {
    for (const char* option : {"-h", "--help"}) {
        Outcome help = run({"song.mml", option});
        EXPECT_TRUE(help.out.starts_with("Usage: mmlconv-file [OPTION]... [FILE]...\n")) << help.out;
        EXPECT_NE(help.out.find("--steps goes with -o only"), std::string::npos) << "the combinations are explained";
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.status, 0);
    }
    Outcome version = run({"--version"});
    EXPECT_EQ(version.out, "mmlconv-file " MMLCONV_VERSION "\n");
    EXPECT_EQ(version.status, 0);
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
TEST_F(FileProgram, ConvertsAFileLargerThanItsAddressSpace) {
    // 32 MiB of song in an address space of 16 MiB: a program that held the
    // file, or its result, would run out of memory.
    const std::string line = kRoad + " c,d\n";
    const std::string convertedLine = kRoadConverted + " c,L4O4V100d\n";
    const std::size_t lines = 32 * 1024 * 1024 / line.size();
    std::string song, converted;
    song.reserve(lines * line.size());
    converted.reserve(lines * convertedLine.size());
    for (std::size_t i = 0; i < lines; ++i) song += line, converted += convertedLine;
    write("big.mml", song);
    song = {};
    const std::string limit = "ulimit -v 16384";

    Outcome toFile = run({"-o", "out.mml", "big.mml"}, "", limit);
    EXPECT_EQ(toFile.err, "");
    EXPECT_EQ(toFile.status, 0);
    EXPECT_TRUE(read("out.mml") == converted);
    std::filesystem::remove(path("out.mml"));

    Outcome check = run({"--check", "--limit", "36", "big.mml"}, "", limit);
    EXPECT_EQ(check.out, "big.mml\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 1);

    Outcome inPlace = run({"-i", "big.mml"}, "", limit);
    EXPECT_EQ(inPlace.err, "");
    EXPECT_EQ(inPlace.status, 0);
    EXPECT_TRUE(read("big.mml") == converted);
}
#endif

}  // namespace
