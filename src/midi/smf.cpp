// Standard MIDI Files: the reader and the writer. The format is in smf.hpp.
//
// The reader walks the bytes with a cursor that knows the end of what it
// may read (the file, then each chunk), so every length is checked against
// what is left before anything is taken on trust: no read ever runs past
// the bytes given, whatever they claim.
#include "midi/smf.hpp"

#include <algorithm>
#include <utility>

namespace mmlconv::midi {

namespace {

// The first fault found, kept by the reader; each step that finds one
// returns false, and so does every step above it.
struct Faults {
    // Later faults do not replace the first one, whose offset is counted from the start of the
    // file; read() hands it to the caller.
    std::optional<FormatError> first;
    // The result is false in every case, so a step can record its fault and give up in one return
    // statement.
    bool refuse(std::uint64_t offset, std::string reason) {
        if (!first) first = FormatError{offset, std::move(reason)};
        return false;
    }
};

// A reading position in the file. The cursor of the file and those of its chunks share one set of
// bytes and one Faults, so a chunk's positions are file offsets too. at_ stays at or below end_,
// which keeps the unsigned difference in left() from wrapping.
class Cursor {
public:
    // `chunk`: the bytes from `at` to `end` are a chunk's, not the file's.
    Cursor(std::string_view bytes, std::uint64_t at, std::uint64_t end, Faults& faults, bool chunk = false)
        : bytes_(bytes), at_(at), end_(end), faults_(faults), chunk_(chunk) {}

    std::uint64_t at() const { return at_; }
    std::uint64_t left() const { return end_ - at_; }
    bool done() const { return at_ == end_; }
    Faults& faults() { return faults_; }

    bool byte(std::uint8_t& value, std::string_view what) {
        if (!need(1, what)) return false;
        value = static_cast<std::uint8_t>(bytes_[at_++]);
        return true;
    }
    // Does not check the end, so the caller must know that a byte is left; readTrack tests done()
    // just before each readEvent for this.
    std::uint8_t peek() const { return static_cast<std::uint8_t>(bytes_[at_]); }
    // A number of `size` bytes, most significant first.
    bool number(std::uint32_t& value, unsigned size, std::string_view what) {
        // Checked for the whole size first, so a refused number consumes nothing. With a size
        // above 4 the leading bytes would be shifted out of the 32 bits.
        if (!need(size, what)) return false;
        value = 0;
        for (unsigned i = 0; i < size; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes_[at_++]);
        return true;
    }
    bool take(std::string_view& taken, std::uint64_t size, std::string_view what) {
        if (!need(size, what)) return false;
        taken = bytes_.substr(at_, size);
        at_ += size;
        return true;
    }
    bool skip(std::uint64_t size, std::string_view what) {
        std::string_view skipped;
        return take(skipped, size, what);
    }
    // Seven bits a byte, the high bit set where another byte follows: 81 48 gives 1 * 128 + 72 =
    // 200. Four bytes hold at most 0x0FFFFFFF; when the fourth still has its high bit set, the
    // number is refused at the offset of its first byte.
    bool quantity(std::uint32_t& value, std::string_view what) {
        std::uint64_t start = at_;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            std::uint8_t b = 0;
            if (!byte(b, what)) return false;
            value = value << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return true;
        }
        return faults_.refuse(start, std::string(what) + " is a variable-length number of more than 4 bytes");
    }

private:
    // Compares the size with what is left rather than adding it to at_, so a huge size cannot
    // overflow the sum and pass.
    bool need(std::uint64_t size, std::string_view what) {
        if (size <= left()) return true;
        return faults_.refuse(at_, "the file is cut short: " + std::string(what) + " needs " + std::to_string(size) +
                                       (size == 1 ? " byte, " : " bytes, ") + std::to_string(left()) +
                                       (chunk_ ? " remain in its chunk" : " remain"));
    }

