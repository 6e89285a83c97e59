// Decimal digits of pi: the part of one prime.
//
// Gosper's series pi = sum_{k>=0} T_k, T_k = (25k - 3) / (2^(k-1) C(3k, k)),
// gives the decimal digits from position n as the leading digits of
// frac(10^m S_N), m = n - 1, S_N the sum of the terms k <= N. Term k = 0 is
// the integer -6 and drops out. Every other term is a rational whose
// denominator has only primes p <= 3k, and modulo 1 it splits into one
// fraction per prime (partial fractions): if p^d is the power of p left in
// the denominator of 10^m T_k (d = v_p(denominator) - v_p(numerator)), the
// p-part is (u mod p^d) / p^d, u the p-free part of 10^m T_k as a unit
// modulo p^d, and nothing when d <= 0. With p^e above every such p^d,
//
//   frac(10^m S_N) = frac(sum_p R_p / p^e),
//   R_p = sum_{k: d_k > 0} u_k p^(e - d_k) mod p^e.
//
// v_p(C(3k, k)) is at most log_p(3k) (Kummer: it counts the carries when
// adding k and 2k in base p), so for an odd prime other than 5, p^e is the
// largest power of p not above 3N. For 2 and 5, 10^m brings m factors of
// each, and 2^(k-1) adds k - 1 to the 2-part: those parts vanish once m is
// past N - 1 + log2(3N) and log5(3N), that is for all but small positions.
//
// The walk (p >= 7, p^e < 2^32) runs k from N down to 1, Horner's way:
//   U_k = rho_k (Y_k + U_{k+1}),  rho_k = Q_k / P_k,  sum_k u_k p^(e-d_k) = 2 U_1 10^m,
// where P_k = 6 (3k-1)(3k-2) and Q_k = 2k (2k-1) are the factors of
// C(3k, k) / C(3k-3, k-1) with 2^(k-1) / 2^(k-2) (their p-free parts where p
// divides one of the linear factors), and Y_k = (p-free part of 25k - 3)
// p^(e - d_k), or 0 where d_k <= 0. U is kept as num / den, so a step is
//   num <- Q (Y den + num),  den <- P den,
// three multiplications modulo p^e, with one inverse at the end. P, Q and Y
// are polynomials in k between the values of k where p divides a linear
// factor (the events, about five in p steps), and are stepped by finite
// differences: additions only. Events change the valuation, and with it
// the power of p in Y; they are handled one at a time outside the kernels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact/modpow.hpp"

namespace hexlet::exact::decimal {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// The p-part: residue / modulus with residue < modulus = p^e (1 when the
// prime has no part).
struct PrimePart {
    u128 residue = 0;
    u128 modulus = 1;
    friend bool operator==(const PrimePart&, const PrimePart&) = default;
};

// The exponent e of the modulus of prime p for terms 1..N at power of ten m
// (at most 0: no part). An upper bound of every term's d.
int part_exponent(u64 p, u64 m, u64 terms);

// The p-part computed term by term, with exact integer valuations and an
// inverse per term: any prime (2 with e up to 127), the definition the walk
// is tested against and the computation of 2, 3 and 5.
PrimePart reference_part(u64 p, u64 m, u64 terms);

// Smallest prime the walk takes.
inline constexpr u64 walk_min_prime = 7;
// The walk takes moduli p^e below this.
inline constexpr u64 walk_modulus_limit = u64(1) << 32;

// Primes the walk runs side by side: one group of lanes.
inline constexpr int group_lanes = 16;

// The parts of primes[i] (each at least walk_min_prime, p^e below
// walk_modulus_limit): residues[i] / moduli[i]. The primes go through the
// kernel `kernel` in groups of group_lanes (automatic: the best one allowed;
// avx512 and ifma mean the AVX-512 kernel). Returns the modular
// multiplications done. Throws std::invalid_argument for a kernel this
// processor cannot run or a prime it cannot take.
u64 walk_parts(const u64* primes, std::size_t count, u64 m, u64 terms, u64* residues, u64* moduli,
               Kernel kernel = Kernel::automatic);

// The first `steps` steps of the same walks (k from N down), their parts
// left uncomputed: the very work of a position, for timing it. Returns the
// modular multiplications done.
u64 walk_sample(const u64* primes, std::size_t count, u64 m, u64 terms, u64 steps, Kernel kernel = Kernel::automatic);

// The kernel walk_parts uses for `kernel` here: scalar, avx2 or avx512.
Kernel walk_kernel(Kernel kernel);

}  // namespace hexlet::exact::decimal
