// The scan of a song as it came, before any conversion:
//
//     n89        a note-number command the conversion leaves (kNoteNumberLeft)
//     n60.       a dot after a note number (kDotsAfterNoteNumber)
//     c4. &d     a blank, tab or line end inside what would be one command
//                (kSplitByLayout)
//
// and whether the song looks converted already (below). It reads the bytes
// in runs: it searches for the few bytes that start what it checks (a note
// number, layout, and while the song may still look converted, commas,
// volumes and ties), and follows the command before a layout only when
// layout comes, from the last byte that started one, as every reader of MML
// reads commands (stage/mml_commands.hpp). Its memory is bounded whatever
// the text: a command is quoted only as far as a message shows it.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "findings/findings.hpp"
#include "findings/messages.hpp"
#include "passes/track_defaults.hpp"
#include "stage/mml_commands.hpp"
#include "text/places.hpp"

namespace mmlconv::findings {

// Where the findings of the scan go, and where they are placed. Of a song
// with very many findings only the first few thousand are kept and the rest
// counted: a message is made, and a place found, only for a finding that is
// kept, and one past them costs a count.
class Reports {
public:
    virtual void report(Kind kind, std::uint64_t position, TextPlace place, std::string message) = 0;
    // Whether a finding reported now is kept.
    bool keeps() const { return room_ > 0; }
    // The line and column of `position`, a byte of the bytes being scanned
    // or of the line they continue.
    virtual TextPlace place(std::uint64_t position) const = 0;
    // A finding whose message `message()` makes, where it is kept.
    template <std::invocable Message>
    void report(Kind kind, std::uint64_t position, TextPlace place, Message message) {
        if (!keeps()) {
            ++passed_;
            return;
        }
        report(kind, position, place, message());
    }
    // The same, placed now.
    template <std::invocable Message>
    void report(Kind kind, std::uint64_t position, Message message) {
        if (!keeps()) {
            ++passed_;
            return;
        }
        report(kind, position, place(position), message());
    }
    // How many more findings are kept; a checker that reads a text in
    // several walks lets each keep as many, and keeps the first of them.
    std::size_t room() const { return room_; }
    void setRoom(std::size_t room) { room_ = room; }
    // How many findings with a message to make came once none were kept.
    std::uint64_t passed() const { return passed_; }

protected:
    // At most `room` findings are kept (all, by default); a report that
    // keeps one says so with `keptOne()`.
    explicit Reports(std::size_t room = SIZE_MAX) : room_(room) {}
    ~Reports() = default;
    void keptOne() { --room_; }

private:
    std::size_t room_;
    std::uint64_t passed_ = 0;
};

// The first bytes of a construct, as many as a message quotes, kept in place
// (a song starts a construct at nearly every byte).
class Quote {
public:
    void start(unsigned char c) {
        bytes_[0] = static_cast<char>(c);
        size_ = 1;
    }
    void add(unsigned char c) {
        if (size_ < bytes_.size()) bytes_[size_++] = static_cast<char>(c);
    }
    std::size_t size() const { return size_; }
    // The byte at `i`, or NUL past the end.
    char operator[](std::size_t i) const { return i < size_ ? bytes_[i] : '\0'; }
    std::string_view view() const { return {bytes_.data(), size_}; }

private:
    std::array<char, kQuoted> bytes_{};
    std::size_t size_ = 0;
};

class InputScan {
public:
    // The next bytes of the text.
    void feed(std::string_view bytes, Reports& reports);
    // The end of the text, which ends whatever is being read.
    void finish(Reports& reports);
    // The end of a song within the text (its ";" or the next "MML@"), which
    // ends whatever is being read as the end of the text would.
    void finishSong(Reports& reports);
    // Bytes of the text outside every song: passed over.
    void skip(std::string_view bytes) { position_ += bytes.size(); }
    // Whether the song looks converted already. A conversion changes a
    // converted song again only through its track defaults (written again
    // after every comma) and its volumes (V80 becomes V800), so a song looks
    // converted where all of these hold:
    // - every volume command is one a conversion writes: of one or two
    //   digits only V0 and V30, V40, ... V90 (never the small scale's 1 to
    //   15), and no lower-case "v" with a first digit of 1 to 9;
    // - no note number, dotted rest or dotted tie is left that the other
    //   rules would rewrite (n60, r8., c4.&d), as a conversion leaves none;
    // - converting it again would change it: it has a volume of V30 to V90,
    //   or it has a comma and every comma is followed at once by the track
    //   defaults, L4O4V100.
    // A shortened song states each track's settings in its own order after
    // its comma, so its volumes are what tells it: those of V30 to V90 are
    // what a second conversion would break.
    // Checked only once the text is finished (a comma at its very end is
    // followed by no defaults).
    bool convertedAlready() const {
        return !unconvertedVolume_ && !rewrittenOtherwise_ &&
               (rewrittenVolume_ || (commas_ > 0 && defaultsMissing_ == 0));
    }

private:
    void endNoteNumber(int next, std::uint64_t at, Reports& reports);
    void afterLayout(unsigned char c, Reports& reports);
    void follow(unsigned char c, std::uint64_t at);
    // Follows the constructs of bytes[resolved_, to), which hold no layout.
    void resolve(std::string_view bytes, std::size_t to);
    // Compares the bytes from `from` with the rest of the track defaults.
    void matchDefaults(std::string_view bytes, std::size_t from);
    // Whether the song can no longer look converted, whatever follows: then
    // only what the findings need is read.
    bool decided() const { return unconvertedVolume_ || rewrittenOtherwise_; }

    // The position of the next byte to come, and of the first of the bytes
    // being read.
    std::uint64_t position_ = 0, base_ = 0;
    // A note-number command being read: where, its digits (as many as a
    // message quotes), how many.
    bool inNoteNumber_ = false;
    std::uint64_t noteNumberAt_ = 0;
    Quote noteNumber_;
    std::uint64_t noteNumberDigits_ = 0;
    // How far the command the last bytes before any layout make has come
    // (kEnded: none, or one complete), and where it starts; followed up to
    // bytes[resolved_] of the bytes being read. Layout after it may run on
    // for many lines, so at the end of the bytes fed it is placed, while its
    // line is at hand.
    CommandPart part_ = CommandPart::kEnded;
    std::uint64_t constructAt_ = 0;
    std::optional<TextPlace> constructPlace_;
    Quote constructText_;
    std::size_t resolved_ = 0;
    // Layout read since the construct, and its first byte.
    bool inLayout_ = false;
    unsigned char layout_ = 0;
    // Whether the song looks converted: the commas, those not followed by
    // the track defaults, a volume command being read and its value.
    std::uint64_t commas_ = 0, defaultsMissing_ = 0;
    std::size_t defaultsMatched_ = kTrackDefaults.size();
    bool inVolume_ = false;
    // Its letter and first digit; whether a volume is one no conversion
    // writes, and whether one is V30 to V90.
    unsigned char volumeLetter_ = 0, volumeFirst_ = 0;
    std::uint64_t volume_ = 0, volumeDigits_ = 0;
    bool unconvertedVolume_ = false, rewrittenVolume_ = false;
    // Whether a note number, dotted rest or dotted tie is left to rewrite.
    bool rewrittenOtherwise_ = false;
    void endVolume();
};

}  // namespace mmlconv::findings