    std::string_view bytes_;
    std::uint64_t at_;
    std::uint64_t end_;
    Faults& faults_;
    bool chunk_;
};

// How many data bytes a channel message of this status has.
unsigned dataBytes(std::uint8_t status) {
    std::uint8_t kind = kindOf(status);
    // Program change (C0) and channel pressure (D0) carry one byte. Reader and writer both rely on
    // this count, so a wrong one would shift every event after it.
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

bool dataByte(Cursor& cursor, std::uint8_t& value) {
    // Kept before the read, which moves the cursor on, so that a fault names the offending byte
    // itself.
    std::uint64_t at = cursor.at();
    if (!cursor.byte(value, "a message's data byte")) return false;
    if (value <= 0x7F) return true;
    return cursor.faults().refuse(at, "a message's data byte is " + std::to_string(value) + ", above 127");
}

bool readMeta(Cursor& cursor, Track& track, std::uint64_t tick, bool& ended) {
    // readEvent has already consumed the FF, so one back is where the event starts.
    std::uint64_t at = cursor.at() - 1;
    std::uint8_t type = 0;
    std::uint32_t length = 0;
    std::string_view data;
    if (!cursor.byte(type, "a meta event's type") || !cursor.quantity(length, "a meta event's length")) return false;
    std::uint64_t dataAt = cursor.at();
    // The data is taken before the type is looked at, so that types not handled below are stepped
    // over whole.
    if (!cursor.take(data, length, "a meta event's data")) return false;
    if (type == 0x2F) {
        if (length != 0) return cursor.faults().refuse(at, "an end-of-track event holds data");
        ended = true;
        // The end is the tick of this event, which may lie well after the last note.
        track.end = tick;
    } else if (type == 0x51) {
        if (length != 3)
            return cursor.faults().refuse(at, "a tempo event holds " + std::to_string(length) + " bytes, not 3");
        std::uint32_t tempo = 0;
        // Most significant byte first: 07 A1 20 is 500000 microseconds a quarter note, or 120 a
        // minute.
        for (char c : data) tempo = tempo << 8 | static_cast<std::uint8_t>(c);
        // The importer divides by this value to get quarter notes a minute.
        if (tempo == 0) return cursor.faults().refuse(dataAt, "a tempo of 0 microseconds a quarter note");
        track.tempos.push_back({tick, tempo});
    }
    return true;
}

// Reads one event after its delta time. A byte above 7F is a new status and is consumed; a lower
// one stays unread as the first data byte of a message that reuses the running status. After 90 3C
// 64, a delta and then 3C 00 make a second note on of key 3C with velocity 0, which the importer
// takes as a note off.
bool readEvent(Cursor& cursor, Track& track, std::uint64_t tick, std::uint8_t& running, bool& ended) {
    std::uint64_t at = cursor.at();
    std::uint8_t status = running;
    if (cursor.peek() > 0x7F && !cursor.byte(status, "an event")) return false;
    if (status == 0)
        return cursor.faults().refuse(at, "a data byte where an event must start (there is no running status)");
    if (status == 0xFF) {
        // Meta and system-exclusive events cancel running status, so a data byte straight after
        // one is refused.
        running = 0;
        return readMeta(cursor, track, tick, ended);
    }
    if (status == 0xF0 || status == 0xF7) {
        running = 0;
        std::uint32_t length = 0;
        return cursor.quantity(length, "a system-exclusive length") &&
               cursor.skip(length, "a system-exclusive message");
    }
    // F0, F7 and FF are dealt with above, which leaves F1 to F6 and F8 to FE.
    if (status > 0xF0)
        return cursor.faults().refuse(at,
                                      "a system message (byte " + std::to_string(status) + ") where a file holds none");
    running = status;
    // The second data byte stays 0 for messages that have just one.
    Message message{tick, status, 0, 0};
    if (!dataByte(cursor, message.data1)) return false;
    if (dataBytes(status) == 2 && !dataByte(cursor, message.data2)) return false;
    track.messages.push_back(message);
    return true;
}

bool readTrack(Cursor& cursor, Track& track) {
    std::uint64_t tick = 0;
    std::uint8_t running = 0;  // none
    bool ended = false;
    while (!ended) {
        if (cursor.done()) return cursor.faults().refuse(cursor.at(), "a track ends without its end-of-track event");
        std::uint32_t delta = 0;
        if (!cursor.quantity(delta, "a delta time")) return false;
        // Delta times add up to ticks from the track's start, in 64 bits because many deltas of up
        // to 28 bits can pass 32.
        tick += delta;
        if (cursor.done()) return cursor.faults().refuse(cursor.at(), "a track ends after a delta time");
        if (!readEvent(cursor, track, tick, running, ended)) return false;
    }
    if (cursor.done()) return true;
    // The end-of-track event must be the last thing in the chunk, so leftover bytes are a fault
    // and not skipped.
    return cursor.faults().refuse(cursor.at(),
                                  std::to_string(cursor.left()) + " bytes follow the track's end-of-track event");
}

bool readHeader(Cursor& file, File& result, std::uint32_t& tracks) {
    Faults& faults = file.faults();
    std::string_view magic;
    // The length is tested first so that a file of under 4 bytes is called no MIDI file instead of
    // one cut short.
    if (file.left() < 4 || !file.take(magic, 4, "the header") || magic != "MThd")
        return faults.refuse(0, "not a MIDI file: it does not start with MThd");
    std::uint32_t length = 0;
    if (!file.number(length, 4, "the header's length")) return false;
    // This also keeps length - 6 below from wrapping; a longer header is accepted and its extra
    // bytes skipped. The offsets in the faults follow the layout: length at 4, format at 8, track
    // count at 10, division at 12.
    if (length < 6) return faults.refuse(4, "the header is " + std::to_string(length) + " bytes, not 6");
    std::uint32_t format = 0;
    std::uint32_t division = 0;
    if (!file.number(format, 2, "the header's format") || !file.number(tracks, 2, "the header's track count") ||
        !file.number(division, 2, "the header's time division") || !file.skip(length - 6, "the header"))
        return false;
    if (format == 2) return faults.refuse(8, "format 2 (independent patterns) is not read, only formats 0 and 1");
    if (format > 2) return faults.refuse(8, "format " + std::to_string(format) + " is no MIDI file format");
    if (tracks == 0) return faults.refuse(10, "the header promises no tracks");
    if (format == 0 && tracks != 1)
        return faults.refuse(10, "a format 0 file has one track; this header promises " + std::to_string(tracks));
    if (division & 0x8000)
        return faults.refuse(12, "the time division is in SMPTE frames; only ticks a quarter note are read");
    // With the SMPTE bit refused above, a division that passes is 1 to 32767; the importer's grid
    // divides by it.
    if (division == 0) return faults.refuse(12, "the time division is 0 ticks a quarter note");
    result.format = static_cast<std::uint16_t>(format);
    result.ticksPerQuarter = static_cast<std::uint16_t>(division);
    return true;
}

bool readFile(std::string_view bytes, Faults& faults, File& result) {
    Cursor file(bytes, 0, bytes.size(), faults);
    std::uint32_t tracks = 0;
    if (!readHeader(file, result, tracks)) return false;
    while (!file.done()) {
        std::uint64_t at = file.at();
        std::string_view type;
        std::uint32_t length = 0;
        if (!file.take(type, 4, "a chunk's type") || !file.number(length, 4, "a chunk's length")) return false;
        // Checked before the chunk's cursor is made, so that its end lies inside the bytes. It
        // also means the skip at the end of the loop cannot fail, which is why its result is not
        // looked at.
        if (length > file.left())
            return faults.refuse(at + 4, "the file is cut short: a chunk of " + std::to_string(length) + " bytes, " +
                                             std::to_string(file.left()) + " remain");
        if (type == "MTrk") {
            if (result.tracks.size() == tracks)
                return faults.refuse(at, "a track more than the " + std::to_string(tracks) + " the header promises");
            // The track is read through a cursor of its own while the file's stays at the chunk's
            // start. The skip below then passes tracks and chunks of unknown type alike.
            Cursor chunk(bytes, file.at(), file.at() + length, faults, true);
            if (!readTrack(chunk, result.tracks.emplace_back())) return false;
        }
        file.skip(length, "a chunk");
    }
    if (result.tracks.size() == tracks) return true;
    return faults.refuse(file.at(), "the file is cut short: the header promises " + std::to_string(tracks) +
                                        " tracks, it holds " + std::to_string(result.tracks.size()));
}

// Most significant byte first, the reverse of Cursor::number: 480 in 2 bytes is 01 E0. Bits that
// do not fit the size are dropped.
void appendNumber(std::string& out, std::uint32_t value, unsigned size) {
    for (unsigned i = size; i-- > 0;) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

// The reverse of Cursor::quantity, in the fewest bytes: for 200 the shift falls from 21 to 7,
// giving 81 48, and 0 is the single byte 00. Bits above the 28th would be lost, so appendDelta
// splits longer times.
void appendQuantity(std::string& out, std::uint32_t value) {
    int shift = 21;
    while (shift > 0 && (value >> shift) == 0) shift -= 7;
    for (; shift > 0; shift -= 7) out += static_cast<char>(0x80 | (value >> shift & 0x7F));
    out += static_cast<char>(value & 0x7F);
}

// Writes the delta time from `last` to `tick`, bridging what one quantity
// cannot hold with empty text events. False where a bridge was written,
// which cancels running status.
bool appendDelta(std::string& out, std::uint64_t& last, std::uint64_t tick) {
    bool bridged = false;
    // The difference is unsigned, so tick must not be before last.
    while (tick - last > kLongestDelta) {
        appendQuantity(out, kLongestDelta);
        out += "\xFF\x01";
        // Appended on its own, as a zero byte inside the literal would end it early. It is the
        // text event's length of 0.
        out += '\0';
        last += kLongestDelta;
        bridged = true;
    }
    appendQuantity(out, static_cast<std::uint32_t>(tick - last));
    last = tick;
    return !bridged;
}

// Merges messages and tempos into one stream of events; each list must already be in tick order,
// since the delta times cannot go back.
std::string trackBytes(const Track& track) {
    std::string out;
    std::uint64_t last = 0;
    std::uint8_t running = 0;
    auto message = track.messages.begin();
    auto tempo = track.tempos.begin();
    while (message != track.messages.end() || tempo != track.tempos.end()) {
        // At equal ticks the tempo goes first, so that a note starting there is already timed by
        // it.
        if (tempo != track.tempos.end() && (message == track.messages.end() || tempo->tick <= message->tick)) {
            appendDelta(out, last, tempo->tick);
            out += "\xFF\x51\x03";
            appendNumber(out, tempo->microsecondsPerQuarter, 3);
            // A meta event cancels running status, so the next message must write its status byte;
            // 0 matches no channel message. This also covers a bridge written by the appendDelta
            // above, whose result is ignored.
            running = 0;
            ++tempo;
            continue;
        }
        if (!appendDelta(out, last, message->tick)) running = 0;
        if (message->status != running) out += static_cast<char>(message->status);
        running = message->status;
        out += static_cast<char>(message->data1);
        if (dataBytes(message->status) == 2) out += static_cast<char>(message->data2);
        ++message;
    }
    // Where the track's end lies before its last event, the end-of-track event follows that event
    // with a delta of 0.
    appendDelta(out, last, std::max(last, track.end));
    out += "\xFF\x2F";
    out += '\0';
    return out;
}

}  // namespace

std::string FormatError::toString() const { return "byte " + std::to_string(offset) + ": " + reason; }

ReadResult read(std::string_view bytes) {
    Faults faults;
    File file;
    // A file refused midway is dropped whole: the caller gets either a complete File or the fault,
    // not the tracks read so far.
    if (!readFile(bytes, faults, file)) return {std::nullopt, std::move(faults.first)};
    return {std::move(file), std::nullopt};
}

std::string write(const File& file) {
    std::string out = "MThd";
    appendNumber(out, 6, 4);
    appendNumber(out, file.format, 2);
    appendNumber(out, static_cast<std::uint32_t>(file.tracks.size()), 2);
    appendNumber(out, file.ticksPerQuarter, 2);
    for (const Track& track : file.tracks) {
        // Built before its header is written, because the chunk's length comes ahead of its bytes.
        std::string bytes = trackBytes(track);
        out += "MTrk";
        appendNumber(out, static_cast<std::uint32_t>(bytes.size()), 4);
        out += bytes;
    }
    return out;
}

}  // namespace mmlconv::midi
