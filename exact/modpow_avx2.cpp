// The avx2 kernel: residues in doubles, exact products by FMA.
//
// Residues are kept signed, |x| <= n - 1, for odd n < 2^50. A step squares
// x, or multiplies it by 2x when the exponent bit is set, which folds the
// doubling into the product: P = a*x with |a| <= 2(n - 1), so |P| < 2n^2.
// Then, with u = 2^-53 and every operation rounding to nearest:
//
//   h = fl(P) and l = P - h, exact by FMA; |l| <= u|P|.
//   mi = fl(1/n) = (1 + d)/n with |d| <= u, computed once per modulus.
//   q = fl(h*mi + C) - C with C = 3 * 2^51: one rounding of the exact
//       h*mi, and since |h*mi| < 2n(1 + u)^2 < 2^51, h*mi + C lies in
//       (2^52, 2^53) where the doubles are the integers, so q is h*mi
//       rounded to the nearest integer, |q - h*mi| <= 1/2. The
//       subtraction of C is exact (both in [2^52, 2^53)).
//   |P/n - h*mi| <= |l|/n + |h| |1/n - mi| <= (u + u(1 + u)) |P|/n, so
//   |P - q*n| <= n/2 + (2u + u^2) |P| < n/2 + (4u + 2u^2) n^2 < n for
//       n <= 2^50 - 1, as (2^50 - 1)(4u + 2u^2) < 1/2: the new residue, an
//       integer, is again at most n - 1 in magnitude.
//   h - q*n = (P - q*n) - l is an integer (h and q*n are) of magnitude
//       below 2^50 + 2^48, so the FMA that forms it is exact; adding l
//       gives P - q*n, below 2^50, exactly.
//
// No correction is ever needed, and the bound does not reach 2^51: the
// error term grows with n^2, so beyond 2^50 it exceeds n/2 and the residues
// would grow from step to step. (Rounding h*mi first and then to an
// integer, a third rounding, would stop at 2^49; residues kept in
// (-n/2, n/2] would not help either, as a step without a correction cannot
// keep them there.) One conditional addition at the end moves x into
// [0, n).
//
// A group is twelve vectors of four lanes. Its exponents are close together
// (neighbouring terms of a series), so their high bits agree: a step on a
// bit that every lane has set doubles all lanes, one that no lane has set
// doubles none, and only the few low bits where the lanes differ need a
// per-lane selection.
#include <immintrin.h>

#include <algorithm>

#include "exact/modpow.hpp"
#include "exact/modpow_kernels.hpp"

#define HEXLET_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

namespace hexlet::exact::kernels {

namespace {

constexpr int vectors = 12;
constexpr int width = 4 * vectors;

// Integers below 2^52 to doubles and back, by the bits of 2^52 + v.
HEXLET_AVX2 __m256d to_double(__m256i v)
{
    const __m256d magic = _mm256_set1_pd(0x1p52);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, _mm256_castpd_si256(magic))), magic);
}

HEXLET_AVX2 __m256i to_integer(__m256d x)
{
    const __m256d magic = _mm256_set1_pd(0x1p52);
    return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(x, magic)), _mm256_castpd_si256(magic));
}

HEXLET_AVX2 u64 horizontal_or(__m256i v)
{
    const __m128i h = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<u64>(_mm_cvtsi128_si64(h) | _mm_extract_epi64(h, 1));
}

HEXLET_AVX2 u64 horizontal_and(__m256i v)
{
    const __m128i h = _mm_and_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<u64>(_mm_cvtsi128_si64(h) & _mm_extract_epi64(h, 1));
}

// x = a*x mod n, |result| < n, for a = x or 2x.
HEXLET_AVX2 void step(__m256d& x, __m256d a, __m256d m, __m256d mi)
{
    const __m256d c = _mm256_set1_pd(0x1.8p52);
    const __m256d h = _mm256_mul_pd(a, x);
    const __m256d l = _mm256_fmsub_pd(a, x, h);
    const __m256d q = _mm256_sub_pd(_mm256_fmadd_pd(h, mi, c), c);
    x = _mm256_add_pd(_mm256_fnmadd_pd(q, m, h), l);
}

