// Dotted-tie expansion.
//
// A dot after a note lengthens it by half, and "&" ties a note to the next.
// The produced dialect cannot play a dotted note before a tie, so the dots
// become tied notes: each dot a tie and the same note again, letter and
// accidental, at twice the length number of the one before it (half the
// duration), and the last of them keeps the tie to what followed. So c4.&d
// becomes c4&c8&d, C+4.&D becomes C+4&C+8&D, and c4..&d becomes c4&c8&c16&d.
// A note without a length number has the default length: l8d.&e becomes
// l8d&d16&e. The note before the dots is a note letter, an optional
// accidental ("+", "#" or "-") and optional digits; a run of dots before a
// tie that follows anything else (O4.&, r8.&, a blank) stays as it stands.
// So does a run whose last tied note would have a length number too large
// for 64 bits.
#include "passes/dotted_ties.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "passes/passes.hpp"
#include "stage/byte_search.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/run_stage.hpp"

namespace mmlconv {

namespace {

constexpr std::uint64_t kLargest = INT64_MAX;

// The decimal text of every number below a thousand, padded for one
// fixed-size move: the tied notes' lengths are almost always among them.
struct Decimal {
    std::array<char, 4> bytes;
    std::size_t size;
};

constexpr auto kDecimals = [] {
    std::array<Decimal, 1000> decimals{};
    for (int value = 0; value < 1000; ++value) {
        Decimal& d = decimals[value];
        if (value >= 100) d.bytes[d.size++] = static_cast<char>('0' + value / 100);
        if (value >= 10) d.bytes[d.size++] = static_cast<char>('0' + value / 10 % 10);
        d.bytes[d.size++] = static_cast<char>('0' + value % 10);
    }
    return decimals;
}();

[[gnu::cold, gnu::noinline]] char* appendLargeLength(char* out, std::uint64_t value) {
    return std::to_chars(out, out + 20, value).ptr;
}

// Writes the decimal text of `value` at `out`, which has room for twenty
// bytes; returns its end.
[[gnu::always_inline]] inline char* appendLength(char* out, std::uint64_t value) {
    if (value >= kDecimals.size()) return appendLargeLength(out, value);
    std::memcpy(out, kDecimals[value].bytes.data(), 4);
    return out + kDecimals[value].size;
}

}  // namespace

template <typename OnNote>
[[gnu::always_inline]] inline auto TrailingNote::read(std::string_view text, const TrailingNote& before,
                                                      OnNote onNote) {
    // From the end: the digits, then an accidental, then the letter. Where
    // the text runs out first, the note began before it. The commonest notes
    // first, read from the last three bytes at once: what is done with them
    // is then made for each, knowing what it holds. (Two bytes may be all a
    // console word holds before its dot: c4.&d.)
    if (const std::size_t size = text.size(); size >= 2) {
        const auto last = static_cast<unsigned char>(text[size - 1]);
        const auto second = static_cast<unsigned char>(text[size - 2]);
        if (isDigit(last)) {
            if (isNoteLetter(second)) return onNote(make(second, 0, kHasDigits, last - '0'));
            if (size >= 3 && isDigit(second) && isNoteLetter(static_cast<unsigned char>(text[size - 3]))) {
                return onNote(make(static_cast<unsigned char>(text[size - 3]), 0, kHasDigits,
                                   10 * (second - '0') + (last - '0')));
            }
        } else if (isNoteLetter(last)) {
            return onNote(make(last, 0, 0, 0));
        }
    }
    return onNote(ofAnyLength(text, before));
}

TrailingNote TrailingNote::of(std::string_view text, const TrailingNote& before) {
    return read(text, before, [](const TrailingNote& note) { return note; });
}

TrailingNote TrailingNote::ofAnyLength(std::string_view text, const TrailingNote& before) {
    std::size_t start = text.size();
    while (start > 0 && isDigit(static_cast<unsigned char>(text[start - 1]))) --start;
    const std::string_view digits = text.substr(start);
    int letter = 0, accidental = 0;
    std::uint32_t flags = 0;
    std::uint64_t length = 0;
    if (start == 0) {
        if (!before.any()) return {};
        letter = before.letter();
        accidental = before.accidental();
        flags = before.bits & (kHasDigits | kTooLong);
        length = before.length;
    } else {
        const auto c = static_cast<unsigned char>(text[start - 1]);
        if (isNoteLetter(c)) {
            letter = c;
        } else if (!isAccidental(c)) {
            return {};
        } else if (start >= 2 && isNoteLetter(static_cast<unsigned char>(text[start - 2]))) {
            letter = static_cast<unsigned char>(text[start - 2]);
            accidental = c;
        } else if (start == 1 && before.any() && before.accidental() == 0 && !before.hasDigits()) {
            letter = before.letter();
            accidental = c;
        } else {
            return {};
        }
    }
    for (char digit : digits) {
        if (length > (kLargest - 9) / 10) flags |= kTooLong;
        if ((flags & kTooLong) == 0) length = 10 * length + static_cast<std::uint64_t>(digit - '0');
        flags |= kHasDigits;
    }
    return make(letter, accidental, flags, length);
}

std::string convertDotSlur(std::string text) {
    if (text.find(".&") == std::string::npos) return text;
    return runStage<DottedTiesStage>(text);
}

namespace {
// Whether a run of `dots` dots becomes tied notes whose first length number
// is twice `length`: the last must fit in 64 bits.
bool fits(bool tooLong, std::uint64_t length, std::uint64_t dots) {
    return !tooLong && (length == 0 || (dots < 63 && length <= kLargest >> dots));
}
}  // namespace

// The tied notes that replace a run of `dots` dots after `note`, the first
// at twice `length`, from `source`, the first dot; each later one from the
// dot after.
template <typename Track>
[[gnu::always_inline]] inline void DottedTiesStage::writeTiedNotes(StageOutput::Cursor<Track>& out, std::size_t written,
                                                                   std::size_t dot, const TrailingNote& note,
                                                                   std::uint64_t length, std::uint64_t dots,
                                                                   Source source) {
    const char letter = note.letter(), accidental = note.accidental();
    auto writeNote = [&out, letter, accidental](char* added, std::uint64_t noteLength, Source from) {
        added[0] = '&';
        added[1] = letter;
        char* digits = added + 2;
        if (accidental != 0) *digits++ = accidental;
        out.commit(appendLength(digits, noteLength), from.writtenBy(Origin::kDottedTies));
    };
    writeNote(out.passThenRoom(written, dot), length << 1, source);
    // A note with more than one dot is rare. (Of length 0, it may have any
    // number of them, each a note of length 0.) Each tied note comes from
    // its own dot: the dots of a run are input bytes as they stand, one
    // after another.
    if (dots > 1) [[unlikely]] {
        for (std::uint64_t k = 2; k <= dots; ++k)
            writeNote(out.room(), length == 0 ? 0 : length << k, Source::at(source.position + k - 1, source.pass()));
    }
}

template <typename Track>
void DottedTiesStage::releaseDots(StageOutput::Cursor<Track>& out) {
    // Held dots came from the input as they stand: no pass writes a dot.
    for (std::uint64_t done = 0; done < dots_;) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(dots_ - done, StageOutput::kRoom));
        char* room = out.room();
        std::memset(room, '.', StageOutput::kRoom);
        out.commitInput(room + count, Source::at(firstDot_.position + done));
        done += count;
    }
    dots_ = 0;
}

