// A text's conversion on its way to a front end's own sinks: read by the
// findings' checker as it is written and, where the songwriter asks for it,
// shortened. Every front end that checks or shortens a conversion takes it
// through here, so that each hears the same of it:
// - the checker (where given) reads the conversion with its sources and the
//   end of each song; shortened, it weighs the shortened tracks and hears of
//   each stretch whose shortening was refused;
// - `converted` (where given) takes the conversion, and `shortened` (where
//   given, which shortens it) the shortened conversion, shortened on
//   `shorteningThreads` threads beside the caller's where that is not 0
//   (parallel_shortener.hpp);
// - bytes outside every MML@ song go to both as they stand, and to neither
//   the checker nor the shortener: they are no song's;
// - a song ends at the checker before it ends at `converted`, so that the
//   notes the checker's reading hands on (CheckerOptions::notes) are all
//   told by then.
#pragma once

#include <cstddef>
#include <optional>

#include "findings/findings.hpp"
#include "music/shortener.hpp"
#include "song/parallel_shortener.hpp"
#include "stage/chunk.hpp"

namespace mmlconv::song {

class CheckedConversion final : public Sink {
public:
    struct Outputs {
        Sink* converted = nullptr;
        Sink* shortened = nullptr;
        unsigned shorteningThreads = 0;
    };
    CheckedConversion(findings::Checker* checker, Outputs outputs);
    CheckedConversion(const CheckedConversion&) = delete;
    CheckedConversion& operator=(const CheckedConversion&) = delete;

    void feed(Chunk chunk) override;
    void finish() override;
    void outside(Chunk chunk) override;

private:
    // The shortened conversion, to the checker and on to `shortened`.
    struct Shortened final : Sink {
        findings::Checker* checker;
        Sink* next;
        Shortened(findings::Checker* c, Sink* n) : checker(c), next(n) {}
        void feed(Chunk chunk) override {
            if (checker) checker->feedShortened(chunk.bytes);
            next->feed(chunk);
        }
        void finish() override { next->finish(); }
        void outside(Chunk chunk) override { next->outside(chunk); }
    };
    void takeRefusals();

    findings::Checker* checker_;
    Sink* converted_;
    Shortened shortened_;
    std::optional<music::Shortener> shortener_;
    std::optional<ParallelShortener> parallel_;
    std::size_t refused_ = 0;
};

}  // namespace mmlconv::song
