// Runs the built mmlconv-file on files in a scratch directory and compares
// the exact bytes it writes, the files it leaves, and its exit status.
#include "file_program.hpp"
#include "sanitizers.hpp"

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
    {"n48&c o5n60&\n c\n", "O4C&O4c o5O5C&O5\n c\n", "a tie after a note number stays with its note"},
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
}

TEST_F(FileProgram, RefusesToAppendToItsInput) {
    if (underWine()) GTEST_SKIP() << "Wine knows no volume of a file given as a redirection, so not which file it is";
    write("song.mml", kRoad + "\n");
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
    EXPECT_EQ(result.err, "mmlconv-file: " + full + ": cannot write: " + reason("No space left on device") + "\n");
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
    // Windows keeps a file's attributes, not these bits (ReplacesAReadOnlyFileOnlyWhenForced).
    if (!underWine()) {
        EXPECT_EQ(statusOf(path("changed.mml")).st_mode & 07777, 0750u);
    }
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
    // program ignores it, so that the write fails with EFBIG instead. (Wine
    // does not ignore it, and Windows has no such signal: under Wine only
    // the write that fails is tried.)
    std::string song;
    while (song.size() < 1024 * 1024) song += "c,d\r\n";
    std::vector<const char*> setups = {"ulimit -f 200 && trap '' XFSZ"};
    if (!underWine()) setups.push_back("ulimit -f 200");
    for (const char* setup : setups) {
        write("big.mml", song);
        write("small.mml", "c,d\n");
        Outcome result = run({"-i", "big.mml", "small.mml"}, "", setup);
        EXPECT_EQ(result.err, "mmlconv-file: big.mml: cannot write: " + reason("File too large") + "\n") << setup;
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

// Each track against its limit: one for every track, or a list for the tracks
// in order, the last for the rest; a track is as long as what a player
// receives, its layout left out, and runs on across lines to its comma.
TEST_F(FileProgram, WarnsOfTracksOverTheirLimits) {
    quiet_ = false;
    // Tracks of the result: "c4d4e4f4" (8), "L4O4V100c2" and "d2" on the
    // next line (12), "L4O4V100" and "c1" two lines further (10); all end
    // at a whole note.
    write("song.mml", "c4d4e4f4,c2\r\nd2,\n\nc1\n");
    Outcome result = run({"--limit", "10", "song.mml"});
    EXPECT_EQ(result.out, "c4d4e4f4,L4O4V100c2\r\nd2,L4O4V100\n\nc1\n") << "the result is still written";
    EXPECT_EQ(result.err,
              "song.mml:1:10: warning: track 2 is 12 characters after conversion, longer than its limit of 10\n"
              "song.mml: 1 warning\n")
        << "a track of exactly its limit (the third) is within it";
    EXPECT_EQ(result.status, 1);

    Outcome listed = run({"--limit=7,12", "song.mml"});
    EXPECT_EQ(listed.err,
              "song.mml:1:1: warning: track 1 is 8 characters after conversion, longer than its limit of 7\n"
              "song.mml: 1 warning\n")
        << "the second limit is the third track's too";
    EXPECT_EQ(listed.status, 1);

    Outcome within = run({"--limit", "12", "song.mml"});
    EXPECT_EQ(within.err, "");
    EXPECT_EQ(within.status, 0);

    Outcome fromInput = run({"--limit", "0", "--check"}, "cd\n");
    EXPECT_EQ(fromInput.err,
              "standard input:1:1: warning: track 1 is 2 characters after conversion, longer than its limit of 0\n"
              "standard input: 1 warning\n");
    EXPECT_EQ(fromInput.out, "") << "--check lists no file that would not change";
    EXPECT_EQ(fromInput.status, 1);
}

// A track over its limit is told by the exit status even where its warning
// comes after the first 10,000, which are all that are shown: here the two
// warnings of each of 10,001 dotted rests of length 3 come first.
TEST_F(FileProgram, TellsOfATrackOverItsLimitPastTheWarningsShown) {
    quiet_ = false;
    std::string song(50, 'c');
    for (int i = 0; i < 10001; ++i) song += "r3.";
    write("song.mml", song + ",c\n");
    Outcome shown = run({"--limit=10", "song.mml"});
    EXPECT_EQ(shown.status, 1);
    // And the tracks end apart.
    EXPECT_NE(shown.err.find("song.mml: 20004 warnings, the first 10000 shown\n"), std::string::npos);
    EXPECT_EQ(run({"-q", "--limit=10", "song.mml"}).status, 1) << "nor with none shown";
    EXPECT_EQ(run({"--limit=100000", "song.mml"}).status, 0) << "within its limit";
}

// --shorten: the result as the shortest text that plays the same notes,
// each track setting what its first note needs; its line ends kept; the
// limits weigh the shortened tracks, and the warning gives both lengths.
TEST_F(FileProgram, ShortensTheResult) {
    quiet_ = false;
    write("song.mml", "c4d4e4f4,c2\r\nd2,\n\nc1\n");
    Outcome result = run({"--shorten", "song.mml"});
    EXPECT_EQ(result.out, "cdef,O4V100l2c\r\nd,\n\nO4V100c1\n");
    EXPECT_EQ(result.status, 0);

    Outcome over = run({"--shorten", "--limit", "9", "song.mml"});
    EXPECT_EQ(over.err,
              "song.mml:1:10: warning: track 2 is 12 characters after conversion and 10 shortened, longer than its "
              "limit of 9\n"
              "song.mml: 1 warning\n");
    EXPECT_EQ(over.status, 1);
    Outcome fits = run({"--shorten", "--limit", "10", "song.mml"});
    EXPECT_EQ(fits.err, "") << "over its limit converted (12), within it shortened";
    EXPECT_EQ(fits.status, 0);

    EXPECT_EQ(run({"--shorten"}, "n55 n57 n59\n").out, "G A B\n");
    EXPECT_EQ(run({"--shorten"}, "c,L4O4V100l8o5V120c").out, "c,o5V120c8");
    EXPECT_EQ(run({"--shorten", "--each-line"}, "o5c\no5c\n").out, "b+\nb+\n") << "each line a song of its own";

    write("rewritten.mml", "V12 o5 l8 c4.&d\n");
    EXPECT_EQ(run({"--shorten", "-i", "rewritten.mml"}).status, 0);
    EXPECT_EQ(read("rewritten.mml"), ">c.d8\n");

    Outcome steps = run({"--shorten", "--steps"}, "o5 c4&c8\n");
    EXPECT_EQ(steps.out.substr(steps.out.rfind("  ")), "  shortened: b+.\n") << steps.out;

    Outcome words = run({"--shorten", "--each-word"}, "c\n");
    EXPECT_EQ(words.status, 2);
    EXPECT_NE(words.err.find("--shorten shortens songs"), std::string::npos) << words.err;
}

TEST_F(FileProgram, ChecksAndMeasuresTheWholeFile) {
    quiet_ = false;
    // The difference is in the first block read (64 KiB), the long track in
    // a later one: --check alone may stop at the first difference, but with
    // --limit the rest of the file still has tracks to measure.
    std::string song = "c,d\n";
    std::size_t lines = 1;
    for (; song.size() < 100 * 1024; ++lines) song += "cdefgab\n";
    song += std::string(200, 'c') + "\n";
    write("song.mml", song);
    Outcome result = run({"--check", "--each-line", "--limit", "100", "song.mml"});
    EXPECT_EQ(result.out, "song.mml\n");
    EXPECT_EQ(result.err, "song.mml:" + std::to_string(lines + 1) +
                              ":1: warning: track 1 is 200 characters after conversion, longer than its limit of 100\n"
                              "song.mml: 1 warning\n");
    EXPECT_EQ(result.status, 1);
}

// A FILE is one song: what it sets carries on past its layout, which stays
// as it stands; --each-line makes each line a song, --each-word each word,
// as the console converts it.
TEST_F(FileProgram, ConvertsAFileAsOneSong) {
    const struct {
        std::string song, converted, eachLine, eachWord;
        const char* trap;
    } cases[] = {
        {"o5 n60c\n", "o5 O5CO5c\n", "o5 O5CO5c\n", "o5 O5CO4c\n", "the octave across a blank"},
        {"l8 d.&e\n", "l8 d&d16&e\n", "l8 d&d16&e\n", "l8 d&d8&e\n", "the default length of a dotted tie"},
        {"l16 r.\n", "l16 rr32\n", "l16 rr32\n", "l16 rr8\n", "the default length of a dotted rest"},
        {"o5\r\nn60\n", "o5\r\nO5CO5\n", "o5\r\nO5CO4\n", "o5\r\nO5CO4\n", "across a CR LF, in a song only"},
        {"c,\nd\n", "c,L4O4V100\nd\n", "c,L4O4V100\nd\n", "c,L4O4V100\nd\n", "a comma at a line's end"},
        {"V1 2 n6 0\n", "V30 2 n6 0\n", "V30 2 n6 0\n", "V30 2 n6 0\n", "layout ends what it interrupts"},
    };
    for (const auto& c : cases) {
        write("song.mml", c.song);
        EXPECT_EQ(run({"song.mml"}).out, c.converted) << c.trap;
        EXPECT_EQ(run({"--each-line", "song.mml"}).out, c.eachLine) << c.trap;
        EXPECT_EQ(run({"--each-word", "song.mml"}).out, c.eachWord) << c.trap;
    }
}

// The findings, in the form compilers give warnings, and what --quiet and
// --strict do with them.
TEST_F(FileProgram, WarnsOfWhatTheGameCannotPlay) {
    quiet_ = false;
    write("song.mml", "t120 n5 c4\r\n\tV16 c4. &d\n");
    Outcome result = run({"song.mml"});
    EXPECT_EQ(result.out, "t120 n5 c4\r\n\tV306 c4. &d\n") << "findings change no byte of the result";
    EXPECT_EQ(result.err,
              "song.mml:1:6: warning: n5 is below the note numbers that are converted (10–88); it stays a "
              "note-number command\n"
              "song.mml:2:2: warning: the conversion writes a volume of 306, above the wide scale (0–127)\n"
              "song.mml:2:6: warning: \"c4. &\": a blank splits what would be one command, and each part is "
              "converted on its own\n"
              "song.mml: 3 warnings\n");
    EXPECT_EQ(result.status, 0) << "warnings alone leave the exit status 0";

    Outcome quiet = run({"-q", "song.mml"});
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.status, 0);
    Outcome strict = run({"--strict", "song.mml"});
    EXPECT_EQ(strict.err, result.err);
    EXPECT_EQ(strict.status, 1) << "--strict makes a warning exit status 1";
    Outcome strictQuiet = run({"--strict", "--quiet", "song.mml"});
    EXPECT_EQ(strictQuiet.err, "");
    EXPECT_EQ(strictQuiet.status, 1);

    write("one.mml", "c4. &d\n");  // one warning, and no more
    Outcome strictOne = run({"--strict", "--quiet", "one.mml"});
    EXPECT_EQ(strictOne.status, 1) << "a single warning is enough";

    write("clean.mml", "t120 l8 o4 cdefgab>c<r4.n60V12\n");
    Outcome clean = run({"--strict", "clean.mml"});
    EXPECT_EQ(clean.err, "");
    EXPECT_EQ(clean.status, 0);
}

// A finding's line is the file's, however the file is cut into songs: with
// --each-line each line is a song of its own, yet its findings are not
// numbered from that song's start (line 1), and so in a file of MML@ songs.
TEST_F(FileProgram, NumbersTheLinesOfTheFileWhateverItsSongs) {
    quiet_ = false;
    const std::string found =
        "song.mml:2:1: warning: \"o\" has no number after it\n"
        "song.mml:3:3: warning: n89 is above the note numbers that are converted (10–88); it stays a note-number "
        "command\n"
        "song.mml:3:7: warning: \"c4. &\": a blank splits what would be one command, and each part is converted on "
        "its own\n"
        "song.mml: 3 warnings\n";
    write("song.mml", "c\r\no\n  n89 c4. &d\n");
    for (const char* unit : {"--each-line", "--each-word"}) EXPECT_EQ(run({unit, "song.mml"}).err, found) << unit;
    EXPECT_EQ(run({"song.mml"}).err, found);
    write("songs.mml", "MML@c;\nMML@o;\r\n MML@n89;\n");
    EXPECT_EQ(run({"songs.mml"}).err,
              "songs.mml:2:5: warning: song 2: \"o\" has no number after it\n"
              "songs.mml:3:6: warning: song 3: n89 is above the note numbers that are converted (10–88); it stays a "
              "note-number command\n"
              "songs.mml: 2 warnings\n");
}

// Converting a converted song again writes the track defaults again: -i
// leaves a song that looks converted as it is, unless --force.
TEST_F(FileProgram, LeavesASongThatLooksConvertedAsItIs) {
    quiet_ = false;
    write("song.mml", "V8c,d\n");
    EXPECT_EQ(run({"-i", "song.mml"}).status, 0);
    const std::string converted = "V80c,L4O4V100d\n";
    EXPECT_EQ(read("song.mml"), converted);

    Outcome again = run({"-i", "song.mml"});
    EXPECT_EQ(read("song.mml"), converted) << "not converted twice";
    // One message: what a conversion that was not written would hold (a
    // volume of 800) is not warned of.
    EXPECT_EQ(again.err,
              "mmlconv-file: song.mml: looks converted already, so it is left as it is (--force converts it again)\n");
    EXPECT_EQ(again.status, 0);
    Outcome strict = run({"-i", "--strict", "song.mml"});
    EXPECT_EQ(strict.err, again.err);
    EXPECT_EQ(strict.status, 1) << "--strict says the file was left";
    EXPECT_EQ(read("song.mml"), converted);

    // --quiet says nothing of it, and leaves it all the same: the guard
    // reads the song whether or not its findings are shown.
    Outcome quietly = run({"-i", "-q", "song.mml"});
    EXPECT_EQ(read("song.mml"), converted) << "not converted twice under --quiet";
    EXPECT_EQ(quietly.err,
              "mmlconv-file: song.mml: looks converted already, so it is left as it is (--force converts it again)\n");
    EXPECT_EQ(quietly.status, 0);

    Outcome forced = run({"-i", "--force", "-q", "song.mml"});
    EXPECT_EQ(forced.err, "");
    EXPECT_EQ(read("song.mml"), "V800c,L4O4V100L4O4V100d\n") << "--force converts it again";

    // A comma at the very end has no defaults after it: not converted yet.
    write("comma.mml", "c,");
    Outcome comma = run({"-i", "comma.mml"});
    EXPECT_EQ(comma.err, "");
    EXPECT_EQ(read("comma.mml"), "c,L4O4V100");
    // One track is known by its volumes.
    write("one.mml", "V8 o5 c4.&d r8.\n");
    EXPECT_EQ(run({"-i", "one.mml"}).status, 0);
    EXPECT_EQ(read("one.mml"), "V80 o5 c4&c8&d r8r16\n");
    EXPECT_EQ(run({"-i", "one.mml"}).err,
              "mmlconv-file: one.mml: looks converted already, so it is left as it is "
              "(--force converts it again)\n");
    EXPECT_EQ(read("one.mml"), "V80 o5 c4&c8&d r8r16\n");
    // A shortened song states its tracks' settings in its own order, and is
    // known by its volumes: a second -i --shorten would make V80 into V800.
    write("short.mml", "V8 c d,V6 e\n");
    EXPECT_EQ(run({"-i", "--shorten", "short.mml"}).status, 0);
    const std::string shortened = read("short.mml");
    EXPECT_EQ(run({"-i", "--shorten", "short.mml"}).err,
              "mmlconv-file: short.mml: looks converted already, so it is left as it is "
              "(--force converts it again)\n");
    EXPECT_EQ(read("short.mml"), shortened);
}

// A set list: MML@…; songs one a line. Each converts on its own, exactly
// as --each-line converts its line, and the notes say which song they are in.
TEST_F(FileProgram, ConvertsEachMmlSongOnItsOwn) {
    quiet_ = false;
    const std::string songs = "MML@o3 l8 c4.&d,r8. V8e;\nMML@n42 v12 c,c;\nMML@o5 n42&c;\n";
    write("songs.mml", songs);
    Outcome converted = run({"songs.mml"});
    Outcome eachLine = run({"--each-line", "songs.mml"});
    EXPECT_EQ(converted.out, "MML@o3 l8 c4&c8&d,L4O4V100r8r16 V80e;\nMML@O3F+O4 V100 c,L4O4V100c;\nMML@o5 O3F+&O5c;\n");
    EXPECT_EQ(converted.out, eachLine.out);
    EXPECT_EQ(converted.status, 0);

    const std::string notes =
        "1\t1\t0\t3/8\t36\t100\n"
        "1\t1\t3/8\t1/8\t38\t100\n"
        "1\t2\t3/16\t1/4\t52\t80\n"
        "2\t1\t0\t1/4\t42\t100\n"
        "2\t1\t1/4\t1/4\t48\t100\n"
        "2\t2\t0\t1/4\t48\t100\n"
        "3\t1\t0\t1/4\t42\t100\n"
        "3\t1\t1/4\t1/4\t60\t100\n";
    EXPECT_EQ(run({"--notes", "songs.mml"}).out, notes);
    EXPECT_EQ(run({"--input-notes", "songs.mml"}).out, notes);

    // Outside every song nothing is rewritten; what a rule would rewrite
    // there, and a song without its ";", are said.
    write("set.mml", "Set list, n60\nMML@c4.&d;\nMML@V8c\n");
    Outcome set = run({"set.mml"});
    EXPECT_EQ(set.out, "Set list, n60\nMML@c4&c8&d;\nMML@V80c\n");
    EXPECT_EQ(set.err,
              "set.mml:1:9: warning: this stands outside every MML@…; song and holds what the conversion would "
              "rewrite in a song (a note number, a comma, a volume or a dotted rest or tie); it is left as it stands\n"
              "set.mml:3:1: warning: song 2: this MML@ song has no \";\" at its end: it ends at the end of the file\n"
              "set.mml: 2 warnings\n");
}

// The notes a song plays, and those its conversion plays, one a line.
TEST_F(FileProgram, ShowsTheNotes) {
    write("song.mml", "l8 c4.&c d+\n,o5 n60 r V8e2\n");
    const std::string notes =
        "1\t0\t1/2\t48\t100\n"
        "1\t1/2\t1/8\t51\t100\n"
        "2\t0\t1/4\t60\t100\n"
        "2\t1/2\t1/2\t64\t80\n";
    Outcome converted = run({"--notes", "song.mml"});
    EXPECT_EQ(converted.out, notes);
    EXPECT_EQ(converted.status, 0);
    Outcome written = run({"--input-notes", "song.mml"});
    EXPECT_EQ(written.out, notes) << "conversion keeps what the song plays";
    Outcome toFile = run({"--notes", "-o", "notes.txt", "song.mml"});
    EXPECT_EQ(read("notes.txt"), notes);
    // With its findings the conversion is read once, for them and for the
    // notes: the same notes, the last of each track among them, and the
    // same findings.
    quiet_ = false;
    Outcome checked = run({"--notes", "song.mml"});
    EXPECT_EQ(checked.out, notes);
    EXPECT_EQ(checked.err,
              "song.mml:1:1: warning: the tracks end at different times: track 1 at 1.25 s (2.5 beats), track 2 at "
              "2.00 s (4 beats)\nsong.mml: 1 warning\n");
    quiet_ = true;

    // A tie after a note number: one note, read from the song and from its
    // conversion alike.
    write("tied.mml", "n48&c o5n60& c\n");
    const std::string tied = "1\t0\t1/2\t48\t100\n1\t1/2\t1/2\t60\t100\n";
    EXPECT_EQ(run({"--notes", "tied.mml"}).out, tied);
    EXPECT_EQ(run({"--input-notes", "tied.mml"}).out, tied);
}

TEST_F(FileProgram, ShowsTheRoadOfEachLineThroughThePasses) {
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

    write("a.mml", kRoad + "\r\n\n");
    write("b.mml", "cde");
    Outcome files = run({"--steps", "a.mml", "b.mml"});
    EXPECT_EQ(files.out, road + "\n" + plain) << "a blank line between lines, across files too; layout lines not shown";
    Outcome toFile = run({"--steps", "-o", "steps.txt", "a.mml"});
    EXPECT_EQ(read("steps.txt"), road);

    // A line's steps are those of the song: the octave of the line before.
    write("song.mml", "o5\nn60\n");
    Outcome song = run({"--steps", "song.mml"});
    EXPECT_NE(song.out.find("n60\n  track defaults: n60\n  note numbers: O5CO5\n"), std::string::npos) << song.out;
    Outcome words = run({"--steps", "--each-word"}, "o5 n60\n");
    EXPECT_NE(words.out.find("n60\n  track defaults: n60\n  note numbers: O5CO4\n"), std::string::npos) << words.out;

    // A file of MML@ songs: each song through the passes on its own, and
    // each line that holds one said to be of it.
    write("songs.mml", "Title n60\nMML@o5c;\nMML@n60;MML@r8.\n;\n");
    auto steps = [](const std::string& songs, const std::string& line, const std::string& notes,
                    const std::string& rests) {
        return songs + line + "\n  track defaults: " + line + "\n  note numbers: " + notes +
               "\n  dotted rests: " + rests + "\n  dotted ties: " + rests + "\n  volumes: " + rests + "\n";
    };
    Outcome songs = run({"--steps", "songs.mml"});
    EXPECT_EQ(songs.out, steps("", "Title n60", "Title n60", "Title n60") + "\n" +
                             steps("song 1: ", "MML@o5c;", "MML@o5c;", "MML@o5c;") + "\n" +
                             steps("songs 2-3: ", "MML@n60;MML@r8.", "MML@O5CO4;MML@r8.", "MML@O5CO4;MML@r8r16") +
                             "\n" + steps("", ";", ";", ";"));
}

TEST_F(FileProgram, ConvertsTheOtherFilesWhenOneIsMissing) {
    write("a.mml", "c,d\n");
    write("b.mml", "n60\n");
    std::filesystem::create_directory(path("folder"));
    Outcome result = run({"a.mml", "missing.mml", "folder", "b.mml"});
    EXPECT_EQ(result.out, "c,L4O4V100d\nO5CO4\n");
    const std::string missing = "mmlconv-file: missing.mml: cannot open: " + reason("No such file or directory") + "\n";
    EXPECT_EQ(result.err, missing + "mmlconv-file: folder: cannot read: Is a directory\n");
    EXPECT_EQ(result.status, 2);

    Outcome inPlace = run({"-i", "missing.mml", "a.mml"});
    EXPECT_EQ(inPlace.err, missing);
    EXPECT_EQ(read("a.mml"), "c,L4O4V100d\n");
    EXPECT_EQ(inPlace.status, 2);
}

TEST_F(FileProgram, RejectsUsageErrors) {
    const std::string kLimitNeeds =
        "--limit needs a number of characters, or a list of them such as 1200,800,500, not ";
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
        {{"--limit", "ten", "song.mml"}, kLimitNeeds + "'ten'"},
        {{"--limit=-1", "song.mml"}, kLimitNeeds + "'-1'"},
        {{"--limit", "10x", "song.mml"}, kLimitNeeds + "'10x'"},
        {{"--limit="}, kLimitNeeds + "''"},
        {{"--limit", "99999999999999999999"}, kLimitNeeds + "'99999999999999999999'"},
        {{"--limit", "10,,5"}, kLimitNeeds + "'10,,5'"},
        {{"--each-line", "--each-word"}, "--each-line and --each-word do not go together"},
        {{"--notes", "--input-notes"}, "--notes and --input-notes do not go together"},
        {{"--notes", "--check", "song.mml"},
         "--notes and --input-notes show notes; they go with neither -i, --check nor --steps"},
        {{"--input-notes", "-i", "song.mml"},
         "--notes and --input-notes show notes; they go with neither -i, --check nor --steps"},
        {{"--limit"}, "--limit needs a value"},
        {{"--force", "song.mml"}, "--force is for the files -i, -o and --split replace; it needs one of them"},
        {{"--force", "--check", "song.mml"},
         "--force is for the files -i, -o and --split replace; it needs one of them"},
        {{"--split", "song.mml"}, "--split needs the limits to fit, as --limit 1200,800,500"},
        {{"--split", "--limit", "9", "-i", "song.mml"},
         "--split writes parts; it goes with neither -i, --check, --steps, --notes nor --input-notes"},
        {{"--split", "--limit", "9", "--each-line", "song.mml"},
         "--split splits a FILE as one song; it takes no --each-line or --each-word"},
        {{"--split", "--limit", "9", "-o", "parts"},
         "--split writes the parts of standard input to standard output; -o is for the parts of a FILE"},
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

// Names beyond ASCII, with blanks, in a folder of such a name: Windows holds
// them in UTF-16, so the program takes them from the command line and gives
// them to the system in UTF-16, and writes them in its messages in UTF-8.
TEST_F(FileProgram, HandlesNamesWithAccentsKanjiAndBlanks) {
    const std::string song = "曲 é.mml", out = "出力 é.mml", converted = "V306 c4\r\n";
    write(song, "V16 c4\r\n");
    quiet_ = false;
    Outcome shown = run({song});
    EXPECT_EQ(shown.out, converted) << "opened by its name";
    EXPECT_EQ(shown.err, song + ":1:1: warning: the conversion writes a volume of 306, above the wide scale (0–127)\n" +
                             song + ": 1 warning\n")
        << "a warning names it";
    quiet_ = true;

    for (int existing = 0; existing < 2; ++existing) {
        Outcome written = run({"-o", out, song});
        EXPECT_EQ(written.err, "");
        EXPECT_EQ(read(out), converted) << (existing ? "replaced by -o" : "made by -o");
    }
    write("同じ é.mml", "cde\n");
    Outcome checked = run({"--check", song, "同じ é.mml"});
    EXPECT_EQ(checked.out, song + "\n") << "--check names it; the other converts to itself";
    EXPECT_EQ(checked.status, 1);

    std::filesystem::create_directory(path("歌 é"));
    write("歌 é/" + song, "V16 c4\r\n");
    for (const std::string& name : {song, "歌 é/" + song}) {
        Outcome rewritten = run({"-i", name});
        EXPECT_EQ(rewritten.err, "") << name;
        EXPECT_EQ(rewritten.status, 0) << name;
        EXPECT_EQ(read(name), converted) << "-i replaced it: " << name;
    }
    EXPECT_EQ(listing(), (std::set<std::string>{song, out, "同じ é.mml", "歌 é"}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("歌 é")), {}), 1) << "no new file left";

    Outcome missing = run({"無い é.mml"});
    EXPECT_EQ(missing.err, "mmlconv-file: 無い é.mml: cannot open: " + reason("No such file or directory") + "\n");
}

// A Command Prompt hands *.mml to the program as it is: the program replaces
// it by the names it matches, as a POSIX shell does before the program starts.
TEST_F(FileProgram, ReplacesAPatternByTheNamesItMatchesOnWindows) {
    if (!underWine()) GTEST_SKIP() << "a POSIX shell replaces patterns before the program starts";
    write("a é.mml", "c,d\n");
    write("b.mml", "cde\n");  // converts to itself
    write("c.txt", "c,d\n");
    Outcome checked = run({"--check", "*.mml"});
    EXPECT_EQ(checked.out, "a é.mml\n");
    EXPECT_EQ(checked.status, 1);
    Outcome none = run({"--check", "*.song"});
    EXPECT_TRUE(none.err.starts_with("mmlconv-file: *.song: cannot open: "))
        << "kept where nothing matches: " << none.err;
    EXPECT_EQ(none.status, 2);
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
        EXPECT_NE(help.out.find("--steps, --notes and --input-notes go\nwith -o"), std::string::npos)
            << "the combinations are explained";
        EXPECT_EQ(help.err, "");
        EXPECT_EQ(help.status, 0);
    }
    Outcome version = run({"--version"});
    EXPECT_EQ(version.out, "mmlconv-file " MMLCONV_VERSION "\n");
    EXPECT_EQ(version.status, 0);
}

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
    // Under Wine the bytes are checked all the same, the memory is not:
    // Wine itself needs far more address space.
    const std::string limit = underWine() ? "" : "ulimit -v 16384";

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

