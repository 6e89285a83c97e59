// Decimal digits of pi at a position, without the digits before it.
//
// The digits from position n (1 is the first after the point) are the
// leading digits of frac(10^(n-1) pi), and with Gosper's series that is
// frac(sum_p R_p / p^e) over the primes p <= 3N (decimal_walk.hpp), plus
// the series' tail past N. Each part is added as floor(2^W R_p / p^e) in
// W-bit fixed point modulo 1, W = 64 limbs: below the part by less than one
// ulp. The tail is positive and below one ulp (term_count). So the true
// fraction lies in [value, value + bound), bound = (primes with a part) + 1
// ulps, and a digit is printed only where both ends agree; a run of 9s or
// 0s that leaves too few is computed again with one more word.
//
// The work is cut into ranges of primes (intervals of integers, the same
// for every thread count and machine), whose sums add modulo 1 in any
// order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exact/decimal_walk.hpp"
#include "exact/evaluation.hpp"
#include "exact/partial_sum.hpp"
#include "exact/ranges.hpp"
#include "exact/sweep.hpp"

namespace hexlet::exact::decimal {

using u64 = std::uint64_t;

// Largest position: the moduli p^e <= 3N stay below 2^32 up to about
// 1.6 * 10^9.
inline constexpr u64 max_position = 1'000'000'000;
inline constexpr int max_digits = 64;
// Most words an evaluation takes (the 2-part of a small position needs
// e < 128 bits, which holds up to here).
inline constexpr int max_limbs = 6;

// Terms N of the series at a position with `limbs` words: the fewest whose
// tail, times 10^(n-1), is below half an ulp of 2^-(64 limbs). The term
// ratio T_(k+1) / T_k is below 1/4 for k >= 1 (it falls from 0.214 to
// 2/27), so the tail past N is below (4/3) T_(N+1); and C(3k, k) (4/27)^k is
// the largest of the 3k + 1 probabilities of a binomial(3k, 1/3), so at
// least 1/(3k + 1): T_k <= 2 (25k - 3)(3k + 1)(2/27)^k.
u64 term_count(u64 position, int limbs);

// The primes of an evaluation, cut into ranges: range i holds the primes
// in [i w, (i + 1) w) that are at most 3N.
class Cut {
public:
    Cut(u64 position, int limbs);

    u64 terms() const { return terms_; }
    u64 ranges() const { return ranges_; }
    u64 width() const { return width_; }
    // The largest prime taken is at most top() = 3N; the primes of a cut
    // are those of the integers [2, top() + 1).
    u64 top() const { return top_; }
    // The primes of range i, in increasing order.
    std::vector<u64> primes(u64 index) const;
    // The primes p with lo <= p < hi and p <= top(), in increasing order.
    std::vector<u64> primes_between(u64 lo, u64 hi) const;
    // At least as many as the primes up to top() (exact for small cuts,
    // else Dusart's bound pi(x) <= x / ln x (1 + 1.2762 / ln x)): the ulps
    // the parts add to the bound, whichever ranges were computed where.
    u64 part_bound() const;

private:
    u64 terms_ = 0, top_ = 0, width_ = 0, ranges_ = 0;
    std::shared_ptr<const std::vector<std::uint32_t>> sieve_primes_;  // up to sqrt(3N)
};

// Fixed-point fraction floor(2^(64 limbs) part.residue / part.modulus).
Fixed part_value(const PrimePart& part, int limbs);

// The sum of the parts of the primes of range `index`, modulo 1; error: the
// primes counted (one ulp each), squarings: the modular multiplications.
PartialSum partial_sum(const Cut& cut, u64 index, u64 position, int limbs, Kernel kernel = Kernel::automatic);
// The same for the primes in [lo, hi) (lo < hi, hi <= top() + 1; a stretch
// of at most one range's width keeps the sieve small).
PartialSum partial_sum_between(const Cut& cut, u64 lo, u64 hi, u64 position, int limbs,
                               Kernel kernel = Kernel::automatic);

// The ranges of a cut that `skip` leaves out, over opts.threads threads as
// exact::sweep does (progress and terms count ranges). opts.compute and
// opts.check are not used.
struct DecimalSweep : Sweep {
    u64 error = 0;  // ulps: the ranges' errors added
};
DecimalSweep sweep(const Cut& cut, u64 position, int limbs, const IndexSet& skip, const RunOptions& opts);
// The same over `count` pieces, piece i the primes in [lo, hi) of
// piece(i) (a work unit's ranges cut at the cut's ranges); opts.on_range
// gets the piece's number.
struct Piece {
    u64 lo = 0, hi = 0;
};
DecimalSweep sweep_pieces(const Cut& cut, u64 position, int limbs, u64 count,
                          const std::function<Piece(u64)>& piece, const RunOptions& opts);

// The whole sum at a position: value, bound (ulps, one-sided: the fraction
// is in [value, value + bound)), terms N, squarings = multiplications.
// The bound is cut.part_bound() + 1, what a sum of the cut's ranges
// gathered in any way (a resumed state, work units) carries too.
Evaluation evaluate(u64 position, int limbs, const RunOptions& opts);

// The first `count` decimal digits of x.
std::string decimal_digits(const Fixed& x, int count);

// How many of the first `most` digits every value in [value, value + bound]
// has.
int proven_digits(const Evaluation& ev, int most);

// The digits a sum of every range of a cut proves: Evaluation with the
// bound above, proven_digits and decimal_digits.
struct Proven {
    int proven = 0;
    std::string digits;  // `most` digits, the first `proven` sure
};
Proven prove(const Cut& cut, const Fixed& sum, int most);

// Estimated modular multiplications of the primes in [lo, hi) of a cut
// (3 N per prime, the primes counted as x / (ln x - 1) between the ends).
double estimated_multiplications(const Cut& cut, u64 lo, u64 hi);

// Words of the first attempt at `digits` digits.
int first_limbs(u64 position, int digits);

// `digits` proven decimal digits of pi from `position` (1 <= position <=
// max_position, 1 <= digits <= max_digits); more words while a run of 9s or
// 0s leaves too few, std::runtime_error past max_limbs.
Digits compute_digits(u64 position, int digits, const RunOptions& opts, int limbs = 0);

}  // namespace hexlet::exact::decimal
