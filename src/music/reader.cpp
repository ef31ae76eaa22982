// The streaming reader of the music model: the rules are in music.hpp.
//
// A command is read where it starts, in one go, from its letter to the
// byte that ends it, as every reader of MML reads commands
// (stage/mml_commands.hpp): its table says what each byte starts, and bytes
// that start nothing are passed over. Only a command that a chunk cuts is
// read on byte by byte, by that table's parts, in the next chunk: the byte
// that does not go on with it (a layout byte never does) completes it and
// is read afresh, as the first byte of whatever follows.
// The track being read holds what its commands set, its time, and the one
// note that may wait for a tie: a note is reported once nothing can
// lengthen it. What the listener is not told of is not made: a listener of
// commands and problems has no notes built and no seconds computed, and
// where no one hears of notes one by one, a run of plain notes and rests
// (letters alone) is found 64 bytes at a time and moves the time on in one
// step.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

#include "music/exact.hpp"
#include "music/music.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/mml_commands.hpp"

namespace mmlconv::music {

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// What continues a note after its letter: an accidental, a digit, a dot, a
// tie.
constexpr bool isNoteContinuation(unsigned char c) { return kCommandBytes[c] != CommandByte::kOther; }
// What may follow a note or rest letter in a run: neither what continues it
// nor what starts another command but a note or rest (a note number too, in
// either dialect).
constexpr std::array<bool, 256> kGoesOnInRun = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const CommandStart start = kStartsWithNoteNumbers[static_cast<std::size_t>(c)];
        table[static_cast<std::size_t>(c)] =
            !isNoteContinuation(static_cast<unsigned char>(c)) &&
            (start == CommandStart::kNothing || start == CommandStart::kNote || start == CommandStart::kRest);
    }
    return table;
}();
// What a run of plain notes and rests cannot hold, for a search 64 bytes at
// a time: a byte that starts another command (in the accepted dialect, a
// note number too) or continues a note. Whatever else there is, the run
// passes over.
template <Dialect dialect>
inline constexpr auto endsPlainRun = [](auto c) {
    const auto lower = c | 0x20;
    auto starts = (lower == 'o') | (lower == 'l') | (lower == 'v') | (lower == 't') | (c == '<') | (c == '>');
    if constexpr (dialect == Dialect::kAccepted) starts = starts | (lower == 'n');
    // "+", ",", "-" and "." stand together.
    return starts | (static_cast<decltype(c)>(c - '+') <= 3) | (static_cast<decltype(c)>(c - '0') <= 9) | (c == '&') |
           (c == '#');
};

// The digits of a command, read as far as 2^63 - 1 goes.
struct Number {
    std::uint64_t value = 0;
    std::uint64_t digits = 0;
    bool tooLarge = false;

    void add(unsigned char c) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Up to 18 digits fit whatever they are.
        if (++digits <= 18) {
            value = value * 10 + digit;
            return;
        }
        if (tooLarge || value > (static_cast<std::uint64_t>(kLargest) - digit) / 10) {
            tooLarge = true;
        } else {
            value = value * 10 + digit;
        }
    }
    bool written() const { return digits != 0; }
    std::int64_t shown() const { return tooLarge ? kLargest : static_cast<std::int64_t>(value); }
};

// The command being read.
struct Reading {
    CommandKind kind = CommandKind::kNote;
    unsigned char letter = 0;
    std::uint64_t at = 0;
    std::uint64_t size = 0;
    int semitone = 0;  // a note's letter and accidental
    Number number;
    std::uint64_t dots = 0;
    std::uint64_t firstDot = 0;
    bool tied = false;
    Origin origin = Origin::kInput;        // of the letter
    Origin numberOrigin = Origin::kInput;  // of the first digit
};

// The track being read.
struct Track {
    std::uint64_t number = 1;
    int octave = 4;
    std::uint64_t defaultLength = 4;
    int volume = 100;
    std::uint64_t tempo = 120;
    // The time, exactly: while every length so far has a power of two
    // below it, `ticks` of 1/2^tickTwos (not reduced), which a length is
    // added to in a shift and an add; from the first other length, or a sum
    // too large for 64 bits so, `time`, a reduced fraction.
    bool ticking = true;
    int tickTwos = 0;
    std::uint64_t ticks = 0;
    Fraction time;

