/*
 * Turns a finding into the words a songwriter reads: a fixed name for its kind, and a sentence
 * made from the values the checker measured. Every function here works from its arguments and
 * constants alone, so none depends on calls made before it. InputScan calls its message functions
 * from callables that Reports runs only while there is room for another finding, so strings are
 * built just for findings that are kept. Bytes taken from a song go through quoted() on their way
 * into a message, either at the caller or here.
 */
#include "findings/messages.hpp"

#include <cstdio>

#include "passes/note_numbers.hpp"
#include "passes/track_defaults.hpp"

namespace mmlconv::findings {

namespace {

// Indexed by the value of Kind, so the order must match its enumerators one for one. The array
// takes its length from this list, and nothing here compares it with the enumeration: a kind added
// in the middle needs its name at the same place.
constexpr std::string_view kNames[] = {
    "note-number-left",  "dots-after-note-number",   "dotted-rest-left",      "dotted-tie-left",
    "unplayable-length", "volume-out-of-range",      "small-scale-volume",    "octave-out-of-range",
    "malformed-command", "split-by-layout",          "converted-already",     "tracks-end-apart",
    "track-over-limit",  "shortening-refused",       "outside-songs",         "song-end-missing",
    "octave-misread",    "volume-above-small-scale", "octave-digits-ignored", "default-length-misread",
};

// What layout is, in a message.
std::string_view layoutName(unsigned char c) {
    // Only the first byte of a run of layout comes here, so a line end followed by indentation is
    // called "a line end". Both bytes of a CR LF pair give the same words, whichever comes first.
    switch (c) {
        case ' ':
            return "a blank";
        case '\t':
            return "a tab";
        case '\n':
        case '\r':
            return "a line end";
        default:
            return "a page or line break";
    }
}

// Where a track ends, as a songwriter reads it: seconds, and beats (quarter
// notes, whatever the tempo) to two places, "2.42 s (4.83 beats)".
std::string timeText(const music::TrackEnd& end) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", end.seconds);
    char beats[32];
    // A length counts in whole notes, so four times it is quarter notes: 1.25 gives 5 beats.
    const double count = end.length.toDouble() * 4;
    std::snprintf(beats, sizeof beats, "%.2f", count);
    // Zeros are dropped from the end, then a bare point: "4.50" becomes "4.5" and "10.00" becomes
    // "10". The point that "%.2f" always writes stops the loop before it can eat the zero of 10.
    std::string beatText = beats;
    while (beatText.back() == '0') beatText.pop_back();
    if (beatText.back() == '.') beatText.pop_back();
    // The singular is chosen from the rounded text, not from the number, so 1.004 beats also reads
    // "1 beat". Seconds keep both decimals.
    return std::string(seconds) + " s (" + beatText + (beatText == "1" ? " beat)" : " beats)");
}

}  // namespace

// The view points at a string literal, so it stays valid for the whole run.
std::string_view nameOf(Kind kind) { return kNames[static_cast<std::size_t>(kind)]; }

std::string quoted(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    return text;
}

