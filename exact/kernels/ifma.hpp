// The arithmetic shared by the ifma kernels (ifma.cpp for 64-bit moduli,
// ifma_wide.cpp for wider ones): Montgomery steps on residues held in 52-bit
// limbs with AVX-512's 52-bit integer multiply-add (each gives the low or
// the high 52 bits, lo() and hi(), of the product of the low 52 bits of two
// lanes, added to a 64-bit lane; the bits of an input above 52 are ignored).
//
// A step takes x < 4n to redc(x^2) = x^2 / R mod n with R = 2^(52 rounds),
// below x^2/R + n < 2n (as 16n < R), and doubles it where the exponent bit
// is set: below 4n again. Each round of the reduction adds m n 2^(52 i),
// m = t n' modulo 2^52 for the limb t it clears (n' = -1/n modulo 2^52),
// or, in the 64-bit step (ifma.cpp), subtracts it with m = t / n modulo
// 2^52 and adds n once.
//
// The steps divide by R each time, which a start value of 2^(g + log2 R)
// mod n makes up for: if x = 2^(g + log2 R) mod n, a step gives
// 2^(2g + b + log2 R). So the kernel runs the binary ladder on e - log2 R
// from its leading part g, and the last step leaves 2^e mod n itself, with
// no conversion out. For 64-bit moduli (R = 2^104) the start
// 2^(g + 104) = 2^g * 2^52 * 2^52 is made by two multiplications by 2^52
// modulo n, each with a quotient from doubles (within 1 of the true one
// for the power of two 2^(g + 52), within 2 for the second) and the
// remainder from 64-bit integers (exact modulo 2^64, and small).
// Groups with an exponent below log2 R (only the last terms of a head with
// few words have one) go to the scalar kernels.
//
// Powers of 3 take the same steps with a tripling where the bit is set,
// but R is no power of 3: they start from 3^g R mod n, run every bit of e
// and take the result out of Montgomery form with one more reduction.
#pragma once

#include <array>

#include "common/intrinsics.hpp"
#include "exact/kernels/kernels.hpp"

#define HEXLET_IFMA_TARGET "avx2,fma,avx512f,avx512dq,avx512vl,avx512bw,avx512ifma"
#define HEXLET_IFMA __attribute__((target(HEXLET_IFMA_TARGET), always_inline)) inline

namespace hexlet::exact::kernels::ifma52 {

inline constexpr int vectors = 8;
inline constexpr int width = 8 * vectors;
inline constexpr int offset = 104;  // log2 R
inline constexpr long long limb = (1LL << 52) - 1;

// 3^j for j < 41 (3^40 < 2^64), the start of a group of powers of 3.
alignas(64) inline constexpr auto powers_of_3 = [] {
    std::array<u64, 41> t{};
    u64 x = 1;
    for (auto& v : t) v = x, x *= 3;
    return t;
}();

// How a step doubles (or, for powers of 3, triples): where `twice` says (masked), in every lane or in none
// (the steps where the lanes' exponent bits agree, without a mask).
enum class Doubling { masked, all, none };

// A reduction round never needs the low product of its limb: with
// m = t n' modulo 2^52 (n0 = n modulo 2^52), t + lo(m n0) is a multiple of
// 2^52 and below t + 2^52, so it is 2^52 ceil(t / 2^52), and the carry into
// the next limb is ceil(t / 2^52): min(t, 1) where t < 2^52, else
// (t + 2^52 - 1) >> 52 for t < 2^64 - 2^52. A multiply-add and a shift
// become an addition or a minimum and a shift, off the multiply pipes.
HEXLET_IFMA __m512i carry_of_limb(__m512i t) { return _mm512_min_epu64(t, _mm512_set1_epi64(1)); }
HEXLET_IFMA __m512i carry_of(__m512i t)
{
    return _mm512_srli_epi64(_mm512_add_epi64(t, _mm512_set1_epi64(limb)), 52);
}

}  // namespace hexlet::exact::kernels::ifma52
