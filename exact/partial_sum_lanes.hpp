// The hot loop of partial_sum in vector lanes, for partial_sum.cpp only: the
// terms of a series of pi's form (simple_series) whose powers the avx512,
// the ifma or the avx2 kernel takes, with exponent, modulus, inverse, exact
// quotient and sum all worked out in AVX-512 lanes (partial_sum_avx512.cpp,
// partial_sum_ifma.cpp) or AVX2 lanes (partial_sum_avx2.cpp): the ifma and
// AVX2 lanes one kernel group (64 or 48 terms) at a time by the walk of
// partial_sum_lanes_walk.hpp (the ifma one with the eight-lane operations
// and batch inverses of partial_sum_lanes512.hpp), the avx512 lanes by the
// same steps in blocks of eight groups of 128, with those batch inverses
// and a shorter high product (below), and the walk's per-lane sums. The scalar loop of
// partial_sum.cpp gives the same sums bit for bit; it stays the path for
// every other kernel and for the few terms at the end of a series whose
// exponent is below 64 L.
//
// Exact quotient in lanes. Term k has E = top - step k >= 64 L, modulus n
// odd, 3 <= n < 2^61, r = 2^E mod n (from the kernel, r != 0) and
// inv = n^-1 mod 2^64. Its value modulo 2^W, W = 64 L, is X / n with
// X = 2^E - r, whose low words are -r, then all ones. Word i of X / n is
// q_i = x_i inv (mod 2^64), from x_0 = -r and x_(i+1) = ~h_i, where h_i is
// the high word of q_i n (the word q_i n carries into the next word; it
// leaves no borrow, being below n).
//
// In both ways of taking h_i below, q_i n = h_i 2^64 + x_i (its low word is
// x_i by the choice of q_i), and x_i = 2^64 - y with 1 <= y <= n (y = r
// for i = 0, h_(i-1) + 1 after; h < n as q < 2^64).
//
// h_i from doubles, for n < 2^52 (the avx512 and avx2 paths):
// t = q_i n / 2^64 lies in (h_i + 1 - 2^-12, h_i + 1). With q_i split into its 32-bit halves qh and
// ql, both exact as doubles, t' = fl(qh (n 2^-32) + fl(ql (n 2^-64))) (one
// FMA; the scalings are exact) is within 2^-33 + ulp(t')/2 <= 2^-33 + 1/4
// of t, as t < n < 2^52. So t' rounded to the nearest integer is exactly
// h_i + 1, and x_(i+1) = ~h_i = -(h_i + 1). For n < 2^50 the AVX-512 lanes
// round q_i whole instead, t' = fl(fl(q_i) n) 2^-64 (in units of 2^64, n
// exact): two roundings, |t' - t| <= (2u + u^2) t < (2^-52 + 2^-106) 2^50
// = 1/4 + 2^-56 (u = 2^-53), so t' is within 1/4 + 2^-56 + 2^-12 < 1/2 of
// h_i + 1 again. Rounding to an integer: t' + M for a power of two M whose
// doubles are spaced by one unit of t' there (2^52, or 2^116 in units of
// 2^64) rounds to M + h_i + 1, whose bits are those of M plus h_i + 1.
//
// The AVX-512 lanes multiply by -inv: q_0 = r (-inv), q_(i+1) =
// (h_i + 1)(-inv), which saves negating r and the h_i; the inverses of a
// group's moduli come by Montgomery's trick (one Newton inversion of their
// product, partial_sum_lanes512.hpp), in the avx512 and the ifma lanes.
//
// h_i from 52-bit multiply-adds, for n < 2^61 (the ifma path; hi(a, b) is
// floor(a' b' / 2^52) of the low 52 bits a', b' of a and b). Take N = 8n <
// 2^64 in limbs N0 = N mod 2^52 and N1 = N >> 52 < 2^12, and q = q_i as
// qa + 2^12 qb with qa < 2^12, qb = q >> 12 < 2^52. Then
//   q N / 2^64 = qb N1 + qb N0 / 2^52 + qa N1 / 2^12 + qa N0 / 2^64,
// and A = qb N1 + hi(qb, N0) + hi(q 2^40, N1) (the low 52 bits of q 2^40
// are qa 2^40; qb N1 < 2^64 is one whole 64-bit product) falls short of it
// by the fractions of the two hi() and qa N0 / 2^64 < 1: by less than 3.
// As q N / 2^64 = q n / 2^61 = 8 h_i + 8 - 8y / 2^64 with 0 < 8y / 2^64 < 1
// (y <= n < 2^61), A lies in (8 h_i + 4, 8 h_i + 8), so A >> 3 = h_i; and
// A <= q N / 2^64 < 2^64, so no partial sum of it wraps.
//
// Sums in lanes: every lane keeps its own sum of the words q_i (word j in
// sum[j]) and counts the carries out of each word apart (carry[j]), so a
// step has no carry chain across words; the carries are added in, and the
// lanes summed, once at the end. A group (128, 64 or 48 terms) and a vector (8
// or 4 lanes) are even, so lane l of every vector holds terms of one parity
// of k, that of k0 + l: the sums of even and of odd k stay apart without a
// branch.
#pragma once

#include <cstdint>

#include "exact/fixed.hpp"
#include "exact/formula.hpp"
#include "exact/kernel_check.hpp"

namespace hexlet::exact::lanes {

// Terms k0 <= k < k1 of series s (simple_series, n = a k + b >= 3 and
// below avx512_modulus_limit, E = top - step k >= 64 L for all of them),
// added into the sums of even and of odd k modulo 2^W, their powers from
// the avx512 kernel handed to `checker`. Needs AVX-512 F, DQ, VL and BW.
// Returns the squarings spent.
template <int L>
std::uint64_t high_terms_avx512(const Series& s, std::uint64_t step, std::int64_t top, std::uint64_t k0,
                                std::uint64_t k1, std::uint64_t (&even)[L], std::uint64_t (&odd)[L],
                                KernelChecker& checker);

// The same in AVX2 lanes with the powers of the avx2 kernel, for terms whose
// moduli it takes (below avx2_modulus_limit). Needs AVX2 and FMA.
template <int L>
std::uint64_t high_terms_avx2(const Series& s, std::uint64_t step, std::int64_t top, std::uint64_t k0,
                              std::uint64_t k1, std::uint64_t (&even)[L], std::uint64_t (&odd)[L],
                              KernelChecker& checker);

// The same with the powers of the ifma kernel, for terms whose moduli it
// takes (below ifma_modulus_limit). Needs AVX-512 F, DQ, VL, BW and IFMA.
template <int L>
std::uint64_t high_terms_ifma(const Series& s, std::uint64_t step, std::int64_t top, std::uint64_t k0,
                              std::uint64_t k1, std::uint64_t (&even)[L], std::uint64_t (&odd)[L],
                              KernelChecker& checker);

// F(L) for every word count L a partial sum takes, 1 to max_limbs: the
// instantiations of each high_terms_* in its own file.
static_assert(max_limbs == 10, "one instantiation per word count");
#define HEXLET_FOR_EACH_WORD_COUNT(F) F(1) F(2) F(3) F(4) F(5) F(6) F(7) F(8) F(9) F(10)

}  // namespace hexlet::exact::lanes