    Fraction now() const {
        if (!ticking) return time;
        if (ticks == 0) return Fraction{0, 1};
        const int common = std::min(tickTwos, std::countr_zero(ticks));
        return Fraction{ticks >> common, std::uint64_t{1} << (tickTwos - common)};
    }
    // Moves the time on by `length` in ticks, where it can.
    bool tick(Fraction length) {
        if (!ticking || (length.denominator & (length.denominator - 1)) != 0) return false;
        const int twos = std::countr_zero(length.denominator);
        std::uint64_t from = ticks;
        int fromTwos = tickTwos;
        if (twos > fromTwos) {
            // Finer ticks: the count so far in them.
            const int finer = twos - fromTwos;
            if (from != 0 && std::countl_zero(from) < finer) return false;
            from <<= finer;
            fromTwos = twos;
        }
        const int shift = fromTwos - twos;
        if (shift != 0 && std::countl_zero(length.numerator) < shift) return false;
        std::uint64_t sum = 0;
        if (__builtin_add_overflow(from, length.numerator << shift, &sum)) return false;
        ticks = sum;
        tickTwos = fromTwos;
        return true;
    }
    bool exact = true;     // false once a time did not fit
    double tempoFrom = 0;  // where the tempo in force was set, in whole notes
    double secondsAtTempoFrom = 0;
    // Whether a note ending in a tie waits for the next (the reader's
    // `tied`).
    bool hasTied = false;
};

// C D E F G A B for the letters a to g.
constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};

// The small scale of the accepted dialect, 0-15, heard on the wide scale.
int wideVolume(std::uint64_t small) {
    if (small == 0) return 0;
    if (small <= 3) return 30;
    if (small <= 9) return static_cast<int>(small) * 10;
    if (small <= 12) return 100;
    return 120;
}

}  // namespace

struct Reader::State {
    State(Listener& listener, Dialect dialect, AtComma atComma)
        : listener(listener),
          hears(listener.hears()),
          dialect(dialect),
          atComma(atComma),
          starts(dialect == Dialect::kAccepted ? kStartsWithNoteNumbers : kStartsWithoutNoteNumbers),
          runs(!hearsAny(heard::kPlacements)) {}

    Listener& listener;
    const unsigned hears;
    Dialect dialect;
    AtComma atComma;
    const CommandStarts& starts;
    // Whether plain notes and rests are read a run at a time: where no one
    // hears where each stands.
    const bool runs;
    // Where no run is read before, in the chunk: one whose time did not fit
    // in one step is read command by command.
    std::size_t runsFrom = 0;
    std::uint64_t position = 0;  // of the next byte, where no sources are given
    std::uint64_t previous = 0;  // the position of the byte before
    int capitalMs = 0;           // "M"s just read, up to 2: an "L" after them may be the header
    // How far the command being read has come (kEnded: none under way),
    // and whether it is an "L" after "MM", which is no command if "@"
    // follows (then in the part of a length's letter).
    CommandPart part = CommandPart::kEnded;
    bool headerL = false;
    Reading reading;
    Track track;
    // The note ending in a tie, waiting for the next, where the track
    // `hasTied`. Where the listener hears no notes only its pitch and
    // length are kept.
    Note tied{};
    // Commands not yet told, for the listener to take in runs.
    static constexpr std::size_t kRun = 128;
    std::array<Command, kRun> commands;
    std::size_t commandsHeld = 0;

    // The chunk being read.
    const unsigned char* text = nullptr;
    std::size_t size = 0;
    const Source* sources = nullptr;
    std::uint64_t base = 0;

    std::uint64_t at(std::size_t i) const { return sources != nullptr ? sources[i].position : base + i; }
    Origin originOf(std::size_t i) const { return sources != nullptr ? sources[i].pass() : Origin::kInput; }
    bool hearsAny(unsigned what) const { return (hears & what) != 0; }

    void feed(std::string_view bytes, const Source* given);
    std::size_t readFrom(std::size_t i);
    bool afterTwoMs(std::size_t i) const;
    std::size_t readNote(std::size_t i, CommandKind kind, unsigned char letter);
    [[gnu::noinline]] std::size_t readRun(std::size_t i);
    void playRun(std::size_t i, std::size_t end, std::uint64_t ticks, std::uint64_t length);
    template <Dialect dialect>
    std::size_t findRunEnd(std::size_t i, std::uint64_t& count) const;
    std::size_t readDigits(std::size_t i, CommandKind kind, unsigned char letter, std::uint64_t from);
    std::size_t readNoteNumberDots(std::size_t j);
    std::size_t readOctave(std::size_t i, unsigned char letter);
    std::size_t readHeaderL(std::size_t i);
    void comma();

    std::size_t continueFrom(std::size_t i);
    bool continues(unsigned char c, std::size_t i);
    void start(CommandKind kind, unsigned char letter, std::uint64_t from, CommandPart next);
    void startHeaderLength();
    void complete();
    void completeNote();
    bool ticksPlainly(std::uint64_t lengthNumber);
    void completeNoteNumber();
    void completeSetting();
    [[gnu::noinline]] void setTempo(std::uint64_t value);
    bool tieNoteNumber();
    void moveOctave(int step, CommandKind kind, std::uint64_t from);
    void endTrack();
    void reset();