// A single dot before a tie, at `dot`: rewritten where a note stands before
// it and its tied note's length fits. Returns whether it was.
template <typename Track>
[[gnu::always_inline]] inline bool DottedTiesStage::tieOneDot(StageOutput::Cursor<Track>& out, std::string_view text,
                                                              std::size_t written, std::size_t dot) {
    return TrailingNote::read(std::string_view(text.data(), dot), note_, [&](const TrailingNote& note) {
        if (!note.any()) return false;
        const std::uint64_t length = note.hasDigits() ? note.length : static_cast<std::uint64_t>(length_.before(dot));
        if (!fits(note.tooLong(), length, 1)) return false;
        writeTiedNotes(out, written, dot, note, length, 1, out.sourceAt(dot, Origin::kInput));
        return true;
    });
}

// Any other run of dots, from `run`: rewritten, left as it stands, or held
// where it reaches the end of the chunk. Returns where the run ends, and
// moves `written` past what it wrote.
template <typename Track, bool kLast>
[[gnu::noinline]] DottedTiesStage::TakenRun DottedTiesStage::takeRun(Chunk chunk, std::size_t written,
                                                                     std::size_t run) {
    const std::string_view text = chunk.bytes;
    const std::size_t size = text.size();
    std::size_t dot = run + 1;
    while (dot < size && text[dot] == '.') ++dot;
    if (dot < size ? text[dot] != '&' : kLast) return {dot, written};
    // A run that no note stands before stays as it stands, whatever follows
    // it.
    const TrailingNote note = TrailingNote::of(std::string_view(text.data(), run), note_);
    if (!note.any()) return {dot, written};
    const std::uint64_t length = note.hasDigits() ? note.length : static_cast<std::uint64_t>(length_.before(run));
    StageOutput::Cursor<Track> out(out_, chunk);
    if (dot == size) {
        // The run may go on in the next chunk.
        out.pass(written, run);
        out.release();
        dots_ = dot - run;
        runNote_ = note;
        runLength_ = length;
        firstDot_ = out.sourceAt(run, Origin::kInput);
        return {dot, size};
    }
    if (fits(note.tooLong(), length, dot - run)) {
        writeTiedNotes(out, written, run, note, length, dot - run, out.sourceAt(run, Origin::kInput));
        written = dot;
    }
    out.release();
    return {dot, written};
}

