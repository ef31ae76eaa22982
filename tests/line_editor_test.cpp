// Line editing key by key: the lines handed over and what the terminal shows,
// against what a Linux terminal in canonical mode gives for the same keys.
#include "io/console/line_editor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using mmlconv::io::LineEditor;
using mmlconv::io::LineSettings;

// A Linux terminal's usual keys and echo rules (stty sane).
LineSettings usualSettings() {
    // The fields not set here keep the defaults of LineSettings. The tests below rely on that:
    // they copy these settings and change one echo or mode flag at a time.
    LineSettings settings;
    settings.erase = 0x7f;
    settings.kill = 0x15;
    settings.wordErase = 0x17;
    settings.endOfFile = 0x04;
    settings.literalNext = 0x16;
    settings.reprint = 0x12;
    return settings;
}

// `lines` has one entry for each hand-over. An entry ended by Enter keeps its newline, one ended
// by the end-of-file key has none, and an empty entry stands for the end of the input.
struct Typed {
    std::vector<std::string> lines;  // handed over, in order
    std::string editing;             // the line still being edited
    std::string echo;
};

// Types `keys` in pieces of `piece` bytes, the way they may come from the
// terminal, and gathers every hand-over.
Typed typeKeys(const LineSettings& settings, std::string_view keys, std::size_t piece = 1000) {
    // One editor serves all the pieces, so a literal next or a UTF-8 character split between two
    // calls must be remembered from one call to the next.
    LineEditor editor(settings);
    Typed typed;
    // type() may take fewer bytes than it is offered, since it stops where a line is handed over.
    // For "ab\ncd\n" in one piece, the first call takes 3 bytes and the second the other 3.
    while (!keys.empty()) {
        std::string_view next = keys.substr(0, piece);
        std::size_t took = editor.type(next);
        // The loop ends by `keys` running out, so a call has to take at least one byte.
        EXPECT_GT(took, 0u);
        keys.remove_prefix(took);
        typed.echo += editor.takeEcho();
        // The line must be read before the next call of type(), which begins a new one.
        if (editor.handedOver()) typed.lines.emplace_back(editor.line());
    }
    if (!editor.handedOver()) typed.editing = editor.line();
    return typed;
}

struct Case {
    std::string keys;
    std::vector<std::string> lines;
    std::string echo;
    const char* trap;
};

// Runs each case twice, byte by byte and in one piece. Both must give the same lines and echo,
// because the terminal may split the keys anywhere.
void expectTyped(const LineSettings& settings, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        for (std::size_t piece : {std::size_t{1}, std::size_t{1000}}) {
            Typed typed = typeKeys(settings, c.keys, piece);
            EXPECT_EQ(typed.lines, c.lines) << c.trap << " (pieces of " << piece << ")";
            EXPECT_EQ(typed.echo, c.echo) << c.trap << " (pieces of " << piece << ")";
        }
    }
}

TEST(LineEditor, EditsWithTheUsualKeys) {
    // An erased column is "\b \b": back, overwrite with a blank, back again. A tab is only stepped
    // over: after "ab" it fills columns 2 to 7, hence six "\b". Literal next shows "^" and steps
    // back, so the next character overwrites it. Some keys are written as two adjacent literals
    // because a hex escape would take a following "c" or "e" as one more digit.
    expectTyped(
        usualSettings(),
        {
            {"cdx\x7f"
             "e\n",
             {"cde\n"},
             "cdx\b \be\n",
             "erase takes the last character back"},
            {"abc\x15n60\n", {"n60\n"}, "abc\b \b\b \b\b \bn60\n", "kill erases every character on the screen"},
            {"c4.&d\x17\n", {"c4.&\n"}, "c4.&d\b \b\n", "word erase stops at the first non-word character"},
            {"cde  \x17x\n",
             {"x\n"},
             "cde  \b \b\b \b\b \b\b \b\b \bx\n",
             "word erase takes the blanks, then the word"},
            {"\x7f\x15\x17"
             "a\n",
             {"a\n"},
             "a\n",
             "erasing an empty line shows nothing"},
            {"a\x01\x7f\n", {"a\n"}, "a^A\b \b\b \b\n", "a control character is shown as ^A and erased as two columns"},
            {"ab\t\x7f\n", {"ab\n"}, "ab\t\b\b\b\b\b\b\n", "a tab is erased by the columns it filled"},
            {"\x16\x7f\x16\x15\n", {"\x7f\x15\n"}, "^\b^?^\b^U\n", "literal next takes an editing key as data"},
            {"ab\x12"
             "c\n",
             {"abc\n"},
             "ab^R\nabc\n",
             "reprint shows the line again on a new line"},
            {std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}, "a^@b\n", "NUL is data: no key is NUL"},
            {"ab\ncd\n", {"ab\n", "cd\n"}, "ab\ncd\n", "each Enter hands over its own line"},
        });
}

// Unlike Enter, this key is neither stored in the line nor echoed. An empty line therefore means
// the end of the input, while a line typed empty still holds "\n".
TEST(LineEditor, EndOfFileKey) {
    expectTyped(usualSettings(),
                {
                    {"\x04", {""}, "", "at the start of a line: the end of the input, shown as nothing"},
                    {"ab\x04"
                     "cd\n",
                     {"ab", "cd\n"},
                     "abcd\n",
                     "within a line: the line so far, without the key"},
                    {"ab\n\x04", {"ab\n", ""}, "ab\n", "right after Enter it is at the start of a line"},
                });
}