    std::optional<Fraction> lengthPlayed(std::uint64_t lengthNumber, std::uint64_t dots);
    void play(int pitch, std::optional<Fraction> length, bool tieAfter);
    void rest(std::optional<Fraction> length);
    bool advance(Fraction length);
    void stopTiming();
    void releaseTied();
    double secondsAt(Fraction time) const;

    // Every event but a command tells the commands held first, so that the
    // listener hears them all in order.
    void tellCommands() {
        if (commandsHeld == 0) return;
        listener.commands(std::span<const Command>(commands.data(), commandsHeld));
        commandsHeld = 0;
    }
    void report(ProblemKind kind, std::int64_t value, std::uint64_t from) {
        if (!hearsAny(heard::kProblems)) return;
        tellCommands();
        listener.problem({from, kind, value});
    }
    void report(ProblemKind kind, std::int64_t value) { report(kind, value, reading.at); }
    void hold(const Command& command) {
        if (!hearsAny(heard::kCommands)) return;
        commands[commandsHeld] = command;
        if (++commandsHeld == kRun) tellCommands();
    }
    void reportCommand(std::int64_t value, bool written) {
        hold({reading.kind, reading.at, reading.size, value, written, reading.dots, reading.firstDot, reading.origin,
              reading.numberOrigin});
    }
};

void Reader::State::feed(std::string_view bytes, const Source* given) {
    text = reinterpret_cast<const unsigned char*>(bytes.data());
    size = bytes.size();
    sources = given;
    base = position;
    runsFrom = 0;
    if (size == 0) return;
    std::size_t i = part != CommandPart::kEnded ? continueFrom(0) : 0;
    while (i < size) i = readFrom(i);
    tellCommands();
    // What the next chunk reads on from: the "M"s just read (counted before
    // the positions move on), the last byte's position.
    int ms = 0;
    std::size_t j = size;
    while (ms < 2 && j > 0 && text[j - 1] == 'M') {
        ++ms;
        --j;
    }
    if (j == 0) ms = std::min(2, ms + capitalMs);
    capitalMs = ms;
    previous = at(size - 1);
    position = previous + 1;
}

// Whether the two bytes before byte `i` are "M"s, those of an earlier chunk
// too.
bool Reader::State::afterTwoMs(std::size_t i) const {
    int ms = 0;
    std::size_t j = i;
    while (ms < 2 && j > 0 && text[j - 1] == 'M') {
        ++ms;
        --j;
    }
    if (j == 0) ms += capitalMs;
    return ms >= 2;
}

// Reads what starts at byte `i`, with no command under way; returns the
// byte after what it read.
[[gnu::always_inline]] inline std::size_t Reader::State::readFrom(std::size_t i) {
    const unsigned char c = text[i];
    switch (starts[c]) {
        case CommandStart::kNothing: {
            // Bytes that start nothing, as many as there are.
            ++i;
            while (i < size && starts[text[i]] == CommandStart::kNothing) ++i;
            return i;
        }
        case CommandStart::kNote:
            return readNote(i, CommandKind::kNote, c);
        case CommandStart::kRest:
            return readNote(i, CommandKind::kRest, c);
        case CommandStart::kOctave:
            return readOctave(i, c);
        case CommandStart::kLength:
            if (c == 'L' && afterTwoMs(i)) return readHeaderL(i);
            return readDigits(i, CommandKind::kLength, c, at(i));
        case CommandStart::kVolume:
            return readDigits(i, CommandKind::kVolume, c, at(i));
        case CommandStart::kTempo:
            return readDigits(i, CommandKind::kTempo, c, at(i));
        case CommandStart::kNoteNumber:
            return readDigits(i, CommandKind::kNoteNumber, c, at(i));
        case CommandStart::kOctaveUp:
            moveOctave(1, CommandKind::kOctaveUp, at(i));
            return i + 1;
        case CommandStart::kOctaveDown:
            moveOctave(-1, CommandKind::kOctaveDown, at(i));
            return i + 1;
        case CommandStart::kComma:
            comma();
            return i + 1;
    }
    return i + 1;
}

