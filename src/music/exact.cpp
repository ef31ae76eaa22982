#include "music/exact.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>
#include <utility>

namespace mmlconv::music {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr Wide kNarrowMax = std::numeric_limits<std::uint64_t>::max();

// Binary GCD: shifts and subtractions, no division. Note lengths are
// mostly powers of two, which it takes in a step or two.
std::uint64_t gcd(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return a | b;
    int twos = std::countr_zero(a | b);
    a >>= std::countr_zero(a);
    while (b != 0) {
        b >>= std::countr_zero(b);
        if (a > b) std::swap(a, b);
        if (a == 1) break;  // a power of two's odd part: no need to walk b down
        b -= a;
    }
    return a << twos;
}

// `value` / `divisor`, which divides it: a shift where the divisor is a power
// of two, as it mostly is.
std::uint64_t divideExactly(std::uint64_t value, std::uint64_t divisor) {
    return (divisor & (divisor - 1)) == 0 ? value >> std::countr_zero(divisor) : value / divisor;
}

// Euclid in 128 bits, in 64 from the step where both fit.
Wide gcd(Wide a, Wide b) {
    while (b != 0) {
        if (a <= kNarrowMax && b <= kNarrowMax)
            return gcd(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
        Wide rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

using detail::isPowerOfTwo;

// The reduced form of numerator / 2^twos (twos below 128): only twos are
// common to both, so a shift by the fewer of them reduces it.
std::optional<Fraction> reducedOverPowerOfTwo(Wide numerator, int twos) {
    if (numerator == 0) return Fraction{0, 1};
    const auto low = static_cast<std::uint64_t>(numerator);
    const int common = std::min(
        twos, low != 0 ? std::countr_zero(low) : 64 + std::countr_zero(static_cast<std::uint64_t>(numerator >> 64)));
    numerator >>= common;
    twos -= common;
    if (numerator > kNarrowMax || twos >= 64) return std::nullopt;
    return Fraction{static_cast<std::uint64_t>(numerator), std::uint64_t{1} << twos};
}

std::optional<Fraction> reduced(Wide numerator, Wide denominator) {
    if (numerator <= kNarrowMax && denominator <= kNarrowMax) {
        // The usual case, in 64-bit division, several times faster.
        auto narrowNumerator = static_cast<std::uint64_t>(numerator);
        auto narrowDenominator = static_cast<std::uint64_t>(denominator);
        std::uint64_t common = gcd(narrowNumerator, narrowDenominator);
        return Fraction{divideExactly(narrowNumerator, common), divideExactly(narrowDenominator, common)};
    }
    Wide common = gcd(numerator, denominator);
    numerator /= common;
    denominator /= common;
    if (numerator > kNarrowMax || denominator > kNarrowMax) return std::nullopt;
    return Fraction{static_cast<std::uint64_t>(numerator), static_cast<std::uint64_t>(denominator)};
}

}  // namespace

std::optional<Fraction> detail::addOtherwise(Fraction a, Fraction b) {
    if (isPowerOfTwo(a.denominator) && isPowerOfTwo(b.denominator)) {
        // Powers of two whose sum is too large for 64 bits before it is
        // reduced: in 128.
        const int aTwos = std::countr_zero(a.denominator), bTwos = std::countr_zero(b.denominator);
        const int twos = std::max(aTwos, bTwos);
        Wide numerator = 0;
        if (__builtin_add_overflow(Wide{a.numerator} << (twos - aTwos), Wide{b.numerator} << (twos - bTwos),
                                   &numerator))
            return std::nullopt;
        return reducedOverPowerOfTwo(numerator, twos);
    }
    std::uint64_t common = gcd(a.denominator, b.denominator);
    std::uint64_t aPart = divideExactly(a.denominator, common);
    Wide left = Wide{a.numerator} * divideExactly(b.denominator, common);
    Wide right = Wide{b.numerator} * aPart;
    Wide numerator = 0;
    if (__builtin_add_overflow(left, right, &numerator)) return std::nullopt;
    return reduced(numerator, Wide{aPart} * b.denominator);
}

std::optional<Fraction> subtract(Fraction a, Fraction b) {
    std::uint64_t common = gcd(a.denominator, b.denominator);
    std::uint64_t aPart = divideExactly(a.denominator, common);
    Wide left = Wide{a.numerator} * divideExactly(b.denominator, common);
    Wide right = Wide{b.numerator} * aPart;
    if (left < right) return std::nullopt;
    return reduced(left - right, Wide{aPart} * b.denominator);
}

std::optional<Fraction> detail::dottedLengthOtherwise(std::uint64_t lengthNumber, std::uint64_t dots) {
    // The numerator is odd, so reducing leaves the 2^dots of the
    // denominator whole: from 64 dots on it cannot fit.
    if (lengthNumber == 0 || dots >= 64) return std::nullopt;
    Wide numerator = (Wide{1} << (dots + 1)) - 1;
    if (isPowerOfTwo(lengthNumber))
        return reducedOverPowerOfTwo(numerator, std::countr_zero(lengthNumber) + static_cast<int>(dots));
    return reduced(numerator, Wide{lengthNumber} << dots);
}

std::string Fraction::toString() const {
    std::string text = std::to_string(numerator);
    if (denominator != 1) text += '/' + std::to_string(denominator);
    return text;
}

std::strong_ordering operator<=>(const Fraction& a, const Fraction& b) {
    return Wide{a.numerator} * b.denominator <=> Wide{b.numerator} * a.denominator;
}

double Fraction::toDouble() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }

}  // namespace mmlconv::music
