// The exact engine: hex digits of pi (or of another constant with a formula
// of the same kind, see constants.hpp) at a position, with a proof.
//
// The fraction frac(16^(position-1) * pi) is a sum of terms
// sign * 2^e / n over the series of a formula (sign * c 2^e / (d n^s) for
// the other constants, general.hpp). Each term is taken as a
// fixed-point fraction floor(2^W * frac(2^e / n)) modulo 1, W = 64 * limbs,
// which is off by less than one unit in the last place (ulp); terms too
// small to reach the last place are left out and bounded by a geometric
// series (less than 2 ulps per series). The sum carries the bound of its
// error, and a digit is printed only if every value within the bound has it.
//
// The unit of work is a partial sum: one series, a range of k, a position.
// Partial sums of disjoint ranges add modulo 1 without any rounding, so the
// result does not depend on how the ranges are cut or who computes them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exact/fixed.hpp"
#include "exact/formula.hpp"
#include "exact/modpow.hpp"
#include "exact/ranges.hpp"

namespace hexlet::exact {

inline constexpr std::uint64_t max_position = 100'000'000'000'000'000ULL;  // 10^17

// Most digits a caller may ask for. The first attempt at this count needs at
// most 6 limbs at max_position, which leaves room to retry with more.
inline constexpr int max_digits = 64;

// A partial sum and the bound of its error, in ulps of 2^-(64 limbs).
struct PartialSum {
    Fixed value;
    std::uint64_t error = 0;
    std::uint64_t squarings = 0;  // modular squarings spent, for speed figures
};

// The terms k in [k0, k1) of series `series` of `formula` at `position`,
// summed modulo 1 with `limbs` words. Terms beyond the series' term_count
// are valid input (they are zero or tiny and are counted in the error).
// A kernel other than automatic must be able to run here and take every
// modulus of the range (see select_kernel), else std::invalid_argument.
PartialSum partial_sum(const Formula& formula, int series, std::uint64_t k0, std::uint64_t k1,
                       std::uint64_t position, int limbs, Kernel kernel = Kernel::automatic);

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

// The fraction at a position and the bound of its error.
struct Evaluation {
    Fixed value;
    std::uint64_t bound = 0;  // |true fraction - value| < bound ulps (modulo 1)
    std::uint64_t terms = 0;  // terms computed
    std::uint64_t squarings = 0;  // modular squarings spent, for speed figures
};

// The partial sum of one range: partial_sum by default; a caller may put
// another computation in its place (a test, a remote worker).
using RangeFunction = std::function<PartialSum(const Formula& formula, const Range& range,
                                               std::uint64_t position, int limbs, Kernel kernel)>;

struct RunOptions {
    unsigned threads = 1;  // 0: every hardware thread this process may run on, as for fast_fraction
    Kernel kernel = Kernel::automatic;
    // Called from the calling thread between its ranges, at most every
    // 100 ms, with the terms done so far and the terms in all of this call,
    // and once more at the end; may be empty.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Once this is set, no thread starts another range and the call returns
    // what was finished (Sweep::complete false). May be null.
    const std::atomic<bool>* stop = nullptr;
    // Called for every finished range with its index in the cut, from the
    // worker thread that computed it (so it must be thread-safe); may be empty.
    std::function<void(std::uint64_t index, const PartialSum& sum)> on_range;
    // What computes a range; empty means partial_sum.
    RangeFunction compute;
};

// The sum of the ranges of a cut that `skip` leaves out, spread over
// opts.threads threads, the calling one included (fewer when not all can
// start: `threads` says how many ran). An exception from a range stops the
// others and is rethrown once all have ended.
struct Sweep {
    Fixed value;
    std::uint64_t terms = 0;      // terms of the ranges finished
    std::uint64_t squarings = 0;  // modular squarings spent, for speed figures
    bool complete = false;        // every range not skipped was finished
    unsigned threads = 0;         // threads that worked
};
Sweep sweep(const Formula& formula, std::uint64_t position, int limbs, const Cut& cut, const IndexSet& skip,
            const RunOptions& opts);

// The same over any list of `count` ranges, range i being range_at(i), of
// `terms` terms in all; on_range gets i.
Sweep sweep_ranges(const Formula& formula, std::uint64_t position, int limbs, std::uint64_t count,
                   const std::function<Range(std::uint64_t)>& range_at, std::uint64_t terms,
                   const RunOptions& opts);

// The bound of the error of a whole evaluation over a cut, in ulps.
std::uint64_t evaluation_bound(const Formula& formula, const Cut& cut);

// The whole sum at a position with `limbs` words. The result is the same
// for every thread count.
Evaluation evaluate(const Formula& formula, std::uint64_t position, int limbs, const RunOptions& opts);

// How many leading hex digits are the same for every value within the bound
// of the evaluation: the digits it proves.
int proven_digits(const Evaluation& ev);

// Limbs of the first attempt at `digits` digits: room for the digits, the
// error bound, and 16 guard bits.
int first_limbs(const Formula& formula, std::uint64_t position, int digits);

struct Digits {
    std::string digits;  // upper-case hex, all proven
    int limbs = 0;       // words of the attempt that proved them
    int attempts = 0;    // evaluations made (more than one after a 0/F run)
    std::uint64_t bound = 0;
    std::uint64_t squarings = 0;  // over all attempts
};

// `digits` proven hex digits at `position` (1 <= position <= max_position,
// 1 <= digits <= max_digits). Starts at `limbs` words (0: first_limbs) and
// adds a word and computes again while fewer digits are proven. Throws
// std::runtime_error if max_limbs words do not prove them.
Digits compute_digits(const Formula& formula, std::uint64_t position, int digits,
                      const RunOptions& opts, int limbs = 0);

}  // namespace hexlet::exact
