// mmlconv-file --split: the parts it writes, their names, what it refuses
// to overwrite, standard input, a stretch no cut helps, and a long song
// whose parts, each converted and played after the one before, play the
// song's notes.
#include <numeric>
#include <sstream>

#include "file_program.hpp"
#include "reference/measure_song.hpp"

namespace {

using namespace file_program;

const std::string kSong =
    "V12 o5 l8 c4.&d e g r4. n72 g a4 b > c4,\n"
    "V8 o4 c e g r8. g16\n"
    "   c2. e4,\n"
    "V6 o3 l2 c g f c\n";
const std::string kPart1 =
    "V12 o5 l8 c4.&d e g r4,\n"
    "V8 o4 c e g r8. g16,\n"
    "V6 o3 l2 c g\n";
const std::string kPart2 =
    "O5L8r8 n72 g a4 b > c4,\n"
    "V8\n"
    "   c2. e4,\n"
    "O3L2V6 f c\n";
const std::string kTable =
    "song.part1.mml, 0 beats in: track 1 19/30, track 2 24/30, track 3 17/30\n"
    "song.part2.mml, 4 beats in: track 1 18/30, track 2 16/30, track 3 17/30\n";

TEST_F(FileProgram, SplitsASongIntoPartsBesideIt) {
    write("song.mml", kSong);
    Outcome result = run({"--split", "--limit", "30", "song.mml"});
    EXPECT_EQ(result.out, kTable);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read("song.part1.mml"), kPart1);
    EXPECT_EQ(read("song.part2.mml"), kPart2);
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "song.part1.mml", "song.part2.mml"}));

    // Into another folder, the names the same; a name without an extension.
    std::filesystem::create_directory(path("parts"));
    write("tune", kSong);
    result = run({"--split", "--limit=30", "-o", "parts", "tune"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read("parts/tune.part1"), kPart1);
    EXPECT_EQ(read("parts/tune.part2"), kPart2);
}