// A note or rest from its letter at `i`: accidental (notes), digits, dots,
// tie (notes), in that order, each optional. Where the chunk ends first, the
// command waits in the part it reached.
[[gnu::always_inline]] inline std::size_t Reader::State::readNote(std::size_t i, CommandKind kind,
                                                                  unsigned char letter) {
    const bool note = kind == CommandKind::kNote;
    start(kind, letter, at(i), note ? CommandPart::kNoteLetter : CommandPart::kRestLetter);
    reading.origin = originOf(i);
    if (note) reading.semitone = kSemitones[(letter | 0x20) - 'a'];
    std::size_t j = i + 1;
    if (j == size) return j;
    if (note && isAccidental(text[j])) {
        reading.semitone += text[j] == '-' ? -1 : 1;
        ++j;
        part = CommandPart::kNoteAccidental;
    }
    for (; j < size && isDigit(text[j]); ++j) {
        reading.number.add(text[j]);
        part = note ? CommandPart::kNoteDigits : CommandPart::kRestDigits;
    }
    if (j < size && text[j] == '.') {
        reading.firstDot = at(j);
        const std::size_t first = j;
        while (j < size && text[j] == '.') ++j;
        reading.dots = j - first;
        part = note ? CommandPart::kNoteDots : CommandPart::kRestDots;
    }
    reading.size = j - i;
    if (j == size) return j;
    // A letter alone, and no tie before it, that a run may go on from (a
    // run of one costs more than the letter read on its own): maybe a run.
    if (j == i + 1 && runs && kGoesOnInRun[text[j]] && !track.hasTied && i >= runsFrom) {
        if (const std::size_t end = readRun(i); end != i) {
            part = CommandPart::kEnded;
            return end;
        }
    }
    if (note && text[j] == '&') {
        reading.tied = true;
        ++reading.size;
        ++j;
    }
    complete();
    return j;
}

// A run of plain notes and rests from the letter at `i`, where the track
// moves on by each in one step: the run ends at the first byte it cannot
// hold, and a letter just before an accidental, digits, dots or a tie, or
// at the end of the chunk, is left to be read as a command of its own.
// Their time is the default length times their number, added in ticks at
// once. Returns `i` where there is no such run. The letter at `i` is not
// followed by what continues it, and no tie waits for it.
std::size_t Reader::State::readRun(std::size_t i) {
    const std::uint64_t length = track.defaultLength;
    if (track.exact && (!track.ticking || (length & (length - 1)) != 0)) return i;
    std::uint64_t count = 0;
    const std::size_t stop = dialect == Dialect::kAccepted ? findRunEnd<Dialect::kAccepted>(i, count)
                                                           : findRunEnd<Dialect::kWritten>(i, count);
    std::size_t end = stop;
    if ((stop == size || isNoteContinuation(text[stop])) && isNoteOrRestLetter(text[stop - 1])) {
        --end;
        --count;
    }
    if (end == i) return i;
    const std::string_view run(reinterpret_cast<const char*>(text) + i, end - i);
    if (track.exact) {
        const std::uint64_t fromTicks = track.ticks;
        const int fromTwos = track.tickTwos;
        if (!track.tick(Fraction{count, length})) {
            // Too long a time for ticks: command by command, as far as the
            // run goes.
            runsFrom = end;
            return i;
        }
        if (hearsAny(heard::kNotes)) {
            playRun(i, end, fromTicks << (track.tickTwos - fromTwos), length);
            return end;
        }
    }
    if (hearsAny(heard::kCommands)) {
        tellCommands();
        listener.plainRun(
            {run, sources != nullptr ? sources + i : nullptr, base + i, static_cast<std::int64_t>(length)});
    }
    return end;
}

// The notes of a run from byte `i` to `end`, for a listener of notes, each
// told once its command is: the track's time, already moved on past the
// run, stood at `ticks` before it, each letter a default `length` on.
void Reader::State::playRun(std::size_t i, std::size_t end, std::uint64_t ticks, std::uint64_t length) {
    const int twos = track.tickTwos;
    const std::uint64_t step = std::uint64_t{1} << (twos - std::countr_zero(length));
    const auto time = [twos](std::uint64_t at) {
        if (at == 0) return Fraction{0, 1};
        const int common = std::min(twos, std::countr_zero(at));
        return Fraction{at >> common, std::uint64_t{1} << (twos - common)};
    };
    const bool seconds = !hearsAny(heard::kNotesWithoutSeconds);
    for (std::size_t k = i; k < end; ++k) {
        const unsigned char c = text[k];
        if (!isNoteOrRestLetter(c)) continue;
        const bool rest = c == 'r';
        const CommandKind kind = rest ? CommandKind::kRest : CommandKind::kNote;
        const Origin origin = originOf(k);
        hold({kind, at(k), 1, static_cast<std::int64_t>(length), false, 0, 0, origin, origin});
        const std::uint64_t from = ticks;
        ticks += step;
        if (rest) continue;
        const Fraction start = time(from);
        Note note{track.number,
                  start,
                  Fraction{1, length},
                  12 * track.octave + kSemitones[(c | 0x20) - 'a'],
                  track.volume,
                  at(k),
                  1,
                  0,
                  0};
        if (seconds) {
            note.startSeconds = secondsAt(start);
            note.lengthSeconds = secondsAt(time(ticks)) - note.startSeconds;
        }
        tellCommands();
        listener.note(note);
    }
}

