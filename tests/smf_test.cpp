// Standard MIDI Files (midi/smf.hpp): what the writer writes, byte for
// byte where the bytes are the point; that the reader reads it back; and
// every kind of file the reader refuses, with the offset it names.
#include "midi/smf.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace mmlconv::midi;

// Bytes from a list of numbers, for files written out by hand.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    // The cast keeps the low eight bits, so 0x90 becomes the byte 0x90 even where char is signed.
    // Appending one char at a time also keeps zero bytes, which a C string literal would end at.
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// A format 1 file of 96 ticks a quarter with the given track chunks.
std::string fileOf(int tracks, const std::vector<std::string>& chunks) {
    // The track count is taken from the caller, not from the number of chunks, so a test can make
    // the two disagree. It fills only the low byte of its field, so it must stay below 256.
    std::string out = bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, tracks, 0, 96});
    for (const std::string& chunk : chunks) {
        out += "MTrk";
        auto size = static_cast<std::uint32_t>(chunk.size());
        // The size is written high byte first: 300 bytes give 0, 0, 1, 44. It is always the
        // chunk's true size, so a test that needs a wrong one has to cut or edit the finished
        // file.
        out += bytes({int(size >> 24), int(size >> 16 & 255), int(size >> 8 & 255), int(size & 255)});
        out += chunk;
    }
    return out;
}

TEST(Smf, WritesRunningStatusAndTheShortestQuantities) {
    File file;
    file.ticksPerQuarter = 96;
    Track& track = file.tracks.emplace_back();
    track.tempos = {{0, 500000}};
    // The ticks are absolute, while the file holds differences: 0, 128, 16384 and 0. The second
    // message shares status 0x90 with the first, so its status byte is left out; the later two
    // change status and write theirs.
    track.messages = {{0, 0x90, 60, 100}, {128, 0x90, 64, 90}, {16512, 0x80, 60, 0}, {16512, 0xC1, 5, 0}};
    // 0x0FFFFFFF is 28 set bits, the most that four bytes of seven bits each can hold, so the
    // end-of-track event gets the delta FF FF FF 7F.
    track.end = 16512 + 0x0FFFFFFF;
    // The final 31 is the track's size, the sum of the events below: 7 + 4 + 4 + 6 + 3 + 7. It
    // must be changed along with them.
    std::string expected = bytes({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 31});
    expected += bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20});  // tempo first at its tick
    expected += bytes({0, 0x90, 60, 100});
    expected += bytes({0x81, 0x00, 64, 90});             // 128 ticks, running status
    expected += bytes({0x81, 0x80, 0x00, 0x80, 60, 0});  // 16384 ticks
    expected += bytes({0, 0xC1, 5});                     // one data byte
    expected += bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0});
    EXPECT_EQ(write(file), expected);
}

TEST(Smf, ReadsBackWhatItWrites) {
    File file;
    file.ticksPerQuarter = 32767;
    file.tracks.resize(3);
    // Two tempos share tick 5, so their order has to survive the round trip as well as their
    // values.
    file.tracks[0].tempos = {{0, 1}, {5, kSlowestTempo}, {5, 400000}};
    file.tracks[0].messages = {{0, 0x9F, 127, 1}, {3, 0x8F, 127, 0}, {3, 0xE2, 0, 64}, {7, 0xD3, 9, 0}};
    file.tracks[0].end = 7;
    // Longer than one delta time holds: bridged, and running status starts
    // again after the bridge.
    file.tracks[1].messages = {{1, 0x90, 1, 1}, {1 + 3ull * kLongestDelta + 5, 0x90, 1, 0}};
    file.tracks[1].end = 1 + 3ull * kLongestDelta + 5;
    // This track has neither tempos nor messages; only its end carries information.
    file.tracks[2].end = 1000;
    ReadResult result = read(write(file));
    ASSERT_FALSE(result.error) << result.error->toString();
    EXPECT_EQ(*result.file, file);
}

TEST(Smf, ReadsRunningStatusSysexAndOtherChunks) {
    std::string track = bytes({0, 0x90, 60,   100, 10,   62,   100,  // running status
                               0, 0xF0, 2,    1,   0xF7,             // system exclusive, skipped
                               0, 0xFF, 0x03, 2,   'h',  'i',        // a track name, skipped
                               5, 0x90, 60,   0,   0,    0xFF, 0x2F, 0});
    std::string file = fileOf(1, {track});
    // Offset 14 is just past the header chunk, so the unknown chunk comes before the track. The
    // header still promises one track, which holds only if the reader leaves this chunk out of its
    // count.
    file.insert(14, bytes({'X', 'y', 'z', 'w', 0, 0, 0, 2, 7, 7}));  // an unknown chunk
    ReadResult result = read(file);
    ASSERT_FALSE(result.error) << result.error->toString();
    // From here on this name hides the function read, so another file could not be read further
    // down in this scope.
    const Track& read = result.file->tracks.at(0);
    // The last message stays 0x90 with a velocity of 0; it is not turned into 0x80.
    EXPECT_EQ(read.messages, (std::vector<Message>{{0, 0x90, 60, 100}, {10, 0x90, 62, 100}, {15, 0x90, 60, 0}}));
    EXPECT_EQ(read.end, 15u);
}