TEST_F(FileProgram, SplitLeavesAPartsNameThatIsTakenUnlessForced) {
    write("song.mml", kSong);
    write("song.part2.mml", "mine");
    Outcome result = run({"--split", "--limit", "30", "song.mml"});
    EXPECT_EQ(result.err,
              "mmlconv-file: song.mml: part 2, song.part2.mml: is there already, so no part is "
              "written (--force replaces it)\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(listing(), (std::set<std::string>{"song.mml", "song.part2.mml"}));
    EXPECT_EQ(read("song.part2.mml"), "mine");

    result = run({"--split", "--force", "--limit", "30", "song.mml"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read("song.part1.mml"), kPart1);
    EXPECT_EQ(read("song.part2.mml"), kPart2);
}

TEST_F(FileProgram, SplitSaysWhichPartsAreInPlaceWhenARenameFails) {
    if (underWine()) GTEST_SKIP() << kNoShimUnderWine;
    write("song.mml", kSong);
    // Part 1 is in place; another program takes part 2's name meanwhile.
    Outcome result = runStopped({"--split", "--limit", "30", "song.mml"}, Shim{.at = "linked"},
                                [&] { write("song.part2.mml", "theirs"); });
    EXPECT_EQ(result.err,
              "mmlconv-file: song.mml: part 2, song.part2.mml: changed while it was converted; part 1 "
              "is in place, part 2 is not\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(read("song.part1.mml"), kPart1);
    EXPECT_EQ(read("song.part2.mml"), "theirs");
    EXPECT_EQ(newFiles(), std::vector<std::string>{});
}

TEST_F(FileProgram, SplitsAnMmlSongAndStandardInput) {
    // An MML@...; song gives MML@...; parts, with what stands around it.
    write("set.txt", "Title\r\nMML@t150l8cdefgab>c4<bagfedc4,l4 o3 ccgg\r\n aag2;\r\n");
    Outcome result = run({"--split", "--limit", "20", "set.txt"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read("set.part1.txt"), "Title\r\nMML@t150l8cdefgab>c4<bag,l4 o3 ccgg\r\n aa;\r\n");
    EXPECT_EQ(read("set.part2.txt"), "Title\r\nMML@T150L8fedc4,O3g2;\r\n");
    // From standard input, one MML@...; line a part, its line ends blanks.
    result = run({"--split", "--limit", "20"}, "t150l8cdefgab>c4<bagfedc4,l4 o3 ccgg\n aag2\n");
    EXPECT_EQ(result.out, "MML@t150l8cdefgab>c4<bag,l4 o3 ccgg aa;\nMML@T150L8fedc4,O3g2 ;\n");
    EXPECT_EQ(result.status, 0);
}

TEST_F(FileProgram, SplitSaysWhereNoCutHelps) {
    quiet_ = false;
    // Track 2's whole notes tied over three measures leave no cut in them,
    // and track 1 plays twelve quarters there: that stretch is over both
    // limits, written as it is; the rest fits.
    write("song.mml", "c c c c c c c c c c c c c c c c,\nc1&c1&c1 c1");
    Outcome result = run({"--split", "--limit", "5,12", "song.mml"});
    EXPECT_EQ(result.out,
              "song.part1.mml, 0 beats in: track 1 12/5 (over), track 2 16/12 (over)\n"
              "song.part2.mml, 12 beats in: track 1 4/5, track 2 10/12\n");
    EXPECT_EQ(result.err,
              "song.mml:1:1: warning: track 1 of part 1 is 12 characters once converted, 7 over its limit of 5, and no "
              "cut helps: from here to 1:24 there is no time at which every track is between notes\n"
              "song.mml:2:1: warning: track 2 of part 1 is 16 characters once converted, 4 over its limit of 12, and "
              "no cut helps: from here to 2:9 there is no time at which every track is between notes\n"
              "song.mml: 2 warnings\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read("song.part1.mml"), "c c c c c c c c c c c c,\nc1&c1&c1");
    EXPECT_EQ(read("song.part2.mml"), " c c c c,\n c1");
}

TEST_F(FileProgram, SplitWithShortenFitsTheShortenedParts) {
    // O4GO4 O4AO4 O4BO4 converted, G A B shortened: one part of 6 where
    // conversion alone needs three of 10.
    write("song.mml", "n55 n57 n59 n55 n57 n59\n");
    Outcome result = run({"--split", "--limit", "10", "song.mml"});
    EXPECT_EQ(result.out,
              "song.part1.mml, 0 beats in: track 1 10/10\n"
              "song.part2.mml, 2 beats in: track 1 10/10\n"
              "song.part3.mml, 4 beats in: track 1 10/10\n");
    EXPECT_EQ(result.status, 0);
    std::filesystem::create_directory(path("short"));
    result = run({"--split", "--shorten", "--limit", "10", "-o", "short", "song.mml"});
    EXPECT_EQ(result.out, "short/song.part1.mml, 0 beats in: track 1 6/10\n");
    EXPECT_EQ(read("short/song.part1.mml"), "n55 n57 n59 n55 n57 n59\n");
    EXPECT_EQ(run({"--shorten", "short/song.part1.mml"}).out, "G A B G A B\n");
}

// What --notes lists of a FILE, each note moved on by `start` whole notes.
std::vector<std::string> shifted(const std::string& notes, std::uint64_t start64) {
    std::vector<std::string> lines;
    std::istringstream in(notes);
    for (std::string track, start, length, pitch, volume; in >> track >> start >> length >> pitch >> volume;) {
        const std::size_t slash = start.find('/');
        std::uint64_t numerator = std::stoull(start.substr(0, slash));
        std::uint64_t denominator = slash == std::string::npos ? 1 : std::stoull(start.substr(slash + 1));
        const std::uint64_t common = std::lcm(denominator, std::uint64_t{64});
        numerator = numerator * (common / denominator) + start64 * (common / 64);
        const std::uint64_t divisor = std::gcd(numerator, common);
        const std::string moved = numerator / divisor == 0 ? "0"
                                  : common / divisor == 1
                                      ? std::to_string(numerator / divisor)
                                      : std::to_string(numerator / divisor) + "/" + std::to_string(common / divisor);
        lines.push_back(track + "\t" + moved + "\t" + length + "\t" + pitch + "\t" + volume);
    }
    return lines;
}

// A long song split, each part converted and its notes listed: played one
// after another from where each starts, they are the song's notes.
TEST_F(FileProgram, SplitPartsPlayTheLongSongInTurn) {
    const std::string song = mmlconv::testing::MeasureSong(7).song(3, 5000);
    write("long.mml", song);
    Outcome result = run({"--split", "--limit", "1200,800,500", "long.mml"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> played;
    std::istringstream table(result.out);
    std::size_t parts = 0;
    for (std::string line; std::getline(table, line); ++parts) {
        // "long.part2.mml, 8.5 beats in: ..."
        const std::string name = line.substr(0, line.find(','));
        const std::uint64_t sixteenths = partStart(line);
        const std::vector<std::string> notes = shifted(run({"--notes", name}).out, sixteenths);
        played.insert(played.end(), notes.begin(), notes.end());
        EXPECT_EQ(line.find("over"), std::string::npos) << line;
    }
    EXPECT_GE(parts, 10u);
    // In track order, as --notes lists the song's.
    std::stable_sort(played.begin(), played.end(), [](const std::string& a, const std::string& b) {
        return std::stoull(a.substr(0, a.find('\t'))) < std::stoull(b.substr(0, b.find('\t')));
    });
    EXPECT_EQ(played, shifted(run({"--notes", "long.mml"}).out, 0));
}

}  // namespace
