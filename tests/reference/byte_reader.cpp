// The reader of reference/byte_reader.hpp: a small state machine fed one
// byte at a time, every command completed by the byte after it.
#include "reference/byte_reader.hpp"

#include <limits>
#include <optional>

#include "music/exact.hpp"
#include "music/music.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv::testing {

using namespace music;

namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// What may come next in the command being read.
enum class Phase : std::uint8_t {
    kBetween,         // no command under way
    kAccidental,      // after a note letter: an accidental, digits, dots or a tie
    kLengthDigits,    // a note or rest: digits, dots or (a note) a tie
    kDots,            // a note or rest: dots or (a note) a tie
    kDigits,          // after l, v, t or n: digits (and, after n, dots)
    kNoteNumberDots,  // dots after a note number
    kOctaveDigit,     // after o: one digit
    kHeaderL,         // the L of "MML", which is no command if "@" follows
};

// The digits of a command, read as far as 2^63 - 1 goes.
struct Number {
    std::uint64_t value = 0;
    std::uint64_t digits = 0;
    bool tooLarge = false;

    void add(unsigned char c) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        ++digits;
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
};

// The track being read.
struct Track {
    std::uint64_t number = 1;
    int octave = 4;
    std::uint64_t defaultLength = 4;
    int volume = 100;
    std::uint64_t tempo = 120;
    Fraction time;
    bool exact = true;     // false once a time did not fit
    double tempoFrom = 0;  // where the tempo in force was set, in whole notes
    double secondsAtTempoFrom = 0;
    std::optional<Note> tied;  // a note ending in a tie, waiting for the next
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

struct ByteReader::State {
    State(Listener& listener, Dialect dialect, AtComma atComma)
        : listener(listener), dialect(dialect), atComma(atComma) {}

    Listener& listener;
    Dialect dialect;
    AtComma atComma;
    std::uint64_t position = 0;
    std::uint64_t previous = 0;  // the position of the byte before
    int capitalMs = 0;           // "M"s just read, up to 2: an "L" after them may be the header
    Phase phase = Phase::kBetween;
    Reading reading;
    Track track;

    void step(unsigned char c);
    bool continues(unsigned char c);
    bool continuesNote(unsigned char c);
    void begin(unsigned char c, bool afterMM);
    void start(CommandKind kind, unsigned char letter, std::uint64_t at, Phase next);
    void startHeaderLength();
    void complete();
    void completeNote();
    void completeNoteNumber();
    void completeSetting();
    bool tieNoteNumber();
    void moveOctave(int step, CommandKind kind);
    void endTrack();
    void reset();

    std::optional<Fraction> lengthPlayed(std::uint64_t lengthNumber, std::uint64_t dots);
    void play(int pitch, std::optional<Fraction> length, bool tieAfter);
    void rest(std::optional<Fraction> length);
    bool advance(Fraction length);
    void stopTiming();
    void releaseTied();
    double secondsAt(Fraction time) const;