// The first byte from `i` that a run cannot hold, or the chunk's end; and
// in `count`, the letters before it. Both from one look at 64 bytes at a
// time: a mask of the bytes that end the run and one of the letters.
template <Dialect dialect>
std::size_t Reader::State::findRunEnd(std::size_t i, std::uint64_t& count) const {
    constexpr auto ends = endsPlainRun<dialect>;
    // The letter at `i` is in the run.
    std::size_t j = i + 1;
    count = 1;
    constexpr std::size_t kBlock = sizeof(ByteBlock);
    if (j + kBlock <= size) {
        // One block first: most runs end in it.
        ByteBlock block;
        std::memcpy(&block, text + j, sizeof block);
        const std::uint64_t endMask = laneBits(ends(block));
        const std::uint64_t letterMask = laneBits(isNoteOrRestLetter(block));
        if (endMask != 0) {
            const int first = std::countr_zero(endMask);
            count += static_cast<std::uint64_t>(std::popcount(letterMask & ((std::uint64_t{1} << first) - 1)));
            return j + static_cast<std::size_t>(first);
        }
        count += static_cast<std::uint64_t>(std::popcount(letterMask));
        j += kBlock;
    }
    for (; j + 4 * kBlock <= size; j += 4 * kBlock) {
        std::uint64_t endMask = 0, letterMask = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            ByteBlock block;
            std::memcpy(&block, text + j + k * kBlock, sizeof block);
            endMask |= laneBits(ends(block)) << (k * kBlock);
            letterMask |= laneBits(isNoteOrRestLetter(block)) << (k * kBlock);
        }
        if (endMask != 0) {
            const int first = std::countr_zero(endMask);
            count += static_cast<std::uint64_t>(std::popcount(letterMask & ((std::uint64_t{1} << first) - 1)));
            return j + static_cast<std::size_t>(first);
        }
        count += static_cast<std::uint64_t>(std::popcount(letterMask));
    }
    for (; j < size && !ends(text[j]); ++j) count += isNoteOrRestLetter(text[j]) ? 1 : 0;
    return j;
}

// A length, volume, tempo or note-number command from the letter at `i`
// (standing at `from`): its digits, and after a note number's, dots and a
// tie.
[[gnu::always_inline]] inline std::size_t Reader::State::readDigits(std::size_t i, CommandKind kind,
                                                                    unsigned char letter, std::uint64_t from) {
    const bool noteNumber = kind == CommandKind::kNoteNumber;
    start(kind, letter, from, noteNumber ? CommandPart::kNoteNumberLetter : CommandPart::kNumberLetter);
    reading.origin = originOf(i);
    std::size_t j = i + 1;
    reading.numberOrigin = j < size && isDigit(text[j]) ? originOf(j) : reading.origin;
    for (; j < size && isDigit(text[j]); ++j) reading.number.add(text[j]);
    reading.size += j - (i + 1);
    if (j == size) {
        if (reading.number.written()) part = noteNumber ? CommandPart::kNoteNumberDigits : CommandPart::kNumberDigits;
        return j;
    }
    if (noteNumber && reading.number.written()) {
        if (text[j] == '.') {
            reading.firstDot = at(j);
            part = CommandPart::kNoteNumberDots;
            return readNoteNumberDots(j);
        }
        if (text[j] == '&') {
            tieNoteNumber();
            return j + 1;
        }
    }
    complete();
    return j;
}

// The dots after a note number, from the first at `j`, and a tie after them.
std::size_t Reader::State::readNoteNumberDots(std::size_t j) {
    const std::size_t first = j;
    while (j < size && text[j] == '.') ++j;
    reading.dots += j - first;
    reading.size += j - first;
    if (j == size) return j;
    if (text[j] == '&') {
        tieNoteNumber();
        return j + 1;
    }
    complete();
    return j;
}

[[gnu::always_inline]] inline std::size_t Reader::State::readOctave(std::size_t i, unsigned char letter) {
    start(CommandKind::kOctave, letter, at(i), CommandPart::kOctaveLetter);
    reading.origin = originOf(i);
    const std::size_t j = i + 1;
    if (j == size) return j;
    if (!isDigit(text[j])) {
        complete();
        return j;
    }
    reading.number.add(text[j]);
    ++reading.size;
    complete();
    return j + 1;
}

// An "L" after "MM": the header "MML@" where "@" follows, which is no
// command; otherwise a length command.
std::size_t Reader::State::readHeaderL(std::size_t i) {
    const std::size_t j = i + 1;
    if (j == size) {
        headerL = true;
        part = CommandPart::kNumberLetter;
        return j;
    }
    if (text[j] == '@') return j + 1;
    return readDigits(i, CommandKind::kLength, 'L', at(i));
}

