// Standard MIDI Files, read and written by hand: the file format both
// directions of MIDI stand on, shared by the programs and the page.
//
// A file is a header chunk and track chunks. The header ("MThd", length 6
// or more) gives the format (0: one track; 1: tracks played together; 2:
// independent patterns, which no song here is, so refused), the number of
// tracks and the time division: ticks a quarter note (1-32767; the SMPTE
// form, with its top bit set, is refused). A track ("MTrk", a length, then
// events) is a run of events, each after a delta time in ticks written as
// a variable-length quantity: seven bits a byte, most significant first,
// the top bit set on every byte but the last, at most four bytes (0 to
// 0x0FFFFFFF). An event is
// - a channel message: a status byte 0x80-0xEF (kind in the top four bits,
//   channel in the low four) and one data byte (program change 0xC_,
//   channel pressure 0xD_) or two; a data byte in place of the status byte
//   repeats the last status (running status);
// - a system exclusive message, 0xF0 or 0xF7, a length and that many bytes:
//   skipped;
// - a meta event, 0xFF, a type, a length and that many bytes: tempo (type
//   0x51, three bytes, microseconds a quarter note) and end of track (0x2F,
//   no bytes, the last event of every track) are read, the rest skipped.
// Sysex and meta events cancel running status. Chunks of other types are
// skipped, as the format asks.
//
// The reader is strict: a file cut short, a length that runs past its
// chunk or the file, a quantity of more than four bytes, a data byte where
// a status must be, a track without its end, a tempo of 0, a header that
// promises other tracks than the file holds are refused, with the byte
// offset where the fault lies and a reason in a songwriter's words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mmlconv::midi {

// The largest time division, and the largest delta time an event can have.
inline constexpr std::uint16_t kMostTicksPerQuarter = 32767;
inline constexpr std::uint32_t kLongestDelta = 0x0FFFFFFF;
// A quarter note at 120 a minute, MIDI's tempo until a tempo event.
inline constexpr std::uint32_t kDefaultTempo = 500000;
inline constexpr std::uint32_t kSlowestTempo = 0xFFFFFF;

// A channel message at its time in ticks from the track's start. `data2`
// is 0 for the messages that have one data byte.
struct Message {
    std::uint64_t tick;
    std::uint8_t status;  // 0x80-0xEF
    std::uint8_t data1;
    std::uint8_t data2;
    friend bool operator==(const Message&, const Message&) = default;
};

inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;

// The kind of a status byte (0x90 for note on) and its channel, 0-15
// (channel 10 of the songwriter's count is 9).
inline std::uint8_t kindOf(std::uint8_t status) { return status & 0xF0; }
inline std::uint8_t channelOf(std::uint8_t status) { return status & 0x0F; }

struct Tempo {
    std::uint64_t tick;
    std::uint32_t microsecondsPerQuarter;  // 1 to 0xFFFFFF
    friend bool operator==(const Tempo&, const Tempo&) = default;
};

struct Track {
    std::vector<Message> messages;  // in time order
    std::vector<Tempo> tempos;      // in time order
    std::uint64_t end = 0;          // the tick of its end of track
    friend bool operator==(const Track&, const Track&) = default;
};

struct File {
    std::uint16_t format = 1;  // 0 or 1
    std::uint16_t ticksPerQuarter = 960;
    std::vector<Track> tracks;
    friend bool operator==(const File&, const File&) = default;
};

// Why a file is refused, and where.
struct FormatError {
    std::uint64_t offset;
    std::string reason;  // "a track ends without its end-of-track event"
    // "byte 22: a track ends without its end-of-track event".
    std::string toString() const;
};

// The file in `bytes`, or why it is refused (never both).
struct ReadResult {
    std::optional<File> file;
    std::optional<FormatError> error;
};

ReadResult read(std::string_view bytes);

// The bytes of `file`: its header, then each track's tempos and messages
// merged in time order (at the same tick, tempos first, messages in their
// order), with running status, closed by its end of track at `end` or at
// its last event if later. A delta time longer than a quantity holds is
// bridged by empty text events. The format, division and tracks are
// written as given: a caller gives format 0 one track, a division of 1 to
// 32767, tempos of 1 to 0xFFFFFF and messages whose data bytes are 0-127.
std::string write(const File& file);

}  // namespace mmlconv::midi
