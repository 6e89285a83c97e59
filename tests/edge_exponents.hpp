// Random exponents for the kernels' edge tests, weighted toward the cases
// where kernels go wrong: the smallest exponents, 2^59 (the top bit of the
// largest exponents a position gives) and its neighbours, and the rest
// spread over every bit length.
#pragma once

#include <cstdint>
#include <random>

namespace hexlet::exact::testing {

inline std::uint64_t edge_exponent(std::mt19937_64& rng)
{
    switch (rng() % 8) {
    case 0: return std::uint64_t(rng() % 3);  // 0, 1, 2
    case 1: return std::uint64_t(1) << 59;
    case 2: return (std::uint64_t(1) << 59) + (rng() >> 40) - (std::uint64_t(1) << 23);
    default: return rng() >> (4 + rng() % 60);
    }
}

}  // namespace hexlet::exact::testing