// Millions of lines, each a note, in an address space of 16 MiB: the
// findings of the first line and of the last stand at their own lines, and
// a program that kept where every line starts would run out of memory.
TEST_F(FileProgram, PlacesFindingsExactlyInAFileOfMillionsOfLines) {
    quiet_ = false;
    constexpr std::size_t kLines = 12 * 1024 * 1024;
    const std::string limit = underWine() ? "" : "ulimit -v 16384";
    for (const std::string start : {"", "MML@"}) {
        std::string song = start + "c n89\n";
        song.reserve(2 * kLines + 16);
        for (std::size_t i = 2; i < kLines; ++i) song += "c\n";
        song += "V8 n5";
        write("lines.mml", song);
        song = {};
        const std::string last = "lines.mml:" + std::to_string(kLines) + ":";
        const std::string missing =
            start.empty()
                ? ""
                : "lines.mml:1:1: warning: this MML@ song has no \";\" at its end: it ends at the end of the file\n";
        Outcome warned = run({"-o", "out.mml", "lines.mml"}, "", limit);
        EXPECT_EQ(warned.err, missing + "lines.mml:1:" + (start.empty() ? "3" : "7") +
                                  ": warning: n89 is above the note numbers that are converted (10–88); it stays a "
                                  "note-number command\n" +
                                  last +
                                  "4: warning: n5 is below the note numbers that are converted (10–88); it "
                                  "stays a note-number command\nlines.mml: " +
                                  (start.empty() ? "2" : "3") + " warnings\n")
            << start;
        EXPECT_EQ(warned.status, 0);
        Outcome inPlace = run({"-q", "-i", "lines.mml"}, "", limit);
        EXPECT_EQ(inPlace.err, "");
        EXPECT_EQ(inPlace.status, 0);
    }
}
#endif

}  // namespace
