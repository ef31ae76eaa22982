// Volume rescaling.
//
// The accepted dialect writes volumes on a small scale, V1 to V15; the
// produced dialect uses the wide scale, with an upper-case letter: V8 becomes
// V80, v12 becomes V100, V14 becomes V120. Values from 100 to 129 keep their
// digits, so the V100 of the track defaults passes as it is.
//
// The pass runs in two stages. Stage one rewrites upper-case commands into
// lower-case forms (the lower-case letter marks a command as done); stage two
// rewrites every lower-case command, the user's and stage one's, into
// upper-case forms. A command that no row of the decision table fits (V0, v0,
// a letter with no digit after it) stays as it stands, and its stage goes on
// with the next command of its letter: V8dV0cV5 becomes V80dV0cV50.
#include "passes/volumes.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "passes/passes.hpp"
#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/run_stage.hpp"

namespace mmlconv {

namespace {

enum class Third { NotTested, Digit, NotDigit };

// One row of the decision table. A command is its letter and the bytes C1,
// C2 and C3 after it; the first row whose tests hold decides.
struct VolumeRow {
    std::string_view c1;     // the bytes C1 may be; empty: not tested
    std::string_view c2;     // the bytes C2 may be; empty: not tested
    Third c3;                // whether C3 must be a digit, or must not be
    bool stageTwoOnly;       // skipped in stage one
    std::size_t replaced;    // how many bytes, the letter included, are replaced
    std::string_view value;  // the digits written after the stage's new letter
};

constexpr VolumeRow kVolumeRows[] = {
    {"1", "012", Third::Digit, false, 1, ""},  // 100 to 129 (and longer): only the letter's case changes
    {"1", "012", Third::NotDigit, false, 3, "100"},
    {"1", "345", Third::NotTested, false, 3, "120"},
    {"1", "", Third::NotTested, false, 2, "30"},
    {"23456789", "0", Third::NotTested, true, 1, ""},  // forms stage one wrote, such as v80
    {"23", "", Third::NotTested, false, 2, "30"},
    {"4", "", Third::NotTested, false, 2, "40"},
    {"5", "", Third::NotTested, false, 2, "50"},
    {"6", "", Third::NotTested, false, 2, "60"},
    {"7", "", Third::NotTested, false, 2, "70"},
    {"8", "", Third::NotTested, false, 2, "80"},
    {"9", "", Third::NotTested, false, 2, "90"},
    // Anything else ("0", a byte that is no digit, or the end of the text)
    // fits no row: the command stays as it stands.
};

// Whether `c` is one of the `allowed` bytes, or nothing is tested.
constexpr bool fits(std::string_view allowed, int c) {
    if (allowed.empty()) return true;
    for (char candidate : allowed) {
        if (static_cast<unsigned char>(candidate) == c) return true;
    }
    return false;
}

constexpr bool fits(Third test, int c) { return test == Third::NotTested || (test == Third::Digit) == isDigit(c); }

constexpr int kNoRow = -1;

// The first row whose tests hold, or kNoRow. A missing byte is -1.
constexpr int firstRow(bool stageTwo, int c1, int c2, int c3) {
    for (int row = 0; row < static_cast<int>(std::size(kVolumeRows)); ++row) {
        const VolumeRow& r = kVolumeRows[row];
        if (r.stageTwoOnly && !stageTwo) continue;
        if (fits(r.c1, c1) && fits(r.c2, c2) && fits(r.c3, c3)) return row;
    }
    return kNoRow;
}

// What a command comes out as, the pass's two stages taken together, and
// how many of its bytes that replaces; `size` 0 where it stays as it stands.
struct Rewrite {
    std::array<char, 8> bytes;
    unsigned char size;
    unsigned char replaced;
};

// The rewrite of a command whose letter is upper case in stage one, or lower
// case in stage two, as the row it fits gives it.
constexpr Rewrite rewriteFor(bool lower, int c1, int c2, int c3) {
    // The stages are one walk, taking each command of either letter as it
    // comes, because stage two's view of the text follows from stage one's:
    // - Every lower-case form stage one writes fits a row of stage two that
    //   turns it into the same form in upper case (v80 by its "0", v100 and
    //   v120 and a case-changed v1xy by their third digit), whatever follows
    //   it. So a "V" command comes out as its stage-one form in upper case,
    //   and one that only changes case in stage one stays as it is.
    // - Stage one changes only "V" commands and the digits right after their
    //   letter. Where that touches the three bytes after a "v", it turns a "V"
    //   there into a "v": no digit either way, and a command whose C1 or C2 is
    //   no digit is decided without its later bytes. So stage two decides a
    //   "v" and what it replaces from the text as it came.
    // A command that fits no row is passed over by its stage, which goes on
    // with the next one, and the next command a search from the start finds
    // is the next one in the text as it came; so the walk is one pass from
    // the left.
    const int row = firstRow(lower, c1, c2, c3);
    if (row == kNoRow) return {};
    const VolumeRow& r = kVolumeRows[row];
    if (r.replaced == 1 && !lower) return {};
    Rewrite rewrite{};
    rewrite.bytes[0] = 'V';
    for (std::size_t k = 0; k < r.value.size(); ++k) rewrite.bytes[1 + k] = r.value[k];
    rewrite.size = static_cast<unsigned char>(1 + r.value.size());
    rewrite.replaced = static_cast<unsigned char>(r.replaced);
    return rewrite;
}

// The rows test C1 and C2 only against digits, and C3 only for being one,
// so a byte counts only as its digit or as no digit; the table is read once,
// at compile time, into the rewrite for every such class.
constexpr int kClasses = 11;  // "0" to "9", and anything else
constexpr int representative(int cls) { return cls < 10 ? '0' + cls : -1; }

struct Rewrites {
    Rewrite of[2][kClasses][kClasses][2];
};

constexpr Rewrites kRewrites = [] {
    Rewrites rewrites{};
    for (int lower = 0; lower < 2; ++lower)
        for (int c1 = 0; c1 < kClasses; ++c1)
            for (int c2 = 0; c2 < kClasses; ++c2)
                for (int c3 = 0; c3 < 2; ++c3)
                    rewrites.of[lower][c1][c2][c3] =
                        rewriteFor(lower == 1, representative(c1), representative(c2), c3 == 1 ? '0' : -1);
    return rewrites;
}();

// The volume letters of a chunk that may be rewritten, for a Scanner to find
// 64 bytes at a time. An upper-case command of 100 to 129 (V100, the track
// defaults' volume, after every comma) only changes case and back, and is
// left out without a look at each; every other letter is found, to be
// judged by the walk. Near the end of a chunk, every letter is found.
struct RewrittenLetterTest {
    static constexpr std::size_t kBehind = 0, kAhead = 3;

