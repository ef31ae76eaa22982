// Shortening on several threads. With the state unknown at every comma,
// each track after the first starts from nothing its predecessors leave
// (music/shortener.hpp), so the tracks of a song can be shortened apart:
// the conversion is cut at commas into batches of tracks, each batch is
// shortened on a worker thread by a shortener of its own, and the batches'
// texts and refusals are handed on in the order of the song, as one
// shortener would have written them, byte for byte.
//
// A batch after the song's first starts with the comma before its first
// track (the comma is the previous batch's last byte too), so that its
// shortener reads that track as a track after a comma; the comma it writes
// for it is dropped. Each batch is fed in the same slices a single
// shortener would take the chunks in, so that the cuts it makes in a very
// long track fall where they would.
//
// Memory stays bounded: at most a few batches per worker wait or are under
// way, and the program waits for the oldest when they are all in use. A
// track too long for a batch (more than kLongestBatch without a comma) is
// shortened here, on the calling thread, once every batch before it is
// written: it streams as a single shortener streams.
//
// What it writes of a song is written by the song's end (or the bytes
// outside it), not necessarily as soon as a single shortener would: for a
// text whose every song ends, not for lines fed their layout between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "music/shortener.hpp"
#include "stage/chunk.hpp"

namespace mmlconv::song {

class ParallelShortener final : public Sink {
public:
    // The shortened song goes to `out`, as a music::Shortener writes it, with
    // up to `workers` threads beside the caller's (at least one). The threads
    // are started here, so that a caller that wants them started in a
    // certain way (signals held back, a stack of a given size) constructs
    // it so.
    ParallelShortener(Sink& out, unsigned workers);
    ~ParallelShortener();
    ParallelShortener(const ParallelShortener&) = delete;
    ParallelShortener& operator=(const ParallelShortener&) = delete;

    void feed(Chunk chunk) override;
    // The song ends: every batch is written, and `out` is ended too.
    void finish() override;
    // Bytes outside every song, after all that came before them.
    void outside(Chunk chunk) override;

    // As music::Shortener::refusals: those of the batches written so far,
    // in the order of the song.
    const std::vector<std::uint64_t>& refusals() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace mmlconv::song
