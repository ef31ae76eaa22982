// Seeded generator of MML words built from the tokens that interact in the
// passes: note numbers, octave and length commands, rests and notes with
// lengths, dots and ties, volume commands, commas, the "MML@" and ";" of a
// file's songs, and stray bytes (NUL and bytes from 0x80 up). Shared by the differential tests and the fuzz targets'
// seed corpus.
#pragma once

#include <cstdint>
#include <string>

#include "random_picks.hpp"

namespace mmlconv::testing {

class WordGenerator : RandomPicks {
public:
    explicit WordGenerator(std::uint64_t seed) : RandomPicks(seed) {}

    std::string word() {
        std::string text;
        int tokens = pick(0, 3) == 0 ? pick(0, 4) : pick(1, 24);
        for (int i = 0; i < tokens; ++i) appendToken(text);
        return text;
    }

private:
    void digits(std::string& text, int count) {
        for (int i = 0; i < count; ++i) text += static_cast<char>('0' + pick(0, 9));
    }

    void dots(std::string& text, int most) { text.append(static_cast<std::size_t>(pick(0, most)), '.'); }

    void appendToken(std::string& text) {
        static const char* const kLengths[] = {"",   "",   "1",  "2",   "3",   "4",  "6",  "8", "12",
                                               "16", "32", "64", "128", "164", "-4", "+4", "0"};
        static const char* const kNoteLetters[] = {"a", "b", "c", "d", "e", "f", "g", "A", "B",
                                                   "C", "D", "E", "F", "G", "h", "r", "R"};
        switch (pick(0, 15)) {
            case 0:  // note number, mostly in range
                text += pick(0, 1) ? 'n' : 'N';
                if (pick(0, 3) == 0) {
                    digits(text, pick(0, 3));
                } else {
                    int number = pick(10, 88);
                    text += std::to_string(number);
                }
                if (pick(0, 3) == 0) text += '&';
                break;
            case 1:  // octave command, sometimes with an odd character after the letter
                text += pick(0, 1) ? 'o' : 'O';
                if (pick(0, 4) == 0) {
                    text += static_cast<char>(pick(0, 255));
                } else {
                    digits(text, pick(0, 2));
                }
                break;
            case 2:
                text.append(static_cast<std::size_t>(pick(1, 4)), pick(0, 1) ? '>' : '<');
                break;
            case 3:
                text += ',';
                break;
            case 4:  // rest
                text += 'r';
                text += oneOf(kLengths);
                dots(text, 3);
                break;
            case 5:  // length command
                text += pick(0, 1) ? 'l' : 'L';
                digits(text, pick(0, 3));
                break;
            case 6:
            case 7:  // note, with accidental, length, dots and tie
                text += oneOf(kNoteLetters);
                if (pick(0, 3) == 0) text += pick(0, 1) ? '+' : '-';
                text += oneOf(kLengths);
                dots(text, 3);
                if (pick(0, 1)) text += '&';
                break;
            case 8:
                text += ".&";
                break;
            case 9:
                text += pick(0, 1) ? "." : "&";
                break;
            case 10:
            case 11:  // volume command
                text += pick(0, 1) ? 'v' : 'V';
                digits(text, pick(0, 3));
                break;
            case 12:
                digits(text, pick(1, 2));
                break;
            case 13:
                if (pick(0, 3) == 0) {
                    // The songs of a file: a header in any case, or the end of a song.
                    static const char* const kSongMarks[] = {"MML@", "mml@", "MmL@", ";", ";", "MML", "ML@"};
                    text += oneOf(kSongMarks);
                    break;
                }
                text += pick(0, 1) ? '\0' : static_cast<char>(pick(0x80, 0xff));
                break;
            case 14:
                text += oneOf(kLengths);
                break;
            default:
                text += static_cast<char>(pick(1, 127));
                break;
        }
    }
};

}  // namespace mmlconv::testing