    static std::uint64_t block(const char* at) {
        ByteBlock letter, first, second, third;
        std::memcpy(&letter, at, sizeof letter);
        const std::uint64_t letters = laneBits(isVolumeLetter(letter));
        if (letters == 0) return 0;
        std::memcpy(&first, at + 1, sizeof first);
        std::memcpy(&second, at + 2, sizeof second);
        std::memcpy(&third, at + 3, sizeof third);
        auto unchanged = (letter == 'V') & (first == '1') & ((second - '0') < 3) & isDigit(third);
        return letters & ~laneBits(unchanged);
    }
    static bool one(std::string_view text, std::size_t i) {
        return isVolumeLetter(static_cast<unsigned char>(text[i]));
    }
    static std::size_t skip(std::string_view text, std::size_t from) {
        return findFirst(text, from, VolumesStage::actsOn);
    }
};

constexpr auto kClassOfByte = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 256; ++c) classes[c] = static_cast<unsigned char>(isDigit(c) ? c - '0' : 10);
    return classes;
}();

// The rewrite of the command whose letter is at `i`, with the three bytes
// after it readable.
[[gnu::always_inline]] inline const Rewrite& rewriteAt(const char* text, std::size_t i) {
    auto classAt = [&](std::size_t k) { return kClassOfByte[static_cast<unsigned char>(text[i + k])]; };
    return kRewrites.of[text[i] == 'v'][classAt(1)][classAt(2)][classAt(3) < 10];
}

}  // namespace

