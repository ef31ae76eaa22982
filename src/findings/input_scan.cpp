#include "findings/input_scan.hpp"

#include "findings/messages.hpp"
#include "passes/note_numbers.hpp"
#include "stage/mml_bytes.hpp"
#include "stage/mml_commands.hpp"

namespace mmlconv::findings {

namespace {

// The bytes the scan stops at: where a note number or layout starts...
constexpr auto startsFinding = [](auto c) { return isNoteNumberLetter(c) | isLayout(c); };
// ... and, while the song may still look converted, where a volume, a dot
// (of a dotted rest) or a tie after dots does...
constexpr auto startsFindingOrVolume = [](auto c) {
    return startsFinding(c) | isVolumeLetter(c) | isDot(c) | (c == '&');
};
// ... and a comma, while every comma so far has had the track defaults after
// it.
constexpr auto startsFindingOrConversion = [](auto c) { return startsFindingOrVolume(c) | (c == ','); };

}  // namespace

void InputScan::feed(std::string_view bytes, Reports& reports) {
    const std::size_t size = bytes.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    base_ = position_;
    resolved_ = 0;
    // Track defaults after a comma at the end of the bytes before.
    matchDefaults(bytes, 0);
    // The bytes it stops at, found 64 at a time.
    ByteScanner findings(bytes, startsFinding);
    ByteScanner findingsOrVolumes(bytes, startsFindingOrVolume);
    ByteScanner findingsOrConversion(bytes, startsFindingOrConversion);
    auto next = [&](std::size_t from) {
        if (decided()) return findings.next(from);
        return defaultsMissing_ > 0 ? findingsOrVolumes.next(from) : findingsOrConversion.next(from);
    };
    for (std::size_t i = 0; i < size;) {
        if (inNoteNumber_) {
            std::size_t end = i;
            for (; end < size && isDigit(byte(end)); ++end) noteNumber_.add(byte(end));
            noteNumberDigits_ += end - i;
            if (end == size) break;
            // The byte after it is read as any other.
            endNoteNumber(byte(end), base_ + end, reports);
            i = end;
        }
        if (inVolume_) {
            std::size_t end = i;
            for (; end < size && isDigit(byte(end)); ++end) {
                // Three digits tell a volume of two digits from a longer one.
                if (volumeDigits_ == 3) continue;
                if (volumeDigits_ == 0) volumeFirst_ = byte(end);
                volume_ = 10 * volume_ + static_cast<std::uint64_t>(byte(end) - '0');
                ++volumeDigits_;
            }
            if (end == size) break;
            endVolume();
            i = end;
        }
        if (inLayout_) {
            const std::size_t end = findFirst(bytes, i, isNotLayout);
            if (end == size) break;
            afterLayout(byte(end), reports);
            inLayout_ = false;
            part_ = CommandPart::kEnded;
            resolved_ = end;
            i = end;
        }
        const std::size_t at = next(i);
        if (at == size) break;
        const unsigned char c = byte(at);
        i = at + 1;
        if (isNoteNumberLetter(c)) {
            // A note number of two digits, read in one step: one that is
            // converted holds nothing to say unless a dot follows it, and
            // one that is not is left.
            if (at + 3 < size && isDigit(byte(at + 1)) && isDigit(byte(at + 2)) && !isDigit(byte(at + 3))) {
                const int number = 10 * (byte(at + 1) - '0') + (byte(at + 2) - '0');
                const bool converted = number >= kLowestNoteNumber && number <= kHighestNoteNumber;
                if (converted && byte(at + 3) != '.') {
                    rewrittenOtherwise_ = true;
                    i = at + 3;
                    continue;
                }
                if (!converted) {
                    reports.report(Kind::kNoteNumberLeft, base_ + at, [&] {
                        return message::noteNumberOutOfRange(quoted(bytes.substr(at, 3)), number > kHighestNoteNumber);
                    });
                    i = at + 3;
                    continue;
                }
            }
            inNoteNumber_ = true;
            noteNumberAt_ = base_ + at;
            noteNumber_.start(c);
            noteNumberDigits_ = 0;
        } else if (isLayout(c)) {
            resolve(bytes, at);
            inLayout_ = true;
            layout_ = c;
            i = at;
        } else if (c == ',') {
            ++commas_;
            defaultsMatched_ = 0;
            matchDefaults(bytes, at + 1);
        } else if (c == '.') {
            // A dotted rest of a length the rules know is rewritten.
            resolve(bytes, at + 1);
        } else if (c == '&') {
            // A dotted note before a tie is rewritten.
            resolve(bytes, at);
            if (part_ == CommandPart::kNoteDots) rewrittenOtherwise_ = true;
        } else {
            inVolume_ = true;
            volumeLetter_ = c;
            volume_ = volumeDigits_ = 0;
        }
    }
    // Layout at the end waits for the byte after it, with the construct
    // before it.
    if (!inLayout_) resolve(bytes, size);
    position_ = base_ + size;
    if (part_ != CommandPart::kEnded && !constructPlace_ && reports.keeps())
        constructPlace_ = reports.place(constructAt_);
}

void InputScan::resolve(std::string_view bytes, std::size_t to) {
    std::size_t from = resolved_;
    if (from >= to) return;
    if (const std::size_t start = findLast(bytes, from, to, startsOrEndsCommand); start != kNotFound) {
        part_ = CommandPart::kEnded;
        from = start;
    }
    for (; from < to; ++from) follow(static_cast<unsigned char>(bytes[from]), base_ + from);
    resolved_ = to;
}

void InputScan::matchDefaults(std::string_view bytes, std::size_t from) {
    for (; defaultsMatched_ < kTrackDefaults.size() && from < bytes.size(); ++from, ++defaultsMatched_) {
        if (bytes[from] != kTrackDefaults[defaultsMatched_]) {
            ++defaultsMissing_;
            defaultsMatched_ = kTrackDefaults.size();
            return;
        }
    }
}

void InputScan::finish(Reports& reports) { finishSong(reports); }

void InputScan::finishSong(Reports& reports) {
    endNoteNumber(-1, position_, reports);
    part_ = CommandPart::kEnded;
    inLayout_ = false;
    // Track defaults cut short by the end of the song are missing.
    if (defaultsMatched_ < kTrackDefaults.size()) ++defaultsMissing_;
    defaultsMatched_ = kTrackDefaults.size();
    if (inVolume_) endVolume();
}

// A volume command has ended: whether a conversion could have written it,
// and whether a conversion would rewrite it. A conversion writes the small
// scale's 1 to 9 as an upper-case V30 to V90 (which a second conversion
// rewrites: V80 becomes V800), 10 to 15 as V100 and V120, and passes V0 and
// V100 to V129 as they stand; it writes no volume of one or two digits
// other than 0 and 30 to 90 in tens, and no lower-case "v" and digits but v0.
void InputScan::endVolume() {
    inVolume_ = false;
    if (volumeDigits_ == 0) return;
    const bool tens = volumeDigits_ == 2 && volume_ % 10 == 0 && volume_ >= 30;
    if (volumeFirst_ != '0' && (volumeLetter_ == 'v' || (volumeDigits_ <= 2 && !tens))) unconvertedVolume_ = true;
    if (volumeLetter_ == 'V' && tens) rewrittenVolume_ = true;
}

void InputScan::endNoteNumber(int next, std::uint64_t at, Reports& reports) {
    if (!inNoteNumber_) return;
    inNoteNumber_ = false;
    if (noteNumberDigits_ == 0) return;
    // The command as a message quotes it, made only for a message kept.
    auto code = [&] { return quoted(noteNumber_.view()) + (noteNumberDigits_ > noteNumber_.size() - 1 ? "..." : ""); };
    const int tens = isDigit(static_cast<unsigned char>(noteNumber_[1])) ? noteNumber_[1] - '0' : 0;
    const int number = noteNumberDigits_ >= 2 ? 10 * tens + (noteNumber_[2] - '0') : tens;
    const bool converted = noteNumberDigits_ >= 2 && number >= kLowestNoteNumber && number <= kHighestNoteNumber;
    rewrittenOtherwise_ = rewrittenOtherwise_ || converted;
    if (!converted) {
        reports.report(Kind::kNoteNumberLeft, noteNumberAt_, [&] {
            return message::noteNumberOutOfRange(code(), noteNumberDigits_ >= 2 && number > kHighestNoteNumber);
        });
    } else if (noteNumberDigits_ > 2) {
        reports.report(Kind::kNoteNumberLeft, noteNumberAt_, [&] { return message::noteNumberTooLong(code()); });
    } else if (next == '.') {
        reports.report(Kind::kDotsAfterNoteNumber, at, [&] { return message::dotsAfterNoteNumber(code()); });
    }
}

// The bytes after layout: where they would have gone on with the command
// before it, as far as the conversion reads the two as one, layout split
// it: for each part of a command, the classes of byte (bit 1 << CommandByte)
// that it splits.
constexpr auto kSplits = [] {
    constexpr unsigned digit = 1u << static_cast<unsigned>(CommandByte::kDigit);
    constexpr unsigned accidental = 1u << static_cast<unsigned>(CommandByte::kAccidental);
    constexpr unsigned dot = 1u << static_cast<unsigned>(CommandByte::kDot);
    constexpr unsigned tie = 1u << static_cast<unsigned>(CommandByte::kTie);
    std::array<unsigned char, kCommandParts> splits{};
    auto set = [&](CommandPart part, unsigned bytes) { splits[static_cast<std::size_t>(part)] = bytes & 0xff; };
    // A note's or rest's length, with a note's accidental, where no digit
    // came yet; its dots; and the tie after them.
    set(CommandPart::kNoteLetter, digit | accidental | dot);
    set(CommandPart::kNoteAccidental, digit | accidental | dot);
    set(CommandPart::kRestLetter, digit | accidental | dot);
    set(CommandPart::kNoteDigits, dot);
    set(CommandPart::kRestDigits, dot);
    set(CommandPart::kNoteDots, dot | tie);
    set(CommandPart::kRestDots, dot | tie);
    // The digits of an octave (those the game passes over too), a length, a
    // volume or a tempo, and the two of a note number (below).
    set(CommandPart::kOctaveLetter, digit);
    set(CommandPart::kOctaveDigits, digit);
    set(CommandPart::kNumberLetter, digit);
    set(CommandPart::kNumberDigits, digit);
    set(CommandPart::kNoteNumberLetter, digit);
    set(CommandPart::kNoteNumberDigits, digit);
    return splits;
}();

void InputScan::afterLayout(unsigned char c, Reports& reports) {
    const unsigned byte = 1u << static_cast<unsigned>(kCommandBytes[c]);
    if ((kSplits[static_cast<std::size_t>(part_)] & byte) == 0) return;
    // A note number is read as one with two digits at most.
    if (part_ == CommandPart::kNoteNumberDigits && constructText_.size() > 2) return;
    auto message = [&] { return message::splitByLayout(constructText_.view(), c, layout_); };
    if (constructPlace_) return reports.report(Kind::kSplitByLayout, constructAt_, *constructPlace_, message);
    reports.report(Kind::kSplitByLayout, constructAt_, message);
}

// Follows the command the bytes make, for the layout after them.
void InputScan::follow(unsigned char c, std::uint64_t at) {
    if (const CommandPart next = nextPart(part_, c); next != CommandPart::kOutside) {
        if (next == CommandPart::kRestDots && part_ != CommandPart::kRestDots) {
            // A dotted rest of a length the rules know is rewritten.
            const std::string_view length = constructText_.view().substr(1);
            for (std::string_view known : {"", "1", "2", "4", "8", "16", "32", "64"})
                rewrittenOtherwise_ = rewrittenOtherwise_ || length == known;
        } else if (next == CommandPart::kEnded && part_ == CommandPart::kNoteDots) {
            // So is a dotted note before a tie.
            rewrittenOtherwise_ = true;
        }
        part_ = next;
        constructText_.add(c);
        return;
    }
    part_ = firstPart(kStartsWithNoteNumbers[c]);
    if (part_ == CommandPart::kEnded) return;
    constructAt_ = at;
    constructPlace_.reset();
    constructText_.start(c);
}

}  // namespace mmlconv::findings
