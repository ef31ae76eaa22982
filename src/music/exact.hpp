// Exact arithmetic on note times, for the music model (music.hpp).
//
// Times and lengths are reduced fractions of 64-bit numbers. Every result is
// checked: one that does not fit is no value (std::nullopt), never a wrong
// one. Products are taken in 128 bits before reducing, so a result is
// refused only where its reduced form does not fit: 1/3 + 1/6 is 1/2 however
// large the common denominator on the way.
#pragma once

#include <cstdint>
#include <optional>

#include "music/music.hpp"

namespace mmlconv::music {

std::optional<Fraction> add(Fraction a, Fraction b);
// a - b, where b is at most a (otherwise no value).
std::optional<Fraction> subtract(Fraction a, Fraction b);

// The length of a note of length number `lengthNumber` (1 or more) with
// `dots` dots: 1/N + 1/2N + ... = (2^(dots+1) - 1) / (N x 2^dots), so c4..
// is 7/16.
std::optional<Fraction> dottedLength(std::uint64_t lengthNumber, std::uint64_t dots);

}  // namespace mmlconv::music