std::string convertVolume(std::string text) {
    // Most texts hold no volume command at all: one look for either letter.
    if (findFirst(text, 0, VolumesStage::actsOn) == text.size()) return text;
    return runStage<VolumesStage>(text);
}

// Walks the volume letters of `chunk` from `from`, deciding those before
// `decideBefore`. A letter within three bytes of the end waits for what
// follows it, unless `atEnd`: then nothing follows but the padding after the
// chunk, which is no digit.
template <typename Track>
std::size_t VolumesStage::walk(Chunk chunk, std::size_t from, std::size_t decideBefore, bool atEnd) {
    const char* bytes = chunk.bytes.data();
    const std::size_t size = chunk.bytes.size();
    const std::size_t decideEnd = std::min(decideBefore, size);
    std::size_t written = from, stop = decideEnd;
    // The letters before this are decided by what follows them in the chunk.
    const std::size_t decidable = atEnd ? decideEnd : std::min(decideEnd, size < 3 ? 0 : size - 3);
    StageOutput::Cursor<Track> out(out_, chunk);
    Scanner(chunk.bytes, RewrittenLetterTest{}).each(from, [&](std::size_t i) {
        if (i >= decidable) {
            if (i < decideEnd) stop = i;
            return false;
        }
        const Rewrite& rewrite = rewriteAt(bytes, i);
        if (rewrite.size == 0) return true;
        if constexpr (!Track::kOn) {
            // Where only the letter's case changes, in a stage's own buffer,
            // it is changed where it lies.
            if (rewrite.replaced == 1 && chunk.writable != nullptr) {
                chunk.writable[i] = 'V';
                return true;
            }
        }
        char* room = out.passThenRoom(written, i);
        std::memcpy(room, rewrite.bytes.data(), rewrite.bytes.size());
        out.commit(room + rewrite.size, out.sourceAt(i, Origin::kVolumes));
        // What a rewrite replaces after the letter is digits: the next letter
        // is after it.
        written = i + rewrite.replaced;
        return true;
    });
    if (written < stop) out.pass(written, stop);
    out.release();
    return std::max(written, stop);
}

template <typename Track>
void VolumesStage::feed(Chunk chunk) {
    walkChunk<Track>(held_, out_, chunk, [&](Chunk part, std::size_t from, std::size_t decideBefore, std::ptrdiff_t) {
        return walk<Track>(part, from, decideBefore, false);
    });
}

void VolumesStage::feed(Chunk chunk) { out_.tracked() ? feed<Tracked>(chunk) : feed<Untracked>(chunk); }

void VolumesStage::finish() {
    // A command cut short by the end of the text: the missing bytes are no
    // bytes at all.
    if (const std::size_t heldSize = held_.size(); heldSize > 0) {
        const Chunk rest = held_.alone('\0', out_.tracked());
        out_.tracked() ? walk<Tracked>(rest, 0, heldSize, true) : walk<Untracked>(rest, 0, heldSize, true);
        held_.clear();
    }
    out_.finish();
}

void VolumesStage::feedLast(Chunk chunk) {
    if (held_.size() > 0 || chunk.bytes.empty() || !last_.fits(chunk)) return Stage::feedLast(chunk);
    // Short last bytes are walked once as the end of the text, as finish()
    // would walk the last three of them.
    const Chunk padded = last_.copy(chunk, '\0');
    const std::size_t size = padded.bytes.size();
    out_.tracked() ? walk<Tracked>(padded, 0, size, true) : walk<Untracked>(padded, 0, size, true);
    out_.finish();
}

}  // namespace mmlconv