namespace message {

// `code` comes already quoted, and `above` is the caller's decision. A command of one digit, such
// as n5, is reported as below, since endNoteNumber passes true only where there are two digits or
// more.
std::string noteNumberOutOfRange(std::string_view code, bool above) {
    // Built by appending: GCC 12 at -O3 warns falsely of overlapping copies
    // in a chain of + that starts with a literal.
    std::string message(code);
    message.append(" is ").append(above ? "above" : "below").append(" the note numbers that are converted (");
    message.append(std::to_string(kLowestNoteNumber)).append("–").append(std::to_string(kHighestNoteNumber));
    return message.append("); it stays a note-number command");
}

// The first three characters are the letter and the two digits that are converted: for "n605" the
// message names "n60" and leaves the 5 behind. This relies on the caller's having counted more
// than two digits; a "..." at the end of a long quote does not disturb it.
std::string noteNumberTooLong(std::string_view code) {
    return std::string(code) + " has more than two digits: " + std::string(code.substr(0, 3)) +
           " is converted, and the digits after it stay behind the octave command that restores the octave";
}

// The dot is written here, so `code` must come without it: "n60" gives "n60. has a dot".
std::string dotsAfterNoteNumber(std::string_view code) {
    return std::string(code) +
           ". has a dot after a note number: the conversion leaves it after an octave command, where it "
           "lengthens nothing";
}

// The construct arrives as raw bytes, unlike the note-number codes, and is quoted here. However
// long the layout was, one blank stands for it: c4, a line end and a dot read "c4 .".
std::string splitByLayout(std::string_view construct, unsigned char next, unsigned char layout) {
    // Built by appending: GCC 12 at -O3 warns falsely of overlapping copies
    // in a chain of + that starts with a literal.
    std::string message = "\"";
    message.append(quoted(construct)).append(" ");
    // A view of one byte over the parameter itself, valid because quoted() copies it before the
    // call ends.
    message.append(quoted(std::string_view(reinterpret_cast<const char*>(&next), 1))).append("\": ");
    message.append(layoutName(layout))
        .append(" splits what would be one command, and each part is converted on its own");
    return message;
}

std::string outsideSongs() {
    return "this stands outside every MML@…; song and holds what the conversion would rewrite in a song (a note "
           "number, a comma, a volume or a dotted rest or tie); it is left as it stands";
}

std::string songEndMissing(bool atEnd) {
    return std::string("this MML@ song has no \";\" at its end: it ends at ") +
           (atEnd ? "the end of the file" : "the next MML@");
}

// The octave is given by the caller rather than read from `command`, which is inserted unchanged
// and must be printable already.
std::string octaveDigitsIgnored(std::string_view command, int octave) {
    std::string message(command);
    message.append(": an octave command takes one digit, so this is octave ").append(std::to_string(octave));
    return message.append(", and the digits after it are ignored");
}

// The "or" in the text mirrors InputScan::convertedAlready(), where either volumes of V30 to V90
// or defaults after every comma are enough. A change to that test needs a change here.
std::string convertedAlready() {
    return "this song looks converted already: every volume is as a conversion writes it, and its wide volumes "
           "or the track defaults (" +
           std::string(kTrackDefaults) +
           ") after every comma tell it; converting it again would write the track defaults again and take its wide "
           "volumes for small ones (V80 would become V800)";
}

// The lengths listed are those InputScan::follow() compares a dotted rest with, the empty one
// included; the two lists have to stay in step.
std::string dottedRestLeft(std::int64_t length) {
    return "a dotted rest of length " + std::to_string(length) +
           " is left as it stands: only rests without a length, or of length 1, 2, 4, 8, 16, 32 or 64, "
           "are rewritten";
}

// `written` is false where the length came from the default, which the message then says, as the
// songwriter would find no such number at the note itself.
std::string unplayableLength(bool rest, std::int64_t length, bool written) {
    return std::string(rest ? "a rest" : "a note") + " of length " + std::to_string(length) +
           (written ? "" : " (the default length)") + ": the game plays only lengths 1, 2, 4, 8, 16, 32 and 64";
}

std::string smallScaleVolume(std::int64_t volume) {
    return "a volume of " + std::to_string(volume) + " is left on the small scale: the game plays it at " +
           std::to_string(volume) + " of 127";
}

std::string volumeOutOfRange(std::int64_t volume) {
    return "the conversion writes a volume of " + std::to_string(volume) + ", above the wide scale (0–127)";
}

std::string volumeAboveSmallScale(std::int64_t volume) {
    const std::string value = std::to_string(volume);
    return "a volume of " + value +
           " is above the small scale (0–15), so the song keeps the volume before it; the conversion passes its "
           "digits as they stand, and the game plays it at " +
           value + " of 127";
}

// Both octaves are plain ints, so swapping them compiles and reverses the meaning: the game's
// comes first, the song's second.
std::string octaveMisread(int game, int song) {
    return "the octave command this note number's conversion ends with is read wrong: after it the game plays "
           "in octave " +
           std::to_string(game) + " where the song plays in octave " + std::to_string(song) +
           " (an octave letter without its digit before it is read with the byte after it, \"on60\" as octave 62, "
           "and an octave past 0–9 is written as O10 or O-1, which the game reads as octave 1 or not at all)";
}

// `added` is doubled already while `length` is not. For a dot after L016 that is 2 (twice the 1
// the conversion reads) and 16, and the message works out 32 as what the dot is worth.
std::string defaultLengthMisread(std::int64_t added, std::int64_t length) {
    return "this dot becomes a note or rest of length " + std::to_string(added) +
           ", twice the default length as the conversion reads it from the length command before it (two digits: "
           "L016 is 1), where the game's default length here is " +
           std::to_string(length) + " and the dot is worth a length of " + std::to_string(2 * length);
}

std::string dottedTieLeft() {
    return "dots before a tie that follow no note (a letter, an accidental and digits) are left as they "
           "stand";
}

std::string trackOverLimit(std::uint64_t track, std::uint64_t length, std::uint64_t limit) {
    return "track " + std::to_string(track) + " is " + std::to_string(length) +
           " characters after conversion, longer than its limit of " + std::to_string(limit);
}

// Gives both lengths, so the reader sees how much shortening saved and how far the track still is
// from its limit.
std::string shortenedTrackOverLimit(std::uint64_t track, std::uint64_t length, std::uint64_t shortened,
                                    std::uint64_t limit) {
    return "track " + std::to_string(track) + " is " + std::to_string(length) + " characters after conversion and " +
           std::to_string(shortened) + " shortened, longer than its limit of " + std::to_string(limit);
}

std::string shorteningRefused() {
    return "shortening here would not play the same notes, so the conversion is kept as it is here; please report "
           "this song";
}

// `more` counts tracks beyond those in `ends`, which the caller has left out of the list. Tracks
// are named by their own number, not by their place in the list, so gaps in the numbering are
// kept.
std::string tracksEndApart(const std::vector<music::TrackEnd>& ends, std::uint64_t more) {
    std::string message = "the tracks end at different times:";
    for (std::size_t i = 0; i < ends.size(); ++i) {
        message += (i ? ", track " : " track ") + std::to_string(ends[i].track) + " at " + timeText(ends[i]);
    }
    if (more > 0) message += ", and " + std::to_string(more) + " more tracks";
    return message;
}

}  // namespace message

}  // namespace mmlconv::findings