// With `Inverses`, also inv[i] = inverse64(n[i]) for the group: scalar
// multiplications, two lanes per step, which the integer units do while the
// vector units are busy with the steps.
template <bool Inverses>
__attribute__((target("avx2,fma"))) u64 group(const u64* e, const u64* n, u64* r, u64* inv)
{
    __m256i ev[vectors];
    __m256d m[vectors], mi[vectors], x[vectors];
    __m256i eor = _mm256_setzero_si256(), eand = _mm256_set1_epi64x(-1), nand = eand;
    for (int v = 0; v < vectors; ++v) {
        ev[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 4 * v));
        const __m256i nv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + 4 * v));
        eor = _mm256_or_si256(eor, ev[v]);
        eand = _mm256_and_si256(eand, ev[v]);
        nand = _mm256_and_si256(nand, nv);
        m[v] = to_double(nv);
    }
    const u64 all = horizontal_and(eand), any = horizontal_or(eor);
    const int s = start_shift(any, horizontal_and(nand));
    // 2^(e >> s) from its exponent field.
    const __m128i shift = _mm_cvtsi32_si128(s);
    const __m256i bias = _mm256_set1_epi64x(1023);
    for (int v = 0; v < vectors; ++v) {
        mi[v] = _mm256_div_pd(_mm256_set1_pd(1.0), m[v]);
        x[v] = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(_mm256_srl_epi64(ev[v], shift), bias), 52));
    }
    const u64 differ = all ^ any;
    int done = 0;  // lanes whose inverse is known
    for (int b = s - 1; b >= 0; --b) {
        if constexpr (Inverses) {
            if (done < width) {
                inv[done] = inverse64(n[done]);
                inv[done + 1] = inverse64(n[done + 1]);
                done += 2;
            }
        }
        if ((differ >> b) & 1) {
            // Bit b of the exponent moved to the sign position selects 2x.
            const __m128i up = _mm_cvtsi32_si128(63 - b);
            for (int v = 0; v < vectors; ++v) {
                const __m256d sel = _mm256_castsi256_pd(_mm256_sll_epi64(ev[v], up));
                step(x[v], _mm256_blendv_pd(x[v], _mm256_add_pd(x[v], x[v]), sel), m[v], mi[v]);
            }
        } else if ((all >> b) & 1) {
            for (int v = 0; v < vectors; ++v) step(x[v], _mm256_add_pd(x[v], x[v]), m[v], mi[v]);
        } else {
            for (int v = 0; v < vectors; ++v) step(x[v], x[v], m[v], mi[v]);
        }
    }
    const __m256d zero = _mm256_setzero_pd();
    for (int v = 0; v < vectors; ++v) {
        const __m256d y = _mm256_add_pd(x[v], _mm256_and_pd(_mm256_cmp_pd(x[v], zero, _CMP_LT_OQ), m[v]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + 4 * v), to_integer(y));
    }
    if constexpr (Inverses)
        for (; done < width; ++done) inv[done] = inverse64(n[done]);
    return static_cast<u64>(s) * width;
}

template <bool Inverses>
u64 by_groups(const u64* e, const u64* n, u64* r, u64* inv, std::size_t count)
{
    u64 steps = 0;
    std::size_t i = 0;
    for (; i + width <= count; i += width)
        steps += group<Inverses>(e + i, n + i, r + i, Inverses ? inv + i : nullptr);
    if (i < count) {
        // The last group, padded with copies of its first input.
        const std::size_t c = count - i;
        u64 pe[width], pn[width], pr[width], pinv[width];
        for (std::size_t j = 0; j < width; ++j) {
            pe[j] = e[i + (j < c ? j : 0)];
            pn[j] = n[i + (j < c ? j : 0)];
        }
        steps += group<Inverses>(pe, pn, pr, pinv) / width * c;
        std::copy(pr, pr + c, r + i);
        if constexpr (Inverses) std::copy(pinv, pinv + c, inv + i);
    }
    return steps;
}

}  // namespace

u64 avx2(const u64* e, const u64* n, u64* r, std::size_t count, u64* inv)
{
    return inv != nullptr ? by_groups<true>(e, n, r, inv, count) : by_groups<false>(e, n, r, nullptr, count);
}

}  // namespace hexlet::exact::kernels
