#include "findings/input_scan.hpp"

#include "findings/messages.hpp"
#include "passes/note_numbers.hpp"
#include "stage/mml_bytes.hpp"

namespace mmlconv::findings {

void InputScan::feed(std::string_view bytes, Reports& reports) {
    for (char c : bytes) take(static_cast<unsigned char>(c), reports);
}

void InputScan::finish(Reports& reports) { finishSong(reports); }

void InputScan::finishSong(Reports& reports) {
    endNoteNumber(-1, reports);
    construct_ = Construct::kNone;
    inLayout_ = false;
    // Track defaults cut short by the end of the song are missing.
    if (defaultsMatched_ < kTrackDefaults.size()) ++defaultsMissing_;
    defaultsMatched_ = kTrackDefaults.size();
    if (inVolume_) endVolume();
}

void InputScan::skip(std::string_view bytes) {
    for (char c : bytes) {
        ++position_;
        if (c == '\n') {
            ++line_;
            lineStart_ = position_;
        }
    }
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

void InputScan::endNoteNumber(int next, Reports& reports) {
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
        reports.report(Kind::kNoteNumberLeft, noteNumberAt_, noteNumberPlace_, [&] {
            return message::noteNumberOutOfRange(code(), noteNumberDigits_ >= 2 && number > kHighestNoteNumber);
        });
    } else if (noteNumberDigits_ > 2) {
        reports.report(Kind::kNoteNumberLeft, noteNumberAt_, noteNumberPlace_,
                       [&] { return message::noteNumberTooLong(code()); });
    } else if (next == '.') {
        reports.report(Kind::kDotsAfterNoteNumber, position_, here(),
                       [&] { return message::dotsAfterNoteNumber(code()); });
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
    reports.report(Kind::kSplitByLayout, constructAt_, constructPlace_,
                   [&] { return message::splitByLayout(constructText_.view(), c, layout_); });
}

// Follows the construct the bytes make, for the layout after them.
void InputScan::follow(unsigned char c) {
    auto start = [&](Construct construct) {
        construct_ = construct;
        constructHasDigits_ = false;
        constructAt_ = position_;
        constructPlace_ = here();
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

void InputScan::take(unsigned char c, Reports& reports) {
    // Note numbers.
    if (inNoteNumber_) {
        if (isDigit(c)) {
            ++noteNumberDigits_;
            noteNumber_.add(c);
        } else {
            endNoteNumber(c, reports);
        }
    }
    if ((c | 0x20) == 'n') {
        inNoteNumber_ = true;
        noteNumberAt_ = position_;
        noteNumberPlace_ = here();
        noteNumber_.start(c);
        noteNumberDigits_ = 0;
    }
    // Constructs split by layout.
    if (isLayout(c)) {
        if (!inLayout_) layout_ = c;
        inLayout_ = true;
    } else {
        if (inLayout_) afterLayout(c, reports);
        if (inLayout_) construct_ = Construct::kNone;
        inLayout_ = false;
        follow(c);
    }
    // Whether it looks converted.
    if (defaultsMatched_ < kTrackDefaults.size()) {
        if (static_cast<char>(c) == kTrackDefaults[defaultsMatched_]) {
            ++defaultsMatched_;
        } else {
            ++defaultsMissing_;
            defaultsMatched_ = kTrackDefaults.size();
        }
    }
    if (c == ',') {
        if (defaultsMatched_ < kTrackDefaults.size()) ++defaultsMissing_;
        ++commas_;
        defaultsMatched_ = 0;
    }
    if (inVolume_) {
        if (!isDigit(c)) {
            endVolume();
        } else if (volumeDigits_ < 3) {
            // Three digits tell a volume of two digits from a longer one.
            if (volumeDigits_ == 0) volumeFirst_ = c;
            volume_ = 10 * volume_ + static_cast<std::uint64_t>(c - '0');
            ++volumeDigits_;
        }
    }
    if ((c | 0x20) == 'v') {
        inVolume_ = true;
        volumeLetter_ = c;
        volume_ = volumeDigits_ = 0;
    }
    ++position_;
    if (c == '\n') {
        ++line_;
        lineStart_ = position_;
    }
}

}  // namespace mmlconv::findings
