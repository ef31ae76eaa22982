// Seeded random choices, for the generators of test texts: the same seed
// gives the same texts on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace mmlconv::testing {

class RandomPicks {
public:
    explicit RandomPicks(std::uint64_t seed) : random_(seed) {}

    // A number from `low` to `high`, both included.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    template <std::size_t N>
    const char* oneOf(const char* const (&choices)[N]) {
        return choices[pick(0, static_cast<int>(N) - 1)];
    }

private:
    std::mt19937_64 random_;
};

}  // namespace mmlconv::testing
