// A text's findings made in parts, on several threads at once: the
// conversion of a long song checked a stretch of tracks at a time.
//
// A comma starts a track afresh: the conversion writes the track defaults
// after it whatever came before, and the music model hears every track from
// its defaults, so what the checks find in a track depends on that track
// alone. A song is cut into parts before commas, about `partSize` bytes
// apart,
//
//     c4.&d8 r8. o5n60 c,d2 r3. ,l8 c4.&d e8.
//     \___________________/\________/\_______
//            part 1           part 2   part 3
//
// and each part is converted with sources and checked on a thread of its own
// (a checker made with CheckerOptions::part). The input is read once more, as
// ever, by the checker of the whole text, which is then given what the parts
// found, put together in the order it would have made them itself
// (findings::ConversionInParts): the same findings, the same kept.
//
// A text of MML@ songs, most often many short ones, is cut the same way:
// a part also ends where a song starts once it holds `partSize` bytes, so
// that it holds the end of one song and the next songs whole, and what lies
// between them (only placed, never converted).
//
// The caller's thread reads the text: it hands each block to the checker of
// the whole, cuts the songs (as the converter does, pipeline/songs.hpp) and
// their parts, and hands each part's bytes, as they come, to the next free
// thread; it puts together the parts that are done, in order, as it goes. A
// part of a song without commas goes on as long as the song, in the memory of
// a few blocks; at most twice as many parts as threads wait to be put
// together.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "findings/findings.hpp"

namespace mmlconv::song {

class PartsChecking {
public:
    struct Options {
        // The threads that check parts, at least 1.
        unsigned threads = 2;
        // A part ends at the first comma this many bytes or more after its
        // start.
        std::size_t partSize = 256 * 1024;
    };

    // Starts the threads (std::system_error where one cannot start), which
    // check parts of the conversion of the text `checker` reads; `checker`
    // must allow it (findings::Checker::partOptions).
    PartsChecking(findings::Checker& checker, Options options);
    // Where the text was not finished, the threads end after the part they
    // are checking.
    ~PartsChecking();
    PartsChecking(const PartsChecking&) = delete;
    PartsChecking& operator=(const PartsChecking&) = delete;

    // The text's next block. What failed on a thread (out of memory) is
    // thrown here or by `finish`.
    void feed(std::string_view block);
    // The end of the text: once every part is checked, `checker` has what
    // they found, and its own `finish` is left to the caller.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mmlconv::song