void Reader::State::comma() {
    endTrack();
    const std::uint64_t next = track.number + 1;
    track = Track{};
    track.number = next;
    if (atComma == AtComma::kUnknown) {
        track.octave = kUnknownOctave;
        track.defaultLength = kUnknownLength;
        track.volume = kUnknownVolume;
    }
}

// The command a chunk cut, read on from byte `i` of the next one, a byte at
// a time, until a byte completes it; returns the byte to read afresh.
std::size_t Reader::State::continueFrom(std::size_t i) {
    for (; i < size && part != CommandPart::kEnded; ++i) {
        if (!continues(text[i], i)) {
            complete();
            return i;
        }
    }
    return i;
}

// Whether `c`, byte `i`, is the next byte of the command being read, as the
// table of command parts says. A command that `c` ends for certain (a tie,
// an octave's digit) is completed here.
bool Reader::State::continues(unsigned char c, std::size_t i) {
    if (headerL) {
        if (c == '@') {
            headerL = false;
            part = CommandPart::kEnded;
            return true;
        }
        startHeaderLength();
    }
    const CommandPart next = nextPart(part, c);
    if (next == CommandPart::kOutside) return false;
    switch (kCommandBytes[c]) {
        case CommandByte::kAccidental:
            reading.semitone += c == '-' ? -1 : 1;
            break;
        case CommandByte::kDigit:
            // The first digit of a length, volume, tempo or note number.
            if (part == CommandPart::kNumberLetter || part == CommandPart::kNoteNumberLetter)
                reading.numberOrigin = originOf(i);
            reading.number.add(c);
            break;
        case CommandByte::kDot:
            if (reading.dots++ == 0) reading.firstDot = at(i);
            break;
        case CommandByte::kTie:
            reading.tied = true;
            break;
        case CommandByte::kOther:
            break;
    }
    ++reading.size;
    part = next;
    // The game reads an octave's one digit.
    if (next == CommandPart::kEnded || next == CommandPart::kOctaveDigits) complete();
    return true;
}

[[gnu::always_inline]] inline void Reader::State::start(CommandKind kind, unsigned char letter, std::uint64_t from,
                                                        CommandPart next) {
    reading.kind = kind;
    reading.letter = letter;
    reading.at = from;
    reading.size = 1;
    reading.semitone = 0;
    reading.number = Number{};
    reading.dots = 0;
    reading.firstDot = 0;
    reading.tied = false;
    part = next;
}

// The L just before: not the header after all, but a length command.
void Reader::State::startHeaderLength() {
    headerL = false;
    start(CommandKind::kLength, 'L', previous, CommandPart::kNumberLetter);
}

[[gnu::always_inline]] inline void Reader::State::complete() {
    part = CommandPart::kEnded;
    if (reading.kind != CommandKind::kNote && reading.kind != CommandKind::kRest &&
        reading.kind != CommandKind::kNoteNumber)
        return completeSetting();
    const Fraction before = hearsAny(heard::kPlacements) ? track.now() : Fraction{};
    if (reading.kind == CommandKind::kNoteNumber) {
        completeNoteNumber();
    } else {
        completeNote();
    }
    if (hearsAny(heard::kPlacements)) {
        tellCommands();
        listener.placed({track.number, reading.kind, reading.at, reading.size, before, track.now(), track.exact,
                         track.octave, track.defaultLength, track.volume, track.tempo});
    }
}

[[gnu::always_inline]] inline void Reader::State::completeNote() {
    const Number& number = reading.number;
    std::uint64_t lengthNumber = number.written() ? number.value : track.defaultLength;
    if (ticksPlainly(lengthNumber)) {
        reportCommand(number.written() ? number.shown() : static_cast<std::int64_t>(lengthNumber), number.written());
        return;
    }
    reportCommand(number.written() ? number.shown() : static_cast<std::int64_t>(lengthNumber), number.written());
    if (number.written() && !number.tooLarge && number.value == 0) return report(ProblemKind::kLengthZero, 0);
    std::optional<Fraction> length;
    if (number.tooLarge) {
        report(ProblemKind::kNumberTooLarge, static_cast<std::int64_t>(number.digits));
    } else if (track.exact) {
        length = lengthPlayed(lengthNumber, reading.dots);
    }
    if (reading.kind == CommandKind::kRest) return rest(length);
    play(12 * track.octave + reading.semitone, length, reading.tied);
}

void Reader::State::completeNoteNumber() {
    const Number& number = reading.number;
    reportCommand(static_cast<std::int64_t>(track.defaultLength), false);
    // Dots need digits before them, so a problem of the number comes first.
    if (!number.written()) return report(ProblemKind::kNumberMissing, reading.letter);
    bool plays = !number.tooLarge && number.value <= 96;
    if (number.tooLarge) {
        report(ProblemKind::kNumberTooLarge, static_cast<std::int64_t>(number.digits));
    } else if (!plays) {
        report(ProblemKind::kNoteNumberOutOfRange, number.shown());
    }
    if (reading.dots != 0)
        report(ProblemKind::kDotsAfterNoteNumber, static_cast<std::int64_t>(reading.dots), reading.firstDot);
    if (!plays) return;
    play(static_cast<int>(number.value), track.exact ? lengthPlayed(track.defaultLength, 0) : std::nullopt,
         reading.tied);
}

