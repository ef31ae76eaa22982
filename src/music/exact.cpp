#include "exact.hpp"

#include <limits>
#include <numeric>
#include <string>

namespace mmlconv::music {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr Wide kNarrowMax = std::numeric_limits<std::uint64_t>::max();

// Euclid in 128 bits, in 64 once both fit (the common case, and much
// cheaper).
Wide gcd(Wide a, Wide b) {
    while (b != 0) {
        if (a <= kNarrowMax && b <= kNarrowMax)
            return std::gcd(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
        Wide rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

std::optional<Fraction> reduced(Wide numerator, Wide denominator) {
    Wide common = gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    if (numerator > kNarrowMax || denominator > kNarrowMax) return std::nullopt;
    return Fraction{static_cast<std::uint64_t>(numerator), static_cast<std::uint64_t>(denominator)};
}

}  // namespace

std::optional<Fraction> add(Fraction a, Fraction b) {
    std::uint64_t common = std::gcd(a.denominator, b.denominator);
    Wide left = Wide{a.numerator} * (b.denominator / common);
    Wide right = Wide{b.numerator} * (a.denominator / common);
    Wide numerator = 0;
    if (__builtin_add_overflow(left, right, &numerator)) return std::nullopt;
    return reduced(numerator, Wide{a.denominator / common} * b.denominator);
}

std::optional<Fraction> subtract(Fraction a, Fraction b) {
    std::uint64_t common = std::gcd(a.denominator, b.denominator);
    Wide left = Wide{a.numerator} * (b.denominator / common);
    Wide right = Wide{b.numerator} * (a.denominator / common);
    if (left < right) return std::nullopt;
    return reduced(left - right, Wide{a.denominator / common} * b.denominator);
}

std::optional<Fraction> dottedLength(std::uint64_t lengthNumber, std::uint64_t dots) {
    // The numerator is odd, so reducing leaves the 2^dots of the
    // denominator whole: from 64 dots on it cannot fit.
    if (lengthNumber == 0 || dots >= 64) return std::nullopt;
    Wide numerator = (Wide{1} << (dots + 1)) - 1;
    return reduced(numerator, Wide{lengthNumber} << dots);
}

std::string Fraction::toString() const {
    std::string text = std::to_string(numerator);
    if (denominator != 1) text += '/' + std::to_string(denominator);
    return text;
}

double Fraction::toDouble() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }

}  // namespace mmlconv::music
