/*
 * Fans a conversion out to the checker, the plain sink and at most one shortener, either on the
 * caller's thread or on several. Both shorteners write into `shortened_`, which lets the checker
 * read the bytes before the caller's sink gets them.
 */
#include "song/checked_conversion.hpp"

namespace mmlconv::song {

CheckedConversion::CheckedConversion(findings::Checker* checker, Outputs outputs)
    : checker_(checker), converted_(outputs.converted), shortened_(checker, outputs.shortened) {
    if (outputs.shortened && outputs.shorteningThreads > 0) {
        parallel_.emplace(shortened_, outputs.shorteningThreads);
    } else if (outputs.shortened) {
        shortener_.emplace(shortened_);
    }
}

void CheckedConversion::feed(Chunk chunk) {
    if (checker_) checker_->feedOutput(chunk);
    if (converted_) converted_->feed(chunk);
    if (shortener_) shortener_->feed(chunk);
    if (parallel_) parallel_->feed(chunk);
    takeRefusals();
}

// The checker ends its song before `converted` does: a sink handed the
// notes of the checker's reading (CheckerOptions::notes) has them all by
// the song's end.
void CheckedConversion::finish() {
    // The shortener ends first, so that the refusals it still adds reach the checker before
    // finishSong.
    if (shortener_) shortener_->finish();
    if (parallel_) parallel_->finish();
    takeRefusals();
    if (checker_) checker_->finishSong();
    if (converted_) converted_->finish();
}

void CheckedConversion::outside(Chunk chunk) {
    if (converted_) converted_->outside(chunk);
    // Without a shortener `shortened_` has a null next sink, so it must not be called.
    if (shortener_) shortened_.outside(chunk);
    if (parallel_) parallel_->outside(chunk);
}

void CheckedConversion::takeRefusals() {
    if (!checker_ || !(shortener_ || parallel_)) return;
    // `refused_` counts the refusals already told, so each call passes on just the new ones.
    const std::vector<std::uint64_t>& refusals = shortener_ ? shortener_->refusals() : parallel_->refusals();
    for (; refused_ < refusals.size(); ++refused_) checker_->shorteningRefused(refusals[refused_]);
}

}  // namespace mmlconv::song
