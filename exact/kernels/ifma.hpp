// The arithmetic shared by the ifma kernels (ifma.cpp for 64-bit moduli,
// ifma_wide.cpp for wider ones): Montgomery steps on residues held in 52-bit
// limbs with AVX-512's 52-bit integer multiply-add.
// ifma: Montgomery multiplication with R = 2^104 on residues held in two
// 52-bit limbs, x = x0 + 2^52 x1, by the 52-bit multiply-add instructions
// (each gives the low or the high 52 bits of a 52 x 52-bit product, added to
// a 64-bit lane). Moduli below 2^61, so x1 < 2^11 for every x < 4n.
//
// One step takes x < 4n to redc(x^2) = x^2 / R mod n, below x^2/R + n < 2n
// (as 16n < R), and doubles it where the exponent bit is set: below 4n
// again. The limbs of x^2 = t0 + 2^52 t1 + 2^104 t2 are
//   t0 = lo(x0 x0), t1 = hi(x0 x0) + lo(x0 d), t2 = hi(x0 d) + lo(x1 x1)
// with d = 2 x1 (x0 d < 2^64, x1^2 < 2^52). The reduction adds m0 n and then
// 2^52 m1 n, where m0 = t0 n' and m1 = t1 n' modulo 2^52, n' = -1/n: each
// clears a limb (its low sum is 0 or 2^52, the carry goes up), and what is
// left above 2^104 is the result, in a limb t2 that may exceed 52 bits and
// a limb t3 = hi(m1 n1). Every accumulated limb stays below 2^56.
//
// The steps divide by R each time, which a start value of 2^(g + 104) mod n
// makes up for: if x = 2^(g + 104) mod n, a step gives 2^(2g + b + 104). So
// the kernel runs the binary ladder on e - 104 from its leading part g, and
// the last step leaves 2^e mod n itself, with no conversion out. The start
// 2^(g + 104) = 2^g * 2^52 * 2^52 is made by two multiplications by 2^52
// modulo n, each with a quotient from doubles (within 2 of the true one)
// and the remainder from 64-bit integers (exact modulo 2^64, and small).
// Groups with an exponent below 104 (only the last terms of a head with few
// words have one) go to the scalar kernel.
#pragma once

#include "common/intrinsics.hpp"
#include "exact/kernels/kernels.hpp"

#define HEXLET_IFMA_TARGET "avx2,fma,avx512f,avx512dq,avx512vl,avx512bw,avx512ifma"
#define HEXLET_IFMA __attribute__((target(HEXLET_IFMA_TARGET), always_inline)) inline

namespace hexlet::exact::kernels::ifma52 {

inline constexpr int vectors = 8;
inline constexpr int width = 8 * vectors;
inline constexpr int offset = 104;  // log2 R
inline constexpr long long limb = (1LL << 52) - 1;

// One ladder step on x = x0 + 2^52 x1; `twice` says which lanes double.
// For moduli below 2^61, x1 < 2^11 and hi(x1 x1) is zero; wide moduli
// (below 2^100, ifma_wide.cpp) need it.
template <bool wide>
HEXLET_IFMA void ifma_step(__m512i& x0, __m512i& x1, __m512i n0, __m512i n1, __m512i np, __mmask8 twice)
{
    const __m512i z = _mm512_setzero_si512();
    const __m512i d = _mm512_add_epi64(x1, x1);
    const __m512i t0 = _mm512_madd52lo_epu64(z, x0, x0);
    __m512i t1 = _mm512_madd52hi_epu64(z, x0, x0);
    __m512i t2 = _mm512_madd52hi_epu64(z, x0, d);
    __m512i t3 = wide ? _mm512_madd52hi_epu64(z, x1, x1) : z;
    t1 = _mm512_madd52lo_epu64(t1, x0, d);
    t2 = _mm512_madd52lo_epu64(t2, x1, x1);
    const __m512i m0 = _mm512_madd52lo_epu64(z, t0, np);
    const __m512i c0 = _mm512_srli_epi64(_mm512_madd52lo_epu64(t0, m0, n0), 52);
    t1 = _mm512_madd52hi_epu64(t1, m0, n0);
    t1 = _mm512_madd52lo_epu64(t1, m0, n1);
    t2 = _mm512_madd52hi_epu64(t2, m0, n1);
    t1 = _mm512_add_epi64(t1, c0);
    const __m512i m1 = _mm512_madd52lo_epu64(z, t1, np);
    const __m512i c1 = _mm512_srli_epi64(_mm512_madd52lo_epu64(t1, m1, n0), 52);
    t2 = _mm512_madd52hi_epu64(t2, m1, n0);
    t2 = _mm512_madd52lo_epu64(t2, m1, n1);
    t3 = _mm512_madd52hi_epu64(t3, m1, n1);
    t2 = _mm512_add_epi64(t2, c1);
    t2 = _mm512_mask_slli_epi64(t2, twice, t2, 1);
    t3 = _mm512_mask_slli_epi64(t3, twice, t3, 1);
    x0 = _mm512_and_si512(t2, _mm512_set1_epi64(limb));
    x1 = _mm512_add_epi64(t3, _mm512_srli_epi64(t2, 52));
}

}  // namespace hexlet::exact::kernels::ifma52