// An "&" after a note number (after its dots, if any) ties it to the next
// note, as after a note.
bool Reader::State::tieNoteNumber() {
    reading.tied = true;
    ++reading.size;
    complete();
    return true;
}

// The usual note or rest, for a listener of neither notes nor placements:
// no tie before or after it, a length of a power of two, and a time that
// fits in ticks: it only moves the time on, in ticks, as the steps below
// would, which it leaves to any other.
[[gnu::always_inline]] inline bool Reader::State::ticksPlainly(std::uint64_t lengthNumber) {
    if (hearsAny(heard::kNotes | heard::kPlacements) || !track.exact || !track.ticking || track.hasTied ||
        reading.tied || reading.number.tooLarge || lengthNumber == 0 || (lengthNumber & (lengthNumber - 1)) != 0 ||
        reading.dots >= 64)
        return false;
    const std::uint64_t twos = static_cast<std::uint64_t>(std::countr_zero(lengthNumber)) + reading.dots;
    if (twos >= 64) return false;
    std::uint64_t ticks = track.ticks;
    int tickTwos = track.tickTwos;
    if (twos > static_cast<std::uint64_t>(tickTwos)) {
        // Finer ticks (the first note of a track, mostly): the count so far
        // in them.
        const int finer = static_cast<int>(twos) - tickTwos;
        if (ticks != 0 && std::countl_zero(ticks) < finer) return false;
        ticks <<= finer;
        tickTwos = static_cast<int>(twos);
    }
    const int shift = tickTwos - static_cast<int>(twos);
    const std::uint64_t numerator = ~std::uint64_t{0} >> (63 - reading.dots);
    if (shift != 0 && std::countl_zero(numerator) < shift) return false;
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(ticks, numerator << shift, &sum)) return false;
    track.ticks = sum;
    track.tickTwos = tickTwos;
    return true;
}

// Octave, length, volume and tempo commands: each sets one value of the
// track, or leaves it as it was and says why.
[[gnu::always_inline]] inline void Reader::State::completeSetting() {
    const Number& number = reading.number;
    reportCommand(number.shown(), number.written());
    if (!number.written()) return report(ProblemKind::kNumberMissing, reading.letter);
    if (number.tooLarge) return report(ProblemKind::kNumberTooLarge, static_cast<std::int64_t>(number.digits));
    std::uint64_t value = number.value;
    switch (reading.kind) {
        case CommandKind::kOctave:
            track.octave = static_cast<int>(value);
            break;
        case CommandKind::kLength:
            if (value == 0) return report(ProblemKind::kLengthZero, 0);
            track.defaultLength = value;
            break;
        case CommandKind::kVolume:
            if (dialect == Dialect::kAccepted) {
                // 100 to 129 are wide-scale values, which conversion passes
                // as they stand; 128 and 129 are above the wide scale.
                if (value >= 100 && value <= 129) {
                    if (value > 127) return report(ProblemKind::kWideVolumeTooLoud, number.shown());
                    track.volume = static_cast<int>(value);
                    break;
                }
                if (value > 15) return report(ProblemKind::kSmallVolumeTooLoud, number.shown());
                track.volume = wideVolume(value);
            } else {
                if (value > 127) return report(ProblemKind::kWideVolumeTooLoud, number.shown());
                track.volume = static_cast<int>(value);
            }
            break;
        default:
            return setTempo(value);
    }
}

// Seconds so far at the old tempo; from here on at the new one.
void Reader::State::setTempo(std::uint64_t value) {
    if (value == 0) return report(ProblemKind::kTempoZero, 0);
    track.secondsAtTempoFrom = secondsAt(track.now());
    track.tempoFrom = track.now().toDouble();
    track.tempo = value;
    if (hearsAny(heard::kTempos)) {
        tellCommands();
        listener.tempo({track.number, track.now(), value, reading.at});
    }
}

void Reader::State::moveOctave(int step, CommandKind kind, std::uint64_t from) {
    int asked = track.octave + step;
    bool inRange = asked >= 0 && asked <= 9;
    if (inRange) track.octave = asked;
    hold({kind, from, 1, track.octave, false, 0});
    if (!inRange) report(ProblemKind::kOctaveOutOfRange, asked, from);
}

void Reader::State::reset() {
    position = 0;
    capitalMs = 0;
    part = CommandPart::kEnded;
    headerL = false;
    reading = Reading{};
    track = Track{};
}

