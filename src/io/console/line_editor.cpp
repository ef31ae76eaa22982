// Line editing key by key, with the echo of a canonical terminal.
//
// The rules follow what a Linux terminal shows: an erased character
// disappears as "\b \b" (two of them for a control character shown as ^X, and
// plain backspaces over the columns of a tab); a word erase first takes the
// non-word characters before the cursor, then the word; a kill shown as the
// kill key moves to a fresh line when the terminal says so. The end-of-file
// key is never shown and never part of the line.
#include "io/console/line_editor.hpp"

#include <vector>

namespace mmlconv::io {

namespace {

bool isKey(unsigned char byte, int key) { return key >= 0 && byte == key; }

// The ASCII control characters, which a terminal may show as ^X.
bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool isContinuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// Letters, digits and the underscore make words; bytes beyond ASCII are taken
// as letters of other scripts.
bool isWordCharacter(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || ((byte | 0x20) >= 'a' && (byte | 0x20) <= 'z') || byte == '_' ||
           byte >= 0x80;
}

std::size_t nextTabStop(std::size_t column) { return (column | 7) + 1; }

}  // namespace

std::size_t LineEditor::type(std::string_view keys, bool shown) {
    if (handedOver_) {
        line_.clear();
        handedOver_ = false;
    }
    for (std::size_t at = 0; at < keys.size(); ++at) {
        auto key = static_cast<unsigned char>(keys[at]);
        if (shown) {
            line_ += static_cast<char>(key);
            if (key == '\n') column_ = 0;
            handedOver_ = key == '\n' || isKey(key, settings_.endOfLine) || isKey(key, settings_.endOfLine2);
        } else {
            handedOver_ = take(key);
        }
        if (handedOver_) return at + 1;
    }
    return keys.size();
}

std::string LineEditor::takeEcho() {
    std::string echo;
    echo.swap(echo_);
    return echo;
}

void LineEditor::dropLine() {
    line_.clear();
    handedOver_ = false;
    literal_ = false;
    column_ = 0;
}

std::string LineEditor::shownAs(unsigned char key, const LineSettings& settings) {
    if (settings.echoControl && isControl(key) && key != '\t' && key != '\n') {
        return {'^', static_cast<char>(key ^ 0x40)};
    }
    return std::string(1, static_cast<char>(key));
}

// One key; true when it hands the line over.
bool LineEditor::take(unsigned char key) {
    if (literal_) {
        literal_ = false;
        append(key);
        return false;
    }
    if (isKey(key, settings_.erase)) {
        erase(Erase::kCharacter);
    } else if (isKey(key, settings_.kill)) {
        erase(Erase::kLine);
    } else if (isKey(key, settings_.wordErase)) {
        erase(Erase::kWord);
    } else if (isKey(key, settings_.literalNext)) {
        literal_ = true;
        // The caret stands where the next key will show, the cursor on it.
        if (settings_.echo && settings_.echoControl) echoRaw("^\b");
    } else if (isKey(key, settings_.reprint) && settings_.echo) {
        echoKey(key);
        echoRaw("\n");
        lineColumn_ = column_;
        for (char byte : line_) echoKey(static_cast<unsigned char>(byte));
    } else if (key == '\n') {
        if (settings_.echo || settings_.echoNewline) echoRaw("\n");
        line_ += '\n';
        return true;
    } else if (isKey(key, settings_.endOfFile)) {
        return true;
    } else if (isKey(key, settings_.endOfLine) || isKey(key, settings_.endOfLine2)) {
        append(key);
        return true;
    } else {
        append(key);
    }
    return false;
}

void LineEditor::append(unsigned char key) {
    if (line_.empty()) lineColumn_ = column_;
    line_ += static_cast<char>(key);
    if (settings_.echo) echoKey(key);
}

void LineEditor::erase(Erase what) {
    if (line_.empty()) return;
    const bool showKill = what == Erase::kLine && settings_.echo &&
                          !(settings_.echoKill && settings_.echoKillErase && settings_.echoErase);
    if (what == Erase::kLine && (showKill || !settings_.echo)) {
        line_.clear();
        if (showKill) {
            echoKey(static_cast<unsigned char>(settings_.kill));
            if (settings_.echoKill) echoRaw("\n");
        }
        return;
    }

    // Find where the erased stretch starts, a character at a time from the
    // end: in UTF-8 a character is its lead byte and the continuation bytes
    // after it.
    std::size_t from = line_.size();
    bool inWord = false;
    bool hasTab = false;
    while (from > 0) {
        std::size_t start = from - 1;
        if (settings_.utf8) {
            while (start > 0 && isContinuation(static_cast<unsigned char>(line_[start]))) --start;
        }
        auto lead = static_cast<unsigned char>(line_[start]);
        if (what == Erase::kWord) {
            if (isWordCharacter(lead)) {
                inWord = true;
            } else if (inWord) {
                break;
            }
        }
        hasTab |= lead == '\t';
        from = start;
        if (what == Erase::kCharacter) break;
    }

    if (settings_.echo) {
        if (what == Erase::kCharacter && !settings_.echoErase) {
            echoKey(static_cast<unsigned char>(settings_.erase));
        } else {
            // The columns each erased character took, from the left, so that
            // a tab is taken back by the columns it filled.
            struct Shown {
                std::size_t width;
                bool tab;
            };
            std::vector<Shown> erased;
            std::size_t column = hasTab ? columnAfter(std::string_view(line_).substr(0, from)) : 0;
            for (std::size_t at = from; at < line_.size(); ++at) {
                auto byte = static_cast<unsigned char>(line_[at]);
                if (settings_.utf8 && isContinuation(byte) && at > from) continue;
                Shown shown{1, byte == '\t'};
                if (shown.tab) {
                    shown.width = nextTabStop(column) - column;
                } else if (isControl(byte)) {
                    shown.width = settings_.echoControl ? 2 : 0;
                }
                column += shown.width;
                erased.push_back(shown);
            }
            for (auto at = erased.size(); at-- > 0;) {
                for (std::size_t i = 0; i < erased[at].width; ++i) echoRaw(erased[at].tab ? "\b" : "\b \b");
            }
        }
    }
    line_.resize(from);
}

void LineEditor::echoKey(unsigned char key) { echoRaw(shownAs(key, settings_)); }

// Echoes bytes as they are, following the cursor's column.
void LineEditor::echoRaw(std::string_view bytes) {
    echo_ += bytes;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '\n' || byte == '\r') {
            column_ = 0;
        } else if (byte == '\b') {
            if (column_ > 0) --column_;
        } else if (byte == '\t') {
            column_ = nextTabStop(column_);
        } else if (!isControl(byte) && !(settings_.utf8 && isContinuation(byte))) {
            ++column_;
        }
    }
}

// The column the cursor stands at once `text`, from the start of the line,
// has been shown.
std::size_t LineEditor::columnAfter(std::string_view text) const {
    std::size_t column = lineColumn_;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '\t') {
            column = nextTabStop(column);
        } else if (isControl(byte)) {
            column += settings_.echoControl ? 2 : 0;
        } else if (!(settings_.utf8 && isContinuation(byte))) {
            ++column;
        }
    }
    return column;
}

}  // namespace mmlconv::io