TEST(Smf, RefusesWhatIsNoGoodFileAtItsOffset) {
    const std::string end = bytes({0, 0xFF, 0x2F, 0});
    struct Case {
        std::string file;
        std::uint64_t offset;
        std::string reason;
    };
    std::string header = fileOf(1, {end}).substr(0, 14);
    // Overwrites one byte of a good file. Byte 7 ends the header's length, 9 the format and 11 the
    // track count, while 12 and 13 are the time division. The expected offset is where the field
    // starts, so a change at 9 is reported at 8.
    auto withHeader = [&](int at, int value) {
        std::string file = fileOf(1, {end});
        file[at] = static_cast<char>(value);
        return file;
    };
    // In a file of one track the events start at offset 22, after 14 bytes of header and 8 of
    // chunk type and size. In {0, 0x90, 60, 200} the bad 200 is therefore at 25. With the four
    // bytes of `end` alone the file is 26 long, the offset expected where something is missing or
    // left over after the track.
    const Case cases[] = {
        {"", 0, "not a MIDI file"},
        {"RIFF0000", 0, "not a MIDI file"},
        {header.substr(0, 12), 12, "the file is cut short: the header's time division needs 2 bytes, 0 remain"},
        {withHeader(9, 2), 8, "format 2 (independent patterns) is not read"},
        {withHeader(9, 7), 8, "format 7 is no MIDI file format"},
        {withHeader(11, 0), 10, "the header promises no tracks"},
        {fileOf(2, {end}).replace(9, 1, bytes({0})), 10, "a format 0 file has one track; this header promises 2"},
        {withHeader(12, 0xE7), 12, "SMPTE"},
        {withHeader(13, 0).replace(12, 1, bytes({0})), 12, "0 ticks a quarter note"},
        {withHeader(7, 5), 4, "the header is 5 bytes, not 6"},
        {fileOf(2, {end}), 26, "the header promises 2 tracks, it holds 1"},
        {fileOf(1, {end, end}), 26, "a track more than the 1 the header promises"},
        {fileOf(1, {end}).substr(0, 25), 18, "a chunk of 4 bytes, 3 remain"},
        {fileOf(1, {end}) + "MTr", 26, "a chunk's type needs 4 bytes, 3 remain"},
        {fileOf(1, {bytes({0, 0x90, 60, 100})}), 26, "a track ends without its end-of-track event"},
        {fileOf(1, {bytes({0, 0x90, 60})}), 25, "a message's data byte needs 1 byte, 0 remain in its chunk"},
        {fileOf(1, {bytes({0, 0x90, 60, 200}) + end}), 25, "data byte is 200, above 127"},
        {fileOf(1, {bytes({0, 60, 100}) + end}), 23, "no running status"},
        {fileOf(1, {bytes({0, 0xFF, 1, 0, 0, 60, 100}) + end}), 27, "no running status"},
        {fileOf(1, {bytes({0x80, 0x80, 0x80, 0x80, 0}) + end}), 22, "more than 4 bytes"},
        {fileOf(1, {bytes({0x80})}), 23, "a delta time needs 1 byte, 0 remain in its chunk"},
        {fileOf(1, {bytes({0})}), 23, "a track ends after a delta time"},
        {fileOf(1, {bytes({0, 0xFF, 0x51, 3, 0, 0, 0}) + end}), 26, "a tempo of 0"},
        {fileOf(1, {bytes({0, 0xFF, 0x51, 2, 1, 1}) + end}), 23, "a tempo event holds 2 bytes, not 3"},
        {fileOf(1, {bytes({0, 0xFF, 0x01, 9, 'a'}) + end}), 26, "a meta event's data needs 9 bytes, 5 remain"},
        {fileOf(1, {bytes({0, 0xFF, 0x2F, 1, 0})}), 23, "an end-of-track event holds data"},
        {fileOf(1, {end + bytes({0})}), 26, "1 bytes follow the track's end-of-track event"},
        {fileOf(1, {bytes({0, 0xF8}) + end}), 23, "a system message (byte 248)"},
        {fileOf(1, {bytes({0, 0xF0, 9, 1}) + end}), 25, "a system-exclusive message needs 9 bytes, 5 remain"},
    };
    for (const Case& c : cases) {
        ReadResult result = read(c.file);
        // This has to be an ASSERT, since the lines below look inside the error; a file that is
        // wrongly accepted ends the whole test here.
        ASSERT_TRUE(result.error) << c.reason;
        EXPECT_FALSE(result.file);
        EXPECT_EQ(result.error->offset, c.offset) << c.reason << ": " << result.error->reason;
        // The reason need only contain the expected words, so a row may give a fragment such as
        // "SMPTE".
        EXPECT_NE(result.error->reason.find(c.reason), std::string::npos) << result.error->reason;
    }
}

TEST(Smf, RefusesEveryCutOfAGoodFile) {
    File file;
    Track& track = file.tracks.emplace_back();
    track.tempos = {{0, 600000}};
    // The gap of 200000 ticks takes three bytes as a delta time (8C 9A 40), so some of the cuts
    // fall inside a quantity.
    track.messages = {{0, 0x90, 60, 100}, {200000, 0x80, 60, 0}};
    std::string whole = write(file);
    // The whole file must read well first, or the refusals below would not be due to the cuts.
    ASSERT_FALSE(read(whole).error);
    for (std::size_t size = 0; size < whole.size(); ++size) {
        ReadResult cut = read(whole.substr(0, size));
        ASSERT_TRUE(cut.error) << size;
        // The offset may equal the size, since missing bytes are reported where they should have
        // begun, but it may not lie beyond what is left of the file.
        EXPECT_LE(cut.error->offset, size) << cut.error->toString();
    }
}

}  // namespace
