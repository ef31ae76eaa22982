// Seeded generator of long songs written in measures, as songwriters write
// them, for the tests of splitting: every track is a run of measures of one
// whole note each, filled with notes and rests of lengths 2, 4, 8, 16 and
// dotted 4 and 8, ties within a measure and now and then across a measure
// line, octave and volume changes, note numbers and layout. So the tracks
// meet at most measure lines (where a song may be cut) and hardly anywhere
// else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "random_picks.hpp"

namespace mmlconv::testing {

class MeasureSong : RandomPicks {
public:
    explicit MeasureSong(std::uint64_t seed) : RandomPicks(seed) {}

    // `tracks` tracks of at least `characters` characters each (layout
    // included), each ending at a measure line.
    std::string song(int tracks, std::size_t characters) {
        std::string text;
        for (int t = 0; t < tracks; ++t) {
            if (t != 0) text += ",\n";
            text += track(characters);
        }
        return text + "\n";
    }

private:
    std::string track(std::size_t characters) {
        octave_ = pick(3, 5);
        std::string text = std::string("o")
                               .append(std::to_string(octave_))
                               .append(" v")
                               .append(std::to_string(pick(8, 15)))
                               .append(" ");
        const std::size_t start = text.size();
        for (int measure = 0; text.size() - start < characters; ++measure) {
            if (measure % 4 == 0 && measure != 0) text += pick(0, 1) ? "\n" : " ";
            if (pick(0, 9) == 0) {
                octave_ = pick(3, 6);
                text.append("o").append(std::to_string(octave_));
            }
            if (pick(0, 11) == 0) text.append("v").append(std::to_string(pick(4, 15)));
            fill(text);
            text += ' ';
        }
        return text;
    }

    // One measure: sixteen sixteenths.
    void fill(std::string& text) {
        struct Length {
            const char* written;
            int sixteenths;
        };
        static const Length kLengths[] = {{"2", 8}, {"4", 4}, {"8", 2}, {"16", 1}, {"4.", 6}, {"8.", 3}};
        static const char* const kLetters[] = {"c", "d", "e", "f", "g", "a", "b", "c+", "f+", "b-"};
        for (int left = 16; left > 0;) {
            const Length& length = kLengths[pick(0, 5)];
            if (length.sixteenths > left) continue;
            left -= length.sixteenths;
            const int kind = pick(0, 19);
            if (kind < 3) {
                text += "r";
                text += length.written;
                continue;
            }
            if (kind == 3 && length.sixteenths == 1) {
                text += "l16n" + std::to_string(pick(40, 80));
                continue;
            }
            if (kind == 4) {
                const bool up = octave_ < 4 || (octave_ < 6 && pick(0, 1));
                octave_ += up ? 1 : -1;
                text += up ? ">" : "<";
            }
            text += oneOf(kLetters);
            text += length.written;
            // A tie across the measure line now and then, so that not every
            // measure line is a cut.
            if ((left > 0 && pick(0, 5) == 0) || (left == 0 && pick(0, 30) == 0)) text += "&";
        }
    }

    int octave_ = 4;
};

}  // namespace mmlconv::testing
