// Exact arithmetic on note times, for the music model (music.hpp).
//
// Times and lengths are reduced fractions of 64-bit numbers. Every result is
// checked: one that does not fit is no value (std::nullopt), never a wrong
// one. Products are taken in 128 bits before reducing, so a result is
// refused only where its reduced form does not fit: 1/3 + 1/6 is 1/2 however
// large the common denominator on the way.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

#include "music/music.hpp"

namespace mmlconv::music {

namespace detail {
// What the inline forms below do not take themselves.
std::optional<Fraction> addOtherwise(Fraction a, Fraction b);
std::optional<Fraction> dottedLengthOtherwise(std::uint64_t lengthNumber, std::uint64_t dots);
constexpr bool isPowerOfTwo(std::uint64_t value) { return (value & (value - 1)) == 0; }
}  // namespace detail

inline std::optional<Fraction> add(Fraction a, Fraction b) {
    if (detail::isPowerOfTwo(a.denominator) && detail::isPowerOfTwo(b.denominator)) {
        // Lengths and times of notes in lengths 1, 2, 4 ... 64 with dots,
        // nearly every note: the larger denominator is the common one, and
        // the sum over it is reduced by shifts alone, where both numerators
        // and their sum fit in 64 bits, the usual case.
        const int aTwos = std::countr_zero(a.denominator), bTwos = std::countr_zero(b.denominator);
        const int twos = std::max(aTwos, bTwos);
        const int aShift = twos - aTwos, bShift = twos - bTwos;
        std::uint64_t narrow = 0;
        if ((a.numerator >> (63 - aShift)) == 0 && (b.numerator >> (63 - bShift)) == 0 &&
            !__builtin_add_overflow(a.numerator << aShift, b.numerator << bShift, &narrow)) {
            if (narrow == 0) return Fraction{0, 1};
            const int common = std::min(twos, std::countr_zero(narrow));
            return Fraction{narrow >> common,
                            a.denominator > b.denominator ? a.denominator >> common : b.denominator >> common};
        }
    }
    return detail::addOtherwise(a, b);
}

// a - b, where b is at most a (otherwise no value).
std::optional<Fraction> subtract(Fraction a, Fraction b);

// The length of a note of length number `lengthNumber` (1 or more) with
// `dots` dots: 1/N + 1/2N + ... = (2^(dots+1) - 1) / (N x 2^dots), so c4..
// is 7/16.
inline std::optional<Fraction> dottedLength(std::uint64_t lengthNumber, std::uint64_t dots) {
    if (lengthNumber != 0 && detail::isPowerOfTwo(lengthNumber) && dots < 64) {
        // The numerator is odd, so the fraction is reduced as it stands, and
        // fits where its denominator does.
        const std::uint64_t twos = static_cast<std::uint64_t>(std::countr_zero(lengthNumber)) + dots;
        if (twos >= 64) return std::nullopt;
        return Fraction{~std::uint64_t{0} >> (63 - dots), std::uint64_t{1} << twos};
    }
    return detail::dottedLengthOtherwise(lengthNumber, dots);
}

}  // namespace mmlconv::music