void Reader::State::endTrack() {
    releaseTied();
    if (!hearsAny(heard::kTrackEnds)) return;
    tellCommands();
    listener.trackEnd({track.number, track.now(), secondsAt(track.now()), track.exact});
}

[[gnu::always_inline]] inline std::optional<Fraction> Reader::State::lengthPlayed(std::uint64_t lengthNumber,
                                                                                  std::uint64_t dots) {
    std::optional<Fraction> length = dottedLength(lengthNumber, dots);
    if (!length) report(ProblemKind::kTimeOverflow, 0);
    return length;
}

// A note of `pitch` and `length` (none: not exact, and timing stops), tied
// to the next note where `tieAfter`.
[[gnu::always_inline]] inline void Reader::State::play(int pitch, std::optional<Fraction> length, bool tieAfter) {
    if (!track.exact) return;
    bool joins = track.hasTied && tied.pitch == pitch;
    if (!joins) releaseTied();
    if (!length) return stopTiming();
    if (joins) {
        std::optional<Fraction> joined = add(tied.length, *length);
        if (!joined) {
            report(ProblemKind::kTimeOverflow, 0);
            return stopTiming();
        }
        tied.length = *joined;
    } else if (!tieAfter && !hearsAny(heard::kNotes)) {
        // A note no tie lengthens, that no one hears of: only its time.
        advance(*length);
        return;
    } else {
        track.hasTied = true;
        tied.pitch = pitch;
        tied.length = *length;
        if (hearsAny(heard::kNotes)) {
            const Fraction time = track.now();
            tied = Note{track.number, time, *length, pitch, track.volume, reading.at, reading.size, 0, 0};
            if (!hearsAny(heard::kNotesWithoutSeconds)) tied.startSeconds = secondsAt(time);
        }
    }
    if (!advance(*length)) return;
    if (!tieAfter) releaseTied();
}

[[gnu::always_inline]] inline void Reader::State::rest(std::optional<Fraction> length) {
    if (!track.exact) return;
    releaseTied();
    if (!length) return stopTiming();
    advance(*length);
}

// Moves the track's time on by `length`; where the time does not fit, says
// so and stops timing the track.
[[gnu::always_inline]] inline bool Reader::State::advance(Fraction length) {
    if (track.tick(length)) return true;
    // Not in ticks: as fractions from here on.
    track.time = track.now();
    track.ticking = false;
    std::optional<Fraction> end = add(track.time, length);
    if (!end) {
        report(ProblemKind::kTimeOverflow, 0);
        stopTiming();
        return false;
    }
    track.time = *end;
    return true;
}

// The tied note, if any, is dropped too: the note that failed could have
// joined it.
void Reader::State::stopTiming() {
    track.hasTied = false;
    track.exact = false;
}

// Reports the tied note, which nothing can lengthen any more; it ends at the
// track's time.
[[gnu::always_inline]] inline void Reader::State::releaseTied() {
    if (!track.hasTied) return;
    track.hasTied = false;
    if (!hearsAny(heard::kNotes)) return;
    if (!hearsAny(heard::kNotesWithoutSeconds)) tied.lengthSeconds = secondsAt(track.now()) - tied.startSeconds;
    tellCommands();
    listener.note(tied);
}

double Reader::State::secondsAt(Fraction time) const {
    double wholeNotes = time.toDouble() - track.tempoFrom;
    return track.secondsAtTempoFrom + wholeNotes * 240.0 / static_cast<double>(track.tempo);
}

void Listener::plainRun(const PlainRun& run) {
    std::array<Command, 64> held;
    std::size_t count = 0;
    for (std::size_t i = 0; i < run.bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(run.bytes[i]);
        if (!isNoteOrRestLetter(c)) continue;
        const Origin origin = run.origin(i);
        held[count++] = {
            c == 'r' ? CommandKind::kRest : CommandKind::kNote, run.at(i), 1, run.length, false, 0, 0, origin, origin};
        if (count == held.size()) {
            commands(std::span<const Command>(held.data(), count));
            count = 0;
        }
    }
    if (count != 0) commands(std::span<const Command>(held.data(), count));
}

Reader::Reader(Listener& listener, Dialect dialect, AtComma atComma) : state_(new State(listener, dialect, atComma)) {}

Reader::~Reader() = default;

void Reader::feed(std::string_view bytes, const Source* sources) { state_->feed(bytes, sources); }

void Reader::finish() {
    State& state = *state_;
    if (state.part != CommandPart::kEnded) {
        // An "L" after "MM" at the very end is a length command.
        if (state.headerL) state.startHeaderLength();
        state.complete();
    }
    state.endTrack();
    state.tellCommands();
    state.reset();
}

}  // namespace mmlconv::music
