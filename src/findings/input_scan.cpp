#include "findings/input_scan.hpp"

#include "findings/messages.hpp"
#include "passes/note_numbers.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv::findings {

namespace {

// The bytes that continue a construct rather than end it: digits,
// accidentals and dots. Every other byte starts a construct or is none, so
// the construct before a byte is that of the last other byte before it and
// the run of these after it. On single bytes and on ByteBlocks.
constexpr auto continuesConstruct = [](auto c) {
    using Byte = decltype(c);
    return (static_cast<Byte>(c - '0') <= 9) | (static_cast<Byte>(c - '-') <= 1) | (c == '+') | (c == '#');
};
constexpr auto startsConstruct = [](auto c) { return continuesConstruct(c) == 0; };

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
            construct_ = Construct::kNone;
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
            if (construct_ == Construct::kDots && isNoteLetter(static_cast<unsigned char>(constructText_[0])))
                rewrittenOtherwise_ = true;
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
    if (construct_ != Construct::kNone && !constructPlace_ && reports.keeps())
        constructPlace_ = reports.place(constructAt_);
}

void InputScan::resolve(std::string_view bytes, std::size_t to) {
    std::size_t from = resolved_;
    if (from >= to) return;
    if (const std::size_t start = findLast(bytes, from, to, startsConstruct); start != kNotFound) {
        construct_ = Construct::kNone;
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
    construct_ = Construct::kNone;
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

// The bytes after layout: where they would have continued the construct
// before it, layout split it.
void InputScan::afterLayout(unsigned char c, Reports& reports) {
    bool split = false;
    switch (construct_) {
        case Construct::kNoteNumber:
        case Construct::kNumberCommand:
            split = isDigit(c);
            break;
        case Construct::kNote:
            split = c == '.' || (!constructHasDigits_ && (isDigit(c) || isAccidental(c)));
            break;
        case Construct::kDots:
            split = c == '.' || c == '&';
            break;
        case Construct::kNone:
            break;
    }
    if (!split) return;
    auto message = [&] { return message::splitByLayout(constructText_.view(), c, layout_); };
    if (constructPlace_) return reports.report(Kind::kSplitByLayout, constructAt_, *constructPlace_, message);
    reports.report(Kind::kSplitByLayout, constructAt_, message);
}

// Follows the construct the bytes make, for the layout after them.
void InputScan::follow(unsigned char c, std::uint64_t at) {
    auto start = [&](Construct construct) {
        construct_ = construct;
        constructHasDigits_ = false;
        constructAt_ = at;
        constructPlace_.reset();
        constructText_.start(c);
    };
    auto extend = [&] { constructText_.add(c); };
    const auto folded = c | 0x20;
    switch (construct_) {
        case Construct::kNoteNumber:
            if (isDigit(c) && constructText_.size() < 2) return extend();
            break;
        case Construct::kNumberCommand:
            if (isDigit(c)) {
                constructHasDigits_ = true;
                return extend();
            }
            break;
        case Construct::kNote:
            if (isDigit(c) || (isAccidental(c) && constructText_.size() == 1 && constructText_[0] != 'r')) {
                constructHasDigits_ = constructHasDigits_ || isDigit(c);
                return extend();
            }
            if (c == '.') {
                // A dotted rest of a length the rules know is rewritten.
                if (constructText_[0] == 'r') {
                    const std::string_view length = constructText_.view().substr(1);
                    for (std::string_view known : {"", "1", "2", "4", "8", "16", "32", "64"})
                        rewrittenOtherwise_ = rewrittenOtherwise_ || length == known;
                }
                construct_ = Construct::kDots;
                return extend();
            }
            break;
        case Construct::kDots:
            if (c == '.') return extend();
            // So is a dotted note before a tie.
            if (c == '&' && isNoteLetter(static_cast<unsigned char>(constructText_[0]))) rewrittenOtherwise_ = true;
            break;
        case Construct::kNone:
            break;
    }
    if (folded == 'n') {
        start(Construct::kNoteNumber);
    } else if (folded == 'o' || folded == 'l' || folded == 'v' || folded == 't') {
        start(Construct::kNumberCommand);
    } else if (isNoteLetter(c) || c == 'r') {
        start(Construct::kNote);
    } else {
        construct_ = Construct::kNone;
    }
}

}  // namespace mmlconv::findings