    void report(ProblemKind kind, std::int64_t value, std::uint64_t at) { listener.problem({at, kind, value}); }
    void report(ProblemKind kind, std::int64_t value) { report(kind, value, reading.at); }
    void reportCommand(std::int64_t value, bool written) {
        listener.command({reading.kind, reading.at, reading.size, value, written, reading.dots, reading.firstDot});
    }
};

void ByteReader::State::step(unsigned char c) {
    bool afterMM = capitalMs == 2;
    capitalMs = c == 'M' ? (capitalMs < 2 ? capitalMs + 1 : 2) : 0;
    if (phase != Phase::kBetween) {
        if (continues(c)) {
            previous = position++;
            return;
        }
        complete();
    }
    begin(c, afterMM);
    previous = position++;
}

// Whether `c` is the next byte of the command being read. A command that
// `c` ends for certain (an octave digit, a tie) is completed here.
bool ByteReader::State::continues(unsigned char c) {
    switch (phase) {
        case Phase::kAccidental:
        case Phase::kLengthDigits:
        case Phase::kDots:
            return continuesNote(c);
        case Phase::kDigits:
            if (isDigit(c)) {
                reading.number.add(c);
            } else if (c == '.' && reading.kind == CommandKind::kNoteNumber && reading.number.written()) {
                reading.firstDot = position;
                phase = Phase::kNoteNumberDots;
                ++reading.dots;
            } else if (c == '&' && reading.kind == CommandKind::kNoteNumber && reading.number.written()) {
                return tieNoteNumber();
            } else {
                return false;
            }
            ++reading.size;
            return true;
        case Phase::kNoteNumberDots:
            if (c == '&') return tieNoteNumber();
            if (c != '.') return false;
            ++reading.dots;
            ++reading.size;
            return true;
        case Phase::kOctaveDigit:
            if (!isDigit(c)) return false;
            reading.number.add(c);
            ++reading.size;
            complete();
            return true;
        case Phase::kHeaderL:
            if (c == '@') {
                phase = Phase::kBetween;
                return true;
            }
            startHeaderLength();
            return continues(c);
        case Phase::kBetween:
            break;
    }
    return false;
}

// A note or rest: accidental (notes), digits, dots, tie (notes), in that
// order, each optional.
bool ByteReader::State::continuesNote(unsigned char c) {
    bool note = reading.kind == CommandKind::kNote;
    if (phase == Phase::kAccidental && note && isAccidental(c)) {
        reading.semitone += c == '-' ? -1 : 1;
        phase = Phase::kLengthDigits;
    } else if (phase != Phase::kDots && isDigit(c)) {
        reading.number.add(c);
        phase = Phase::kLengthDigits;
    } else if (c == '.') {
        if (reading.dots++ == 0) reading.firstDot = position;
        phase = Phase::kDots;
    } else if (c == '&' && note) {
        reading.tied = true;
        ++reading.size;
        complete();
        return true;
    } else {
        return false;
    }
    ++reading.size;
    return true;
}

void ByteReader::State::start(CommandKind kind, unsigned char letter, std::uint64_t at, Phase next) {
    reading = Reading{};
    reading.kind = kind;
    reading.letter = letter;
    reading.at = at;
    reading.size = 1;
    phase = next;
}

// The L just before: not the header after all, but a length command.
void ByteReader::State::startHeaderLength() { start(CommandKind::kLength, 'L', previous, Phase::kDigits); }

// `c` read afresh, with no command under way.
void ByteReader::State::begin(unsigned char c, bool afterMM) {
    unsigned char lower = c | 0x20;
    if (isNoteLetter(c)) {
        start(CommandKind::kNote, c, position, Phase::kAccidental);
        reading.semitone = kSemitones[lower - 'a'];
    } else if (c == 'r') {
        start(CommandKind::kRest, c, position, Phase::kLengthDigits);
    } else if (lower == 'o') {
        start(CommandKind::kOctave, c, position, Phase::kOctaveDigit);
    } else if (c == 'L' && afterMM) {
        phase = Phase::kHeaderL;
    } else if (lower == 'l') {
        start(CommandKind::kLength, c, position, Phase::kDigits);
    } else if (lower == 'v') {
        start(CommandKind::kVolume, c, position, Phase::kDigits);
    } else if (lower == 't') {
        start(CommandKind::kTempo, c, position, Phase::kDigits);
    } else if (lower == 'n' && dialect == Dialect::kAccepted) {
        start(CommandKind::kNoteNumber, c, position, Phase::kDigits);
    } else if (c == '>' || c == '<') {
        moveOctave(c == '>' ? 1 : -1, c == '>' ? CommandKind::kOctaveUp : CommandKind::kOctaveDown);
    } else if (c == ',') {
        endTrack();
        std::uint64_t next = track.number + 1;
        track = Track{};
        track.number = next;
        if (atComma == AtComma::kUnknown) {
            track.octave = kUnknownOctave;
            track.defaultLength = kUnknownLength;
            track.volume = kUnknownVolume;
        }
    }
}

void ByteReader::State::complete() {
    if (phase == Phase::kHeaderL) startHeaderLength();
    phase = Phase::kBetween;
    if (reading.kind != CommandKind::kNote && reading.kind != CommandKind::kRest &&
        reading.kind != CommandKind::kNoteNumber)
        return completeSetting();
    const Fraction before = track.time;
    if (reading.kind == CommandKind::kNoteNumber) {
        completeNoteNumber();
    } else {
        completeNote();
    }
    listener.placed({track.number, reading.kind, reading.at, reading.size, before, track.time, track.exact,
                     track.octave, track.defaultLength, track.volume, track.tempo});
}

void ByteReader::State::completeNote() {
    const Number& number = reading.number;
    std::uint64_t lengthNumber = number.written() ? number.value : track.defaultLength;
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

void ByteReader::State::completeNoteNumber() {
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
bool ByteReader::State::tieNoteNumber() {
    reading.tied = true;
    ++reading.size;
    complete();
    return true;
}

// Octave, length, volume and tempo commands: each sets one value of the
// track, or leaves it as it was and says why.
void ByteReader::State::completeSetting() {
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
            if (value == 0) return report(ProblemKind::kTempoZero, 0);
            // Seconds so far at the old tempo; from here on at the new one.
            track.secondsAtTempoFrom = secondsAt(track.time);
            track.tempoFrom = track.time.toDouble();
            track.tempo = value;
            listener.tempo({track.number, track.time, value, reading.at});
            break;
    }
}

void ByteReader::State::moveOctave(int step, CommandKind kind) {
    int asked = track.octave + step;
    bool inRange = asked >= 0 && asked <= 9;
    if (inRange) track.octave = asked;
    listener.command({kind, position, 1, track.octave, false, 0});
    if (!inRange) report(ProblemKind::kOctaveOutOfRange, asked, position);
}

void ByteReader::State::reset() {
    position = 0;
    capitalMs = 0;
    phase = Phase::kBetween;
    reading = Reading{};
    track = Track{};
}

void ByteReader::State::endTrack() {
    releaseTied();
    listener.trackEnd({track.number, track.time, secondsAt(track.time), track.exact});
}

std::optional<Fraction> ByteReader::State::lengthPlayed(std::uint64_t lengthNumber, std::uint64_t dots) {
    std::optional<Fraction> length = dottedLength(lengthNumber, dots);
    if (!length) report(ProblemKind::kTimeOverflow, 0);
    return length;
}

// A note of `pitch` and `length` (none: not exact, and timing stops), tied
// to the next note where `tieAfter`.
void ByteReader::State::play(int pitch, std::optional<Fraction> length, bool tieAfter) {
    if (!track.exact) return;
    bool joins = track.tied && track.tied->pitch == pitch;
    if (!joins) releaseTied();
    if (!length) return stopTiming();
    if (joins) {
        std::optional<Fraction> joined = add(track.tied->length, *length);
        if (!joined) {
            report(ProblemKind::kTimeOverflow, 0);
            return stopTiming();
        }
        track.tied->length = *joined;
    } else {
        track.tied = Note{track.number,          track.time, *length, pitch, track.volume, reading.at, reading.size,
                          secondsAt(track.time), 0};
    }
    if (!advance(*length)) return;
    if (!tieAfter) releaseTied();
}

void ByteReader::State::rest(std::optional<Fraction> length) {
    if (!track.exact) return;
    releaseTied();
    if (!length) return stopTiming();
    advance(*length);
}

// Moves the track's time on by `length`; where the time does not fit, says
// so and stops timing the track.
bool ByteReader::State::advance(Fraction length) {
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
void ByteReader::State::stopTiming() {
    track.tied.reset();
    track.exact = false;
}

// Reports the tied note, which nothing can lengthen any more; it ends at the
// track's time.
void ByteReader::State::releaseTied() {
    if (!track.tied) return;
    track.tied->lengthSeconds = secondsAt(track.time) - track.tied->startSeconds;
    listener.note(*track.tied);
    track.tied.reset();
}

double ByteReader::State::secondsAt(Fraction time) const {
    double wholeNotes = time.toDouble() - track.tempoFrom;
    return track.secondsAtTempoFrom + wholeNotes * 240.0 / static_cast<double>(track.tempo);
}

ByteReader::ByteReader(Listener& listener, Dialect dialect, AtComma atComma)
    : state_(new State(listener, dialect, atComma)) {}

ByteReader::~ByteReader() = default;

void ByteReader::feed(std::string_view bytes, const Source* sources) {
    State& state = *state_;
    if (sources == nullptr) {
        for (char c : bytes) state.step(static_cast<unsigned char>(c));
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        state.position = sources[i].position;
        state.step(static_cast<unsigned char>(bytes[i]));
    }
}

void ByteReader::finish() {
    State& state = *state_;
    if (state.phase != Phase::kBetween) state.complete();
    state.endTrack();
    state.reset();
}

}  // namespace mmlconv::testing
