// The commands' extents as the MML command table reads them (from each
// letter, the part it has come to, byte by byte) against those of the
// commands the music model reports, on generated texts fed in random
// pieces: one reading of where a command ends, whichever reader asks.
#include "stage/mml_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "music/music.hpp"

namespace {

using mmlconv::CommandPart;
using mmlconv::CommandStart;
using mmlconv::music::Dialect;

struct Extent {
    std::uint64_t at = 0, size = 0;
    bool operator==(const Extent&) const = default;
};
void PrintTo(const Extent& extent, std::ostream* out) { *out << extent.at << "+" << extent.size; }

// The commands of `text` from the table: each from its letter as far as the
// bytes go on with it, an octave to its one digit. "L@" after "MM" is the
// header of a song, no command.
std::vector<Extent> extentsOf(std::string_view text, Dialect dialect) {
    const auto& starts =
        dialect == Dialect::kAccepted ? mmlconv::kStartsWithNoteNumbers : mmlconv::kStartsWithoutNoteNumbers;
    std::vector<Extent> extents;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const CommandStart start = starts[c];
        if (c == 'L' && i >= 2 && text.substr(i - 2, 2) == "MM" && i + 1 < text.size() && text[i + 1] == '@') {
            i += 2;
            continue;
        }
        if (start == CommandStart::kNothing || start == CommandStart::kComma) {
            ++i;
            continue;
        }
        CommandPart part = mmlconv::firstPart(start);
        std::size_t end = i + 1;
        while (part != CommandPart::kEnded && end < text.size()) {
            const CommandPart next = mmlconv::nextPart(part, static_cast<unsigned char>(text[end]));
            if (next == CommandPart::kOutside) break;
            ++end;
            part = next == CommandPart::kOctaveDigits ? CommandPart::kEnded : next;
        }
        extents.push_back({i, end - i});
        i = end;
    }
    return extents;
}

class Extents : public mmlconv::music::Listener {
public:
    Extents() : Listener(mmlconv::music::heard::kCommands) {}
    void command(const mmlconv::music::Command& command) override { found.push_back({command.at, command.size}); }
    std::vector<Extent> found;
};

TEST(MmlCommands, EndWhereTheMusicModelEndsThem) {
    // Letters of every command and of none, what goes on with them, layout,
    // the song header's bytes.
    const std::string_view alphabet = "cCrRoOlLvVtTnN<>,x+#-.&0123456789 M@;";
    std::mt19937_64 random(30);
    std::uint64_t commands = 0;
    for (int song = 0; song < 20000; ++song) {
        std::string text;
        const auto size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
        for (std::size_t i = 0; i < size; ++i)
            text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        for (Dialect dialect : {Dialect::kAccepted, Dialect::kWritten}) {
            Extents extents;
            mmlconv::music::Reader reader(extents, dialect);
            // In random pieces, so that the reader carries commands on from
            // one piece to the next.
            for (std::size_t at = 0; at < text.size();) {
                const auto piece = std::uniform_int_distribution<std::size_t>(1, 8)(random);
                reader.feed(std::string_view(text).substr(at, piece));
                at += piece;
            }
            reader.finish();
            ASSERT_EQ(extents.found, extentsOf(text, dialect))
                << text << (dialect == Dialect::kAccepted ? " (accepted)" : " (written)");
            commands += extents.found.size();
        }
    }
    EXPECT_GT(commands, 100000u);
}

// A command's fields as the music model reports it, the passes that wrote
// its letter and (of a length, volume, tempo or note number) its first digit
// among them.
bool hasNumber(mmlconv::music::CommandKind kind) {
    using mmlconv::music::CommandKind;
    return kind == CommandKind::kLength || kind == CommandKind::kVolume || kind == CommandKind::kTempo ||
           kind == CommandKind::kNoteNumber;
}
class Fields : public mmlconv::music::Listener {
public:
    Fields() : Listener(mmlconv::music::heard::kCommands) {}
    void command(const mmlconv::music::Command& command) override {
        // Appended piece by piece: GCC 12's optimiser warns falsely of
        // overlapping copies in a long chain of + on strings.
        std::string line = std::to_string(static_cast<int>(command.kind));
        line.append(" ").append(std::to_string(command.at)).append("+").append(std::to_string(command.size));
        line.append(" ").append(std::to_string(command.value)).append(" ").append(std::to_string(command.dots));
        line.append("@").append(std::to_string(command.firstDot)).append(" origins ");
        line.append(std::to_string(static_cast<int>(command.origin)));
        if (hasNumber(command.kind)) line.append(" ").append(std::to_string(static_cast<int>(command.numberOrigin)));
        found.push_back(std::move(line));
    }
    std::vector<std::string> found;
};

// The same commands, read in one go or on from one piece to the next, with
// every byte written by a pass picked at random: the reader's two ways of
// reading a command agree on its fields.
// (Without the song header: the "L" of an "MM" cut from it is a length
// whose letter the reader takes for the input's, as no pass writes one.)
TEST(MmlCommands, ReadAlikeWholeAndInPieces) {
    const std::string_view alphabet = "cCrRoOlLvVtTnN<>,x+#-.&0123456789 ;";
    std::mt19937_64 random(31);
    for (int song = 0; song < 20000; ++song) {
        std::string text;
        std::vector<mmlconv::Source> sources;
        const auto size = std::uniform_int_distribution<std::size_t>(1, 40)(random);
        for (std::size_t i = 0; i < size; ++i) {
            text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
            sources.push_back(mmlconv::Source::at(
                2 * i, static_cast<mmlconv::Origin>(std::uniform_int_distribution<int>(0, 5)(random))));
        }
        for (Dialect dialect : {Dialect::kAccepted, Dialect::kWritten}) {
            Fields whole, pieces;
            mmlconv::music::Reader wholeReader(whole, dialect), piecesReader(pieces, dialect);
            wholeReader.feed(text, sources.data());
            wholeReader.finish();
            for (std::size_t at = 0; at < text.size();) {
                const auto piece = std::min(text.size() - at, std::uniform_int_distribution<std::size_t>(1, 4)(random));
                piecesReader.feed(std::string_view(text).substr(at, piece), sources.data() + at);
                at += piece;
            }
            piecesReader.finish();
            ASSERT_EQ(pieces.found, whole.found) << text;
        }
    }
}

}  // namespace
