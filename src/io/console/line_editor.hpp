// Line editing as a terminal does it in its canonical mode, without the
// terminal's cap on the length of a line.
//
// A terminal in canonical mode keeps at most 4,095 bytes of a line and drops
// the rest, so the console program reads the terminal key by key and does the
// editing itself: this is that editing, kept free of any platform so it can be
// tested key by key. It takes the typed keys, applies the terminal's own erase,
// kill, word-erase, literal-next, reprint and end-of-file keys, says what the
// terminal should show for them (the echo a canonical terminal would give:
// "\b \b" per erased column), and hands a line over when Enter (or another
// end-of-line key) is pressed, Enter included, exactly as the terminal would
// have handed it over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mmlconv::io {

// The terminal's editing keys and echo rules. A key of -1 is disabled; the
// other keys are byte values.
struct LineSettings {
    int erase = -1;             // erases the character before the cursor
    int kill = -1;              // erases the whole line
    int wordErase = -1;         // erases the word before the cursor and the blanks after it
    int endOfFile = -1;         // ends the input at the start of a line; elsewhere hands the line over as it is
    int endOfLine = -1;         // ends a line, as Enter does
    int endOfLine2 = -1;        // ends a line, as Enter does
    int literalNext = -1;       // takes the next key as data, whatever it is
    int reprint = -1;           // shows the line again on a line of its own
    bool echo = true;           // shows the typed keys
    bool echoErase = true;      // shows an erase as the character disappearing, not as the erase key
    bool echoKill = true;       // after a kill shown as the kill key, moves to a new line
    bool echoKillErase = true;  // shows a kill as every character disappearing (with echoErase and echoKill)
    bool echoControl = true;    // shows control characters as ^X
    bool echoNewline = false;   // shows Enter even when echo is off
    bool utf8 = false;          // one erase removes a whole UTF-8 character
};

class LineEditor {
public:
    explicit LineEditor(const LineSettings& settings) : settings_(settings) {}

    // Takes keys, up to and including the one that hands a line over; returns
    // how many it took. After a hand-over it starts the next line. With `shown`, the terminal has already echoed and
    // edited these keys itself (typed before the program took the terminal
    // over): they are taken as the text they are, and nothing is echoed.
    std::size_t type(std::string_view keys, bool shown = false);

    // Whether the last call to type() stopped at a hand-over, and the line it
    // handed over: the line with its Enter key, or what was typed before the
    // end-of-file key. An empty line handed over is the end of the input.
    bool handedOver() const { return handedOver_; }
    std::string_view line() const { return line_; }

    // What the terminal should show for the keys taken since the last call.
    std::string takeEcho();

    // Drops the line being edited, as a terminal drops what was typed when
    // the suspend key stops the program; the terminal's line was rewritten
    // meanwhile.
    void dropLine();

    // How the terminal shows `key` when it echoes it: "^C" for Ctrl-C.
    static std::string shownAs(unsigned char key, const LineSettings& settings);

private:
    enum class Erase { kCharacter, kWord, kLine };

    bool take(unsigned char key);
    void erase(Erase what);
    void append(unsigned char key);
    void echoKey(unsigned char key);
    void echoRaw(std::string_view bytes);
    std::size_t columnAfter(std::string_view text) const;

    LineSettings settings_;
    std::string line_;
    std::string echo_;
    bool handedOver_ = false;
    bool literal_ = false;        // the literal-next key was the last key
    std::size_t column_ = 0;      // where the cursor stands on the terminal's line
    std::size_t lineColumn_ = 0;  // where the line being edited began on it
};

}  // namespace mmlconv::io
