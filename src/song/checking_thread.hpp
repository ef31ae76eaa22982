// A text's findings made on a thread of their own, beside its conversion.
//
// Knowing what a conversion holds costs far more than the conversion: the
// checker reads it with the sources of every byte, as the music model hears
// it, where the conversion that is written out needs neither. So a front end
// with threads converts a text as it would for no findings at all and hands
// each block it reads here too: a thread of this object's own converts it
// again with sources and gives the checker the same calls, in the same order,
// as a front end that checks as it converts (`feedInput` of the block, then
// the block's conversion with its song ends, and `finish` at the end), so that
// the findings are those it would have made, to the byte.
//
// The blocks wait in a few slots, each a copy of a block given: when every
// slot holds one, `feed` waits until the checker has taken the oldest, so
// that the memory stays a few blocks' whatever the text, and each side waits
// for the other only there and at the end. A front end without threads (the
// page) checks as it converts, through CheckedConversion.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "findings/findings.hpp"
#include "pipeline/converter.hpp"
#include "pipeline/text_units.hpp"
#include "song/checked_conversion.hpp"

namespace mmlconv::song {

class CheckingThread {
public:
    struct Options {
        // The text is converted as one song (or its MML@ songs), each line
        // or each word on its own, as the conversion written out is.
        TextUnit unit = TextUnit::kSong;
        // How many blocks may wait for the checker; at least 1.
        std::size_t slots = 4;
    };

    // Starts the thread, which checks into `checker` (the caller's again
    // once `finish` returns). Where no thread can start, `feed` and `finish`
    // check on the caller's thread, as CheckedConversion does.
    CheckingThread(findings::Checker& checker, Options options);
    // Where the text was not finished (the caller failed on its side), the
    // blocks still waiting are dropped and the thread ends after the one it
    // is checking.
    ~CheckingThread();
    CheckingThread(const CheckingThread&) = delete;
    CheckingThread& operator=(const CheckingThread&) = delete;

    // The text's next block, copied; waits while every slot is full. What
    // failed on the thread (out of memory) is thrown here or by `finish`.
    void feed(std::string_view block);
    // The end of the text: waits until the checker has finished it.
    void finish();

private:
    void check();
    void checkBlock(std::string_view block);
    void finishText();
    // Takes the next block to check, waiting for one; false once the text
    // has ended and every block is checked, or is abandoned.
    bool take(std::string& block, bool& last);

    findings::Checker& checker_;
    // The conversion with sources, for the checker alone: made here, used on
    // the thread.
    CheckedConversion checked_;
    TextConverter converter_;
    std::mutex mutex_;
    std::condition_variable taken_, given_;
    // The slots, a ring: `waiting_` blocks from `oldest_` on.
    std::vector<std::string> slots_;
    std::size_t oldest_ = 0, waiting_ = 0;
    bool ended_ = false, abandoned_ = false, done_ = false;
    std::exception_ptr failure_;
    std::thread thread_;
};

}  // namespace mmlconv::song
