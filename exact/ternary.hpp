// Ternary formulas: series in base 3^step, whose digits are ternary.
//
// A ternary formula (Formula::radix = 3) is a sum of series
//   sign * sum_k (+-1)^k c 3^(shift - step k) / (d (a k + b)^s)
// with c and d small integers prime to 3 (either may be even). Position p
// counts ternary digits after the point, so the fraction wanted is
// frac(3^(p-1) C), whose terms are c 3^e / (d n^s), e = p - 1 + shift -
// step k, n = a k + b.
//
// The sum is kept as the binary fixed-point fraction of the rest of the
// engine, W = 64 limbs bits, and each term enters it as
// floor(2^W frac(term)): off by less than one ulp, which is the same bound
// per term as for the base-2 series. Term by term, the factor 3^v of n goes
// into the exponent (E = e - v s) and the denominator D = d (n / 3^v)^s is
// split into 2^u M, M odd and prime to 3:
//
//  - E >= 0: with r = 3^E mod M from the kernels, t = c r 2^W mod M and
//    z = c 3^E mod 2^u, the integer 2^W c 3^E - t is a multiple of M, and
//    V = (2^W c 3^E - t) / M = floor(2^W c 3^E / M). Modulo 2^(W+u), V is
//    the exact quotient of z 2^W - t by M (M odd). The term's fraction is
//    floor(2^W frac(c 3^E / (2^u M))) = floor(V / 2^u) mod 2^W, bits u to
//    u + W - 1 of V: exact.
//  - E < 0: the term is c / (3^-E D) and floor(2^W c / (3^-E D)) is the
//    result of dividing c 2^W by d, by n / 3^v s times and by the powers of
//    three in turn, each division rounded down (floor(floor(x / a) / b) =
//    floor(x / (a b)) for whole numbers): exact.
//
// The head of a series is the terms with c 3^e 2^W >= d n^s (at least one
// ulp, decided exactly); the first term after it is below one ulp and each
// later one at most 3^-step times the one before, so the tail is below
// 1 / (1 - 1/3) = 1.5 ulps: within omitted_bound. The bound of an
// evaluation is therefore that of the base-2 series: one ulp per computed
// term plus omitted_bound per series.
//
// The whole denominator d n^s must stay below 2^124, the 128-bit moduli's
// limit: then M is too, and u < 124.
//
// The digits are read out by multiplying both ends of [value - bound,
// value + bound] by 3 again and again; the digits on which both ends agree
// are those of every value between them, and so of the constant.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "exact/fixed.hpp"
#include "exact/formula.hpp"
#include "exact/partial_sum.hpp"

namespace hexlet::exact {

// partial_sum for a series of a ternary formula; the same contract. Throws
// std::range_error if a term's denominator d n^s reaches 2^124.
PartialSum ternary_partial_sum(const Formula& formula, int series, std::uint64_t k0, std::uint64_t k1,
                               std::uint64_t position, int limbs, Kernel kernel, const KernelCheck& check);

// Whether term k of a ternary series, with e = p - 1 + shift - step k, is at
// least one ulp of 2^-(64 limbs): c 3^e 2^W >= d n^s, exactly.
bool ternary_reaches_last_place(const Series& s, std::int64_t e, std::uint64_t k, int limbs);

// term_count for a ternary series.
std::uint64_t ternary_term_count(const Formula& formula, int series, std::uint64_t position, int limbs);

// Ternary digits a fraction of `limbs` words holds: floor(64 limbs log3 2).
int ternary_capacity(int limbs);

// The first `count` ternary digits of x, as '0', '1', '2'.
std::string ternary_digits(const Fixed& x, int count);

// How many leading ternary digits lo and hi share (at most
// ternary_capacity): those of every fraction between them.
int common_ternary_digits(const Fixed& lo, const Fixed& hi);

// Bits a ternary digit needs, rounded up (log2 3 < 1.585), for `digits`.
inline int ternary_bits(int digits) { return (digits * 1585 + 999) / 1000; }

}  // namespace hexlet::exact
