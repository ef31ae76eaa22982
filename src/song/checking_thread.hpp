// A text's findings made on threads of their own, beside its conversion.
//
// Knowing what a conversion holds costs far more than the conversion: the
// checker reads it with the sources of every byte, as the music model hears
// it, where the conversion that is written out needs neither. So a front end
// with threads converts a text as it would for no findings at all and hands
// each block it reads here too. Two threads of this object's own take it on:
//
//     the caller     reads a block, hands it on, converts it as --quiet does
//     converting     converts each block again, with sources
//     checking       gives the checker the block and its conversion
//
// A long text of many tracks or many MML@ songs is checked in parts, on as
// many threads more (parts_checking.hpp), where the first thread hands it
// on.
//
// The checker hears the same calls, in the same order, as where a front end
// checks as it converts (`feedInput` of a block, then the block's conversion
// with its song ends, through CheckedConversion; `finish` at the end), so
// that the findings are those it would have made, to the byte.
//
// Between the threads wait a few blocks (`slots`), and a few stretches of the
// conversion with their sources: each is a copy, and where every slot is
// full the thread that gives waits until the next has taken the oldest, so
// that the memory stays a few blocks' whatever the text, and each side waits
// for the other only there and at the end. A front end without threads (the
// page) checks as it converts, through CheckedConversion.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "findings/findings.hpp"
#include "pipeline/text_units.hpp"

namespace mmlconv::song {

class CheckingThread {
public:
    struct Options {
        // The text is converted as one song (or its MML@ songs), each line
        // or each word on its own, as the conversion written out is.
        TextUnit unit = TextUnit::kSong;
        // How many blocks, and stretches of their conversion, may wait for
        // the next thread; at least 1.
        std::size_t slots = 2;
        // A text of many tracks or songs is checked in parts on this many
        // threads more (parts_checking.hpp), where its checker allows it: by
        // default one for every core beyond two; 0 never.
        std::optional<unsigned> partThreads{};
        // Its parts end at the first comma or song this many bytes into
        // them. A text is checked in parts where it holds MML@ songs, or its
        // first this many bytes a comma.
        std::size_t partSize = 256 * 1024;
    };

    // Starts the threads, which check into `checker` (the caller's again
    // once `finish` returns). Where they cannot start, `feed` and `finish`
    // check on the caller's thread, as CheckedConversion does.
    CheckingThread(findings::Checker& checker, Options options);
    // Where the text was not finished (the caller failed on its side), what
    // still waits is dropped and the threads end after what they are doing.
    ~CheckingThread();
    CheckingThread(const CheckingThread&) = delete;
    CheckingThread& operator=(const CheckingThread&) = delete;

    // The text's next block, copied; waits while every slot is full. What
    // failed on a thread (out of memory) is thrown here or by `finish`.
    void feed(std::string_view block);
    // The end of the text: waits until the checker has finished it.
    void finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mmlconv::song
