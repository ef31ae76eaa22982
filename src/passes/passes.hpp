// The MML rewriting passes and the two position scanners they use.
//
// A front end converts one MML text (one whitespace-free word) by handing it
// through `kPasses` in order; `convert` does exactly that. Every pass takes
// the text by value and returns the rewritten text; none keeps state, reads
// or writes anything else, or fails. Text is bytes: every byte value is data.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "byte_search.hpp"

namespace mmlconv {

// Writes the track default state "L4O4V100" right after every comma.
std::string appendDefault(std::string text);

// Expands note-number commands ("n" or "N" and a number from 10 to 88) into
// an octave command, the note letter, and an octave command that restores
// the octave in force there: n60 becomes O5CO4.
std::string convertNote(std::string text);

// The octave in force just before `limit`, as octave text ("O4", "O10",
// "O-1"). Only positions inside the text are read, whatever the limit.
std::string currentOctave(std::string_view text, std::int64_t limit);

// Writes a dotted rest as the undotted rest and a rest of twice its length
// number, one more rest per further dot: r4. becomes r4r8.
std::string convertDotRest(std::string text);

// The default length in force just before `limit` (0 to 99). Only positions
// inside the text are read, whatever the limit.
std::int64_t currentLength(std::string_view text, std::int64_t limit);

// Rewrites the dot of a note directly before a tie as a tie to the same note
// at twice its length number: c4.&d becomes c4&c8&d.
std::string convertDotSlur(std::string text);

// Rescales small-scale volume commands (1 to 15) to the wide scale, with an
// upper-case letter: V8 becomes V80, v12 becomes V100.
std::string convertVolume(std::string text);

// The bytes a rewrite can start at, in classes: a pass whose bytes do not
// occur in a text leaves that text as it is.
enum RewriteBytes : unsigned {
    kComma = 1,       // ","
    kNoteNumber = 2,  // "n", "N"
    kDot = 4,         // "."
    kVolume = 8,      // "V", "v"
};

// Which classes of rewrite bytes occur in `text`, in one scan that stops
// at the first byte of each class. The bytes are looked for with the case
// bit set ("N" and "n" alike); a class once found is looked for as the byte
// 0, which no byte with that bit set equals. Form feed and shift out fold
// onto the comma and the dot, so each stop is checked exactly.
inline unsigned rewriteBytesIn(std::string_view text) {
    unsigned found = 0;
    unsigned char comma = ',', noteNumber = 'n', dot = '.', volume = 'v';
    for (std::size_t at = 0; found != (kComma | kNoteNumber | kDot | kVolume); ++at) {
        at = findFirst(text, at, [=](auto c) {
            auto folded = c | 0x20;
            return (folded == comma) | (folded == noteNumber) | (folded == dot) | (folded == volume);
        });
        if (at == text.size()) break;
        switch (text[at]) {
            case ',':
                found |= kComma, comma = 0;
                break;
            case '.':
                found |= kDot, dot = 0;
                break;
            case 'n':
            case 'N':
                found |= kNoteNumber, noteNumber = 0;
                break;
            case 'v':
            case 'V':
                found |= kVolume, volume = 0;
                break;
            default:
                break;
        }
    }
    return found;
}

using PassFunction = std::string (*)(std::string);

struct PassEntry {
    PassFunction pass;
    unsigned startsAt;      // the rewrite bytes the pass acts on
    unsigned writes;        // the rewrite bytes of later passes that it may write
    std::string_view name;  // as people read it: "dotted rests"
    std::string_view id;    // as markup names it: "dotted-rests"
};

// The order in which a word goes through the passes. Each pass relies on the
// ones before it: the later ones read the default state written after each
// comma, and dotted ties are looked for only once dotted rests are gone. The
// only rewrite byte a pass writes for a later one is the V of the track
// defaults; the other passes write octave commands, notes, rests, digits,
// signs and ties.
inline constexpr PassEntry kPasses[] = {
    {appendDefault, kComma, kVolume, "track defaults", "track-defaults"},
    {convertNote, kNoteNumber, 0, "note numbers", "note-numbers"},
    {convertDotRest, kDot, 0, "dotted rests", "dotted-rests"},
    {convertDotSlur, kDot, 0, "dotted ties", "dotted-ties"},
    {convertVolume, kVolume, 0, "volumes", "volumes"},
};
inline constexpr std::size_t kPassCount = std::size(kPasses);

// One word through every pass, in order.
std::string convert(std::string text);

// Whether every pass leaves `text` as it is because it holds no byte that a
// rewrite starts at. A front end can pass such a text through without
// copying it.
inline bool convertsToItself(std::string_view text) { return rewriteBytesIn(text) == 0; }

// The text after each pass in turn, for showing the road of one word
// through the converter: steps[0] is the word after the track defaults,
// steps[kPassCount - 1] its conversion.
std::array<std::string, kPassCount> convertSteps(std::string word);

// ---------------------------------------------------------------------------
// Streaming conversion: bytes in chunks of any size, never a whole word held.

// Which pass wrote a byte of the output: kInput for bytes that came from the
// input as they stand, otherwise the pass whose rewrite wrote it last. The
// values after kInput follow the order of kPasses.
enum class Origin : std::uint8_t { kInput, kTrackDefaults, kNoteNumbers, kDottedRests, kDottedTies, kVolumes };

// Bytes on their way through the stages. Where origins are tracked,
// `origins` holds one Origin per byte, or is null where every byte of the
// chunk came from the input as it stands; where they are not, it is null.
// `writable`, where not null, is `bytes` itself, which the receiver may
// change in place during the call (a stage's own buffer, handed on).
struct Chunk {
    std::string_view bytes;
    const Origin* origins = nullptr;
    char* writable = nullptr;
};

// Where converted bytes go. `write` takes the next bytes of the current word
// (they are valid only during the call); `endWord` says that the word is
// complete.
class Sink {
public:
    virtual void write(Chunk chunk) = 0;
    virtual void endWord() {}

protected:
    ~Sink() = default;
};

// Converts one word at a time, fed in chunks of any size (one byte to
// megabytes, never whitespace), and writes the conversion to `sink` as soon
// as it is decided. Its memory does not grow with the word. `finish` ends the
// word; the converter is then ready for the next one. With `trackOrigins`,
// every chunk written carries the origin of each of its bytes.
class WordConverter {
public:
    explicit WordConverter(Sink& sink, bool trackOrigins = false);
    ~WordConverter();
    WordConverter(const WordConverter&) = delete;
    WordConverter& operator=(const WordConverter&) = delete;

    void feed(std::string_view bytes);
    void finish();

private:
    struct Chain;
    std::unique_ptr<Chain> chain_;
};

// Blank, tab, line feed, vertical tab, form feed and carriage return: the
// bytes that separate words. Works on single bytes and on ByteBlocks, for
// findFirst.
inline constexpr auto isWhitespace = [](auto c) { return (c == ' ') | (static_cast<decltype(c)>(c - '\t') <= 4); };
inline constexpr auto isWordByte = [](auto c) { return isWhitespace(c) == 0; };

// Converts a whole text: every word as WordConverter converts it, and the
// whitespace between words (line ends, CR LF, blanks, tabs) copied as it
// stands, so a song keeps its layout. Fed in chunks of any size; `finish`
// ends the text (a last word without a line end included). Whitespace is
// written as chunks of its own, each followed by no endWord; every word ends
// with endWord.
class TextConverter {
public:
    explicit TextConverter(Sink& sink, bool trackOrigins = false);

    void feed(std::string_view bytes);
    void finish();

private:
    Sink& sink_;
    WordConverter words_;
    bool inWord_ = false;
    bool trackOrigins_;
};

// The whole text converted at once, layout kept.
std::string convertText(std::string_view text);

}  // namespace mmlconv
