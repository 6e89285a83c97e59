// The unit of work of the exact engine: a partial sum, the terms of one
// series of a formula over a range of k at a position.
//
// The fraction frac(16^(position-1) * pi) is a sum of terms
// sign * 2^e / n over the series of a formula (sign * c 2^e / (d n^s) for
// the other constants, general.hpp). Each term is taken as a
// fixed-point fraction floor(2^W * frac(2^e / n)) modulo 1, W = 64 * limbs,
// which is off by less than one unit in the last place (ulp); terms too
// small to reach the last place are left out and bounded by a geometric
// series (less than 2 ulps per series).
//
// Partial sums of disjoint ranges add modulo 1 without any rounding, so the
// result does not depend on how the ranges are cut or who computes them.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "exact/fixed.hpp"
#include "exact/formula.hpp"
#include "exact/kernel_check.hpp"
#include "exact/modpow.hpp"
#include "exact/ranges.hpp"

namespace hexlet::exact {

inline constexpr std::uint64_t max_position = 100'000'000'000'000'000ULL;  // 10^17

// A partial sum and the bound of its error, in ulps of 2^-(64 limbs).
struct PartialSum {
    Fixed value;
    std::uint64_t error = 0;
    std::uint64_t squarings = 0;  // modular squarings spent, for speed figures
    std::uint64_t checked = 0;    // powers the kernel check computed again
    // Terms whose quotients and sums were worked out in vector lanes (the
    // rest one at a time): which path the kernel's choice took.
    std::uint64_t in_lanes = 0;
    // Powers a kernel got wrong; the value was then computed without any
    // kernel, every power on the checking path (kernel_check.hpp).
    std::vector<KernelFault> faults;
};

// The terms k in [k0, k1) of series `series` of `formula` at `position`,
// summed modulo 1 with `limbs` words. Terms beyond the series' term_count
// are valid input (they are zero or tiny and are counted in the error).
// A kernel other than automatic must be able to run here and take every
// modulus of the range (see select_kernel), else std::invalid_argument.
// The kernels' powers are checked on the sample `check` asks for.
PartialSum partial_sum(const Formula& formula, int series, std::uint64_t k0, std::uint64_t k1,
                       std::uint64_t position, int limbs, Kernel kernel = Kernel::automatic,
                       const KernelCheck& check = {});

// Exponent of two of term k of a series, scaled to ulps: the term is
// 2^exponent / (a*k + b) ulps of 2^-(64 limbs).
std::int64_t term_exponent(const Formula& formula, int series, std::uint64_t position, int limbs,
                           std::uint64_t k);

// Number of terms of a series that reach the last place: the head of the
// series, the terms k with c 2^e >= d n^s (the whole term, its factors c
// and d included, at least one ulp).
std::uint64_t term_count(const Formula& formula, int series, std::uint64_t position, int limbs);

// Bound of the omitted terms of one series, in ulps. The first omitted term
// is below one ulp, whatever c and d are, since the head is cut on the whole
// term; each later one is at most 2^-step times the one before (e falls by
// step, n^s grows), so the tail is below 1 / (1 - 2^-step) <= 2 ulps for
// every step >= 1.
inline constexpr std::uint64_t omitted_bound = 2;

// How every partial sum ends, over terms k in [k0, k1) added into `plus`
// and `minus` (L words each): the value plus - minus modulo 2^(64 L), an
// error of one ulp a term, and what `checker` found of the kernels. If it
// found a fault, the whole range is computed again without any kernel by
// `again()`, and the result carries the faults and the squarings of both.
template <int L, class Again>
PartialSum finished_sum(const std::uint64_t* plus, const std::uint64_t* minus, std::uint64_t k0, std::uint64_t k1,
                        std::uint64_t squarings, KernelChecker& checker, Again again)
{
    PartialSum out;
    out.value.limbs = L;
    std::uint64_t borrow = 0;
    for (int j = 0; j < L; ++j) {
        const std::uint64_t d = plus[j] - minus[j];
        out.value.w[static_cast<std::size_t>(j)] = d - borrow;
        borrow = (plus[j] < minus[j]) | (d < borrow);
    }
    out.error = k1 > k0 ? k1 - k0 : 0;
    out.squarings = squarings;
    checker.finish();
    out.checked = checker.checked();
    if (!checker.faults().empty()) {
        out = again();
        out.squarings += squarings;
        out.checked = checker.checked();
        out.faults = std::move(checker.faults());
    }
    return out;
}

// The partial sum of one range: partial_sum by default; a caller may put
// another computation in its place (a test, a remote worker).
using RangeFunction = std::function<PartialSum(const Formula& formula, const Range& range,
                                               std::uint64_t position, int limbs, Kernel kernel)>;

}  // namespace hexlet::exact
