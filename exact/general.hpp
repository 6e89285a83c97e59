// Partial sums of the series that do not have pi's form: terms
//   sign * c * 2^(shift - step*k) / (d * (a*k + b)^s)
// with c, d small odd integers, any degree s and denominators a*k + b that
// may be even. Term by term, the factor 2^v of n = a*k + b goes into the
// exponent, leaving the odd modulus M = d * (n / 2^v)^s; the term's
// fraction floor(2^W frac(c 2^E / M)) is the exact quotient of c 2^E - r by
// M, r = c 2^E mod M, from 2^E mod M by the 64-bit kernels while M is below
// their limit (2^61) and by the wide kernels of modpow128.hpp above it (up
// to 2^124).
#pragma once

#include <cstdint>

#include "exact/partial_sum.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::exact {

// The largest degree s and the bound of c and d that the general path
// takes (its exact comparisons of c 2^e with d n^s are in 320 bits).
inline constexpr int max_general_power = 4;
inline constexpr std::uint64_t general_coefficient_limit = std::uint64_t(1) << 16;

// partial_sum for a series that is not simple_series(...); the same
// contract. Throws std::range_error if a term's modulus reaches 2^124
// (beyond the constant's largest position).
PartialSum general_partial_sum(const Formula& formula, int series, std::uint64_t k0, std::uint64_t k1,
                               std::uint64_t position, int limbs, Kernel kernel, const KernelCheck& check);

// Whether term k of a series is at least one ulp: c 2^e >= d n^s, exactly.
bool general_reaches_last_place(const Series& s, std::int64_t e, std::uint64_t k);

// The odd modulus d * (odd part of a*k + b)^s of term k and the power of
// two taken out of its denominator; false if the modulus is
// wide_modulus_limit (2^124) or more.
bool term_modulus(const Series& s, std::uint64_t k, u128& modulus, int& two_power);

// range_cost for a series that is not simple_series(...): squarings of the
// 128-bit path count wide_squaring_weight each.
Squarings general_range_cost(const Formula& formula, std::uint64_t position, int limbs, const Range& r);

// floor(2^W frac(c 2^(E-W) / M)) modulo 2^W, W = 64 limbs, for E >= 0,
// odd M < 2^124 and r = c 2^E mod M: the exact quotient of c 2^E - r by M.
void exact_quotient_wide(std::uint64_t E, std::uint64_t c, u128 r, u128 M, int limbs, std::uint64_t* q);

}  // namespace hexlet::exact