// One erase must remove all the bytes of a character but rub out one column, whether it has two,
// three or four bytes. Run byte by byte, the cases also split characters between calls.
TEST(LineEditor, ErasesAWholeUtf8CharacterInUtf8Mode) {
    LineSettings utf8 = usualSettings();
    utf8.utf8 = true;
    expectTyped(
        utf8, {
                  {"a\xc3\xa9\x7f\n", {"a\n"}, "a\xc3\xa9\b \b\n", "two bytes, one column"},
                  {"a\xe2\x82\xac\xf0\x9f\x8e\xb5\x7f\x7f\n",
                   {"a\n"},
                   "a\xe2\x82\xac\xf0\x9f\x8e\xb5\b \b\b \b\n",
                   "three and four bytes"},
                  {"\xc3\xa9\xc3\xa9\x15\n", {"\n"}, "\xc3\xa9\xc3\xa9\b \b\b \b\n", "kill: one column per character"},
              });
    // Outside UTF-8 mode every byte is a character of its own.
    expectTyped(usualSettings(), {
                                     {"a\xc3\xa9\x7f\n", {"a\xc3\n"}, "a\xc3\xa9\b \b\n", "one erase, one byte"},
                                 });
}

TEST(LineEditor, FollowsTheTerminalsEchoSettings) {
    // Each block starts from a fresh copy of the usual settings, so the flags do not add up,
    // except in the two checks that share `silent`.
    LineSettings killAsKey = usualSettings();
    killAsKey.echoKillErase = false;
    expectTyped(killAsKey, {{"abc\x15"
                             "d\n",
                             {"d\n"},
                             "abc^U\nd\n",
                             "kill shown as its key, then a new line"}});

    LineSettings eraseAsKey = usualSettings();
    // Only the display changes: "b" stays on the screen with "^?" after it, yet it is gone from
    // the line.
    eraseAsKey.echoErase = false;
    expectTyped(eraseAsKey, {{"ab\x7f\n", {"a\n"}, "ab^?\n", "erase shown as its key"}});

    LineSettings controlAsIs = usualSettings();
    // Shown as itself, the control character counts as no columns, so erasing it adds nothing to
    // the echo.
    controlAsIs.echoControl = false;
    expectTyped(controlAsIs, {{"a\x01\x7f\n", {"a\n"}, "a\x01\n", "a control character shown as itself"}});

    LineSettings silent = usualSettings();
    silent.echo = false;
    expectTyped(silent, {{"abx\x7f\x15"
                          "cd\n",
                          {"cd\n"},
                          "",
                          "no echo, editing still done"}});
    // `echo` is still off here; this flag alone lets the newline through.
    silent.echoNewline = true;
    expectTyped(silent, {{"cd\n", {"cd\n"}, "\n", "only Enter shown"}});

    // Starts from the bare defaults, where kill, word erase, literal next and reprint are
    // disabled. The end-of-line key stays in the line it ends, as in "cd;", which the end-of-file
    // key does not.
    LineSettings otherKeys;
    otherKeys.erase = 0x08;
    otherKeys.endOfLine = ';';
    expectTyped(
        otherKeys,
        {
            {"cdx\x08;\x7f\n", {"cd;", "\x7f\n"}, "cdx\b \b;^?\n", "the terminal's own erase and end-of-line keys"},
            {"a\x17\x16\x12\n", {"a\x17\x16\x12\n"}, "a^W^V^R\n", "keys the terminal disabled are data"},
        });
}

TEST(LineEditor, HasNoLineLimit) {
    std::string word(100000, 'c');
    word +=
        "d\x7f"
        "e";
    // The 100004 bytes arrive in 25 calls, so one line has to grow across calls, and the erase
    // near its end must still work.
    Typed typed = typeKeys(usualSettings(), word + "\n", 4096);
    ASSERT_EQ(typed.lines.size(), 1u);
    EXPECT_EQ(typed.lines[0], std::string(100000, 'c') + "e\n");
}

TEST(LineEditor, TakesKeysTheTerminalShowedAlreadyAsTheyStand) {
    LineEditor editor(usualSettings());
    std::string_view keys =
        "c\x7f"
        "d\nef";
    // With `true` the bytes are taken as already edited and shown: 0x7f stays in the line as data.
    // Taking still stops after the newline, so "ef" is left to the caller.
    std::size_t took = editor.type(keys, true);
    EXPECT_EQ(took, 4u);
    EXPECT_TRUE(editor.handedOver());
    EXPECT_EQ(editor.line(),
              "c\x7f"
              "d\n");
    EXPECT_EQ(editor.takeEcho(), "");
    // What follows is typed as usual again.
    editor.type("g\x7fh\n");
    // The new line starts empty: neither the line handed over before nor the untaken "ef" shows up
    // in it.
    EXPECT_EQ(editor.line(), "h\n");
    EXPECT_EQ(editor.takeEcho(), "g\b \bh\n");
}

}  // namespace