template <typename Track, bool kLast>
void DottedTiesStage::feed(Chunk chunk, std::size_t readablePast) {
    // Searching again from the start after each rewrite finds the next run of
    // dots before a tie further on: a rewrite replaces a whole run and ends in
    // the tie that followed it, so it makes no new one; and it never changes
    // the note before a later run, which is read back from that run only as
    // far as digits, an accidental and a letter go, never across a tie. So
    // one walk from the left rewrites every run in turn, reading each note
    // from the text as it came. A run of any length is held as a count, with
    // the note before it, until the byte after it shows whether a tie follows.
    StageOutput::Cursor<Track> out(out_, chunk, readablePast);
    const std::string_view text = chunk.bytes;
    const std::size_t size = text.size();
    length_.begin(text);
    std::size_t written = 0, i = 0;
    if (dots_ > 0) {
        // The run the last chunk ended in.
        while (i < size && text[i] == '.') ++i;
        if (i == size) {
            dots_ += size;
            written = size;
        } else if (text[i] == '&' && fits(runNote_.tooLong(), runLength_, dots_ + i)) {
            writeTiedNotes(out, 0, 0, runNote_, runLength_, dots_ + i, firstDot_);
            dots_ = 0;
            written = i;
        } else {
            // The dots of this chunk pass with it.
            releaseDots(out);
        }
    }
    if (i < size) {
        // The dots are taken a window at a time, one bit each; a run of
        // several is taken at its first, and its other bits passed over.
        std::size_t resume = i;
        // (The set as a lambda of its own: handed isDot itself, the scan
        // costs a short word a few instructions more.)
        const auto dot = [](auto c) { return isDot(c); };
        ByteScanner(text, dot, readablePast).each(i, [&](std::size_t run) {
            if (run < resume) return true;
            if (run + 1 < size && text[run + 1] == '&') {
                // The commonest run by far: one dot, and a tie after it.
                resume = run + 1;
                if (tieOneDot(out, text, written, run)) written = run + 1;
                return true;
            }
            // Anything else is rare: it is written through a cursor of its
            // own, so that this loop's stays in registers.
            out.release();
            const TakenRun taken = takeRun<Track, kLast>(chunk, written, run);
            out.resume();
            resume = taken.end;
            written = taken.written;
            return dots_ == 0;
        });
        if constexpr (!kLast) note_ = dots_ > 0 ? TrailingNote{} : TrailingNote::of(text, note_);
    }
    if (written < size) out.pass(written, size);
    out.release();
    if constexpr (!kLast) {
        length_.finish();
        out_.endChunk();
    }
}

void DottedTiesStage::feed(Chunk chunk) { out_.tracked() ? feed<Tracked>(chunk) : feed<Untracked>(chunk); }

void DottedTiesStage::feedLast(Chunk chunk) {
    if (chunk.bytes.empty() || dots_ > 0) return Stage::feedLast(chunk);
    if (last_.fits(chunk)) {
        const Chunk copy = last_.copy(chunk, '\0');
        const std::size_t readable = last_.readablePast(copy.bytes.size());
        out_.tracked() ? feed<Tracked, true>(copy, readable) : feed<Untracked, true>(copy, readable);
    } else {
        out_.tracked() ? feed<Tracked, true>(chunk) : feed<Untracked, true>(chunk);
    }
    restart();
    out_.finish();
}

void DottedTiesStage::skip(std::string_view stretch) { note_ = TrailingNote::of(stretch, note_); }

void DottedTiesStage::finish() {
    // A run of dots at the end of the text has no tie after it.
    if (out_.tracked()) {
        StageOutput::Cursor<Tracked> out(out_, {});
        releaseDots(out);
        out.release();
    } else {
        StageOutput::Cursor<Untracked> out(out_, {});
        releaseDots(out);
        out.release();
    }
    restart();
    out_.finish();
}

}  // namespace mmlconv
