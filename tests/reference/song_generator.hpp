// Seeded generator of well-formed songs of the accepted dialect, for
// property tests that compare what songs sound like (music/music.hpp) and
// for benchmarks of reading them.
//
// A song is one to four tracks separated by commas; a track is a run of
// commands, each well formed, so the music model finds no problem in it:
// - notes: a letter a-g or A-G, an accidental "+", "#", "-" or none, a
//   length number 1, 2, 4, 8, 16, 32, 64 or none, zero to three dots, and
//   sometimes a tie "&";
// - rests "r" with the same lengths and dots;
// - length commands "l" with those length numbers;
// - octaves "o1" to "o8", and "<" and ">" kept within octaves 1-8;
// - volumes "v0"-"v15" and "V0"-"V15";
// - note numbers "n10" to "n88", sometimes with a tie "&".
// With layout on, blanks, tabs, LF and CR LF are put between commands (and
// around commas), never inside one: "l8 c4.&\r\nc n60,\tv12e".
#pragma once

#include <cstdint>
#include <string>

#include "random_picks.hpp"

namespace mmlconv::testing {

class SongGenerator : RandomPicks {
public:
    struct Options {
        bool layout = false;
        int mostCommands = 24;  // in a track
    };

    explicit SongGenerator(std::uint64_t seed, Options options) : RandomPicks(seed), options_(options) {}
    explicit SongGenerator(std::uint64_t seed) : SongGenerator(seed, Options{}) {}

    std::string song() {
        std::string text;
        int tracks = pick(1, 4);
        for (int i = 0; i < tracks; ++i) {
            if (i != 0) {
                text += ',';
                layout(text);
            }
            text += track(pick(0, options_.mostCommands));
        }
        return text;
    }

    // One track of `commands` commands, from the track's start (octave 4).
    std::string track(int commands) {
        std::string text;
        int octave = 4;
        for (int i = 0; i < commands; ++i) {
            command(text, octave);
            layout(text);
        }
        return text;
    }

private:
    void lengthAndDots(std::string& text) {
        static const char* const kLengths[] = {"", "1", "2", "4", "8", "16", "32", "64"};
        text += oneOf(kLengths);
        text.append(static_cast<std::size_t>(pick(0, 3)), '.');
    }

    void command(std::string& text, int& octave) {
        static const char* const kAccidentals[] = {"", "", "+", "#", "-"};
        static const char* const kLengthNumbers[] = {"1", "2", "4", "8", "16", "32", "64"};
        int kind = pick(0, 19);
        if (kind < 9) {  // notes, the most of a song
            text += static_cast<char>((pick(0, 1) ? 'a' : 'A') + pick(0, 6));
            text += oneOf(kAccidentals);
            lengthAndDots(text);
            if (pick(0, 2) == 0) text += '&';
        } else if (kind < 11) {
            text += 'r';
            lengthAndDots(text);
        } else if (kind == 11) {
            text += pick(0, 1) ? 'l' : 'L';
            text += oneOf(kLengthNumbers);
        } else if (kind == 12) {
            octave = pick(1, 8);
            text += (pick(0, 1) ? 'o' : 'O') + std::to_string(octave);
        } else if (kind < 15) {
            bool up = octave == 1 || (octave < 8 && pick(0, 1));
            octave += up ? 1 : -1;
            text += up ? '>' : '<';
        } else if (kind < 17) {
            text += (pick(0, 1) ? 'v' : 'V') + std::to_string(pick(0, 15));
        } else {
            text += (pick(0, 1) ? 'n' : 'N') + std::to_string(pick(10, 88));
            if (pick(0, 3) == 0) text += '&';
        }
    }

    void layout(std::string& text) {
        static const char* const kLayout[] = {" ", "  ", "\t", "\n", "\r\n", " \n\t"};
        if (options_.layout && pick(0, 3) == 0) text += oneOf(kLayout);
    }

    Options options_;
};

}  // namespace mmlconv::testing
