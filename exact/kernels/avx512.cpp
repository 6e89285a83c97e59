// The avx512 kernel: the avx2 kernel's arithmetic (see avx2.cpp, which
// proves its bound) in eight lanes, sixteen vectors per group, the doubling
// of the lanes whose exponent bit is set done by a masked addition. Moduli
// below 2^52, with the shorter step below 2^50. Also the inverses modulo
// 2^64 in eight lanes, for the kernels that take them.
//
// Low bits in chunks. A group's exponents differ in their low bits only
// (neighbouring terms), and a step that doubles some lanes and not others
// costs about 45% more than one that doubles all or none (the mask's test
// and the masked addition). Powers of two, with the shorter step and
// moduli well below its limit, take those bits w at a time instead: w - 1
// squarings, then one step whose factor is x 2^c, c = the w bits of the
// chunk (0 <= c <= 2^w - 1). x 2^c is exact and made by adding c to the
// exponent field of x (integer-valued, |x| < 2^50, so its biased exponent
// is at most 1072 and stays below 2047; x = 0 would stay 0 in the
// product), one integer addition instead of a test and an addition per
// bit; after it x = 2^(e >> b) again, as after the bit-by-bit steps.
//
// That step is the shorter step of avx2.cpp with P = x * x 2^c,
// |P| <= (n - 1)^2 2^c, in place of |P| < 2 n^2; it holds while
// n 2^c <= 2^51, which the chunk's width keeps (c <= 51 - t for moduli
// below 2^t):
//   |h mi| <= (n - 1)^2 2^c (1 + u)^2 / n < n 2^c <= 2^51, so q is h mi
//       rounded once to an integer, as there;
//   |P - q n| <= n/2 + (2u + u^2) |P|, and with 2^c <= 2^51 / n,
//       (2u + u^2)(n - 1)^2 2^c <= (1/2 + 2^-55)(1 - 1/n)^2 n < n/2
//       (as 2^-55 (1 - 1/n) < 1/(2n) for n < 2^54), so |P - q n| < n;
//   |h - q n| <= |P - q n| + |l| < n + u (1 + u) n 2^51 < 2n: the FMA is
//       exact, and so is the addition of l.
// For c = 1 this is the bound n <= 2^50 of the doubling step.
//
// The start. A group of powers of two starts from P = 2^K, K = e >> s up
// to floor(log2 n) + 50 for the smallest n of the group (2^K <= n 2^50),
// reduced by the shorter step's quotient for any n < 2^52: h = P exactly
// and l = 0, so |h mi| <= 2^K (1 + u)/n <= 2^50 (1 + u) < 2^51 (q is h mi
// rounded to an integer), |P/n - q| <= 1/2 + P |1/n - mi| <= 1/2 + u 2^50
// < 1 and |P - q n| < n, formed exactly by the FMA (an integer below
// 2^52). From a power below n instead (no reduction), K could only reach
// floor(log2 n): about one step more a group.
#include <algorithm>
#include <array>
#include <bit>

#include "common/intrinsics.hpp"
#include "exact/kernels/fp.hpp"
#include "exact/kernels/kernels.hpp"
#include "exact/modpow.hpp"

#define HEXLET_AVX512 __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"), always_inline)) inline

namespace hexlet::exact::kernels {

namespace {

// n^-1 mod 2^64 for odd n: (3n) xor 2 is n^-1 modulo 2^5; each Newton step
// x (2 - n x) doubles the bits that are right: 10, 20, 40, 80.
HEXLET_AVX512 __m512i inverse_vector(__m512i n)
{
    const __m512i two = _mm512_set1_epi64(2);
    __m512i x = _mm512_xor_si512(_mm512_add_epi64(n, _mm512_add_epi64(n, n)), two);
    for (int k = 0; k < 4; ++k) x = _mm512_mullo_epi64(x, _mm512_sub_epi64(two, _mm512_mullo_epi64(n, x)));
    return x;
}

// ---- avx512 ----

// The widest chunk of exponent bits (see the top of this file) for moduli
// below 2^t, t the width of `bits`: the largest w with 2^w - 1 <= 51 - t.
// 1 (bit by bit) from t = 50 on; 4 up to t = 36, 5 up to t = 20.
inline int chunk_width(u64 bits)
{
    const int t = static_cast<int>(std::bit_width(bits));
    return t >= 50 ? 1 : static_cast<int>(std::bit_width(static_cast<unsigned>(52 - t))) - 1;
}

// Smallest shift s with (e >> s) <= top.
inline int shift_within(u64 e, int top)
{
    const auto t = static_cast<u64>(top);
    if (e <= t) return 0;
    int s = static_cast<int>(std::bit_width(e) - std::bit_width(t));
    if ((e >> s) > t) ++s;
    return s;
}

// Every loop over a group's vectors is unrolled by #pragma GCC unroll. At
// -O3 GCC unrolled them anyway, but late, and spilled about twice as many
// vectors to the stack (357 stores of zmm registers in this file's object
// against 181); the kernel runs about 1.03x faster so. At -O2, as in the
// sanitizer builds, it unrolled none of them.
constexpr int fp_vectors = 16;
constexpr int fp_width = 8 * fp_vectors;

// Powers of three as doubles (3^33 < 2^53), the start of a base-3 group.
constexpr auto three_powers = [] {
    std::array<double, 34> t{};
    double x = 1;
    for (auto& v : t) v = x, x *= 3;
    return t;
}();

template <int Base>
HEXLET_AVX512 __m512d times(__m512d y)
{
    if constexpr (Base == 2)
        return _mm512_add_pd(y, y);
    else
        return _mm512_add_pd(y, _mm512_add_pd(y, y));
}

// Base 3 multiplies by 3x where base 2 multiplies by 2x (see avx2.cpp for
// its limits).
template <bool wide, int Base = 2>
__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"))) u64 fp_group(const u64* e, const u64* n,
                                                                                  const u64*, u64* r)
{
    __m512i ev[fp_vectors];
    __m512d m[fp_vectors], mi[fp_vectors], mlo[fp_vectors], x[fp_vectors];
    __m512i eor = _mm512_setzero_si512(), eand = _mm512_set1_epi64(-1), nand = eand, nor = eor;
    #pragma GCC unroll 16
    for (int v = 0; v < fp_vectors; ++v) {
        ev[v] = _mm512_loadu_si512(e + 8 * v);
        const __m512i nv = _mm512_loadu_si512(n + 8 * v);
        eor = _mm512_or_si512(eor, ev[v]);
        eand = _mm512_and_si512(eand, ev[v]);
        nand = _mm512_and_si512(nand, nv);
        if constexpr (Base == 2 && !wide) nor = _mm512_or_si512(nor, nv);
        m[v] = _mm512_cvtepu64_pd(nv);
    }
    const u64 all = static_cast<u64>(_mm512_reduce_and_epi64(eand));
    const u64 any = static_cast<u64>(_mm512_reduce_or_epi64(eor));
    const u64 nmin = static_cast<u64>(_mm512_reduce_and_epi64(nand));
    const u64 nmax = static_cast<u64>(_mm512_reduce_or_epi64(nor));  // as wide as the largest modulus
    // Powers of two start from 2^(e >> s) reduced once, with e >> s up to
    // floor(log2 nmin) + 50 (see the top of this file), about one step
    // fewer than from a power below n.
    const int s = Base == 2 ? shift_within(any, floor_log2(nmin) + 50) : start_shift_below(any, floor_log3(nmin));
    const __m512i bias = _mm512_set1_epi64(1023);
    const __m512d round = _mm512_set1_pd(0x1.8p52);
    #pragma GCC unroll 16
    for (int v = 0; v < fp_vectors; ++v) {
        mi[v] = _mm512_div_pd(_mm512_set1_pd(1.0), m[v]);
        mlo[v] = wide ? fp::low_reciprocal(m[v], mi[v]) : _mm512_setzero_pd();  // the narrow step takes none
        // 2^(e >> s) from its exponent field, 3^(e >> s) from the table.
        if constexpr (Base == 2) {
            const __m512d p = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_add_epi64(_mm512_srli_epi64(ev[v], s), bias), 52));
            const __m512d q = _mm512_sub_pd(_mm512_fmadd_pd(p, mi[v], round), round);
            x[v] = _mm512_fnmadd_pd(q, m[v], p);
        } else {
            x[v] = _mm512_i64gather_pd(_mm512_srli_epi64(ev[v], s), three_powers.data(), 8);
        }
    }
    const u64 differ = all ^ any;
    // Chunks of w bits where the lanes' bits may differ, bits below `low`
    // (above it they agree); w = 1, no chunks, where the moduli are too wide.
    int w = 1;
    if constexpr (Base == 2 && !wide) w = chunk_width(nmax);
    const int low = w > 1 ? std::min(s, static_cast<int>(std::bit_width(differ))) : 0;
    for (int b = s - 1; b >= low; --b) {
        if ((differ >> b) & 1) {
            const __m512i bit = _mm512_set1_epi64(static_cast<long long>(u64(1) << b));
            #pragma GCC unroll 16
            for (int v = 0; v < fp_vectors; ++v) {
                const __mmask8 k = _mm512_test_epi64_mask(ev[v], bit);
                const __m512d a = Base == 2 ? _mm512_mask_add_pd(x[v], k, x[v], x[v])
                                            : _mm512_mask_add_pd(x[v], k, x[v], _mm512_add_pd(x[v], x[v]));
                fp::step<wide>(x[v], a, m[v], mi[v], mlo[v]);
            }
        } else if ((all >> b) & 1) {
            #pragma GCC unroll 16
            for (int v = 0; v < fp_vectors; ++v) fp::step<wide>(x[v], times<Base>(x[v]), m[v], mi[v], mlo[v]);
        } else {
            #pragma GCC unroll 16
            for (int v = 0; v < fp_vectors; ++v) fp::step<wide>(x[v], x[v], m[v], mi[v], mlo[v]);
        }
    }
    for (int top = low; top > 0; top -= w) {
        const int bottom = std::max(top - w, 0);
        for (int b = top - 1; b > bottom; --b) {
            #pragma GCC unroll 16
            for (int v = 0; v < fp_vectors; ++v) fp::step<wide>(x[v], x[v], m[v], mi[v], mlo[v]);
        }
        // c << 52 from bits bottom to top - 1 of e, one shift and a mask.
        const __m512i field = _mm512_set1_epi64(static_cast<long long>(((u64(1) << (top - bottom)) - 1) << 52));
        const bool left = bottom <= 52;
        const __m128i by = _mm_cvtsi32_si128(left ? 52 - bottom : bottom - 52);
        #pragma GCC unroll 16
        for (int v = 0; v < fp_vectors; ++v) {
            const __m512i c = _mm512_and_si512(left ? _mm512_sll_epi64(ev[v], by) : _mm512_srl_epi64(ev[v], by), field);
            const __m512d a = _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(x[v]), c));
            fp::step<wide>(x[v], a, m[v], mi[v], mlo[v]);
        }
    }
    const __m512d zero = _mm512_setzero_pd();
    #pragma GCC unroll 16
    for (int v = 0; v < fp_vectors; ++v) {
        const __m512d y = _mm512_mask_add_pd(x[v], _mm512_cmp_pd_mask(x[v], zero, _CMP_LT_OQ), x[v], m[v]);
        _mm512_storeu_si512(r + 8 * v, _mm512_cvtpd_epu64(y));
    }
    return static_cast<u64>(s) * fp_width;
}

}  // namespace

__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"))) void inverses_avx512(const u64* n, u64* inv,
                                                                                          std::size_t count)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) _mm512_storeu_si512(inv + i, inverse_vector(_mm512_loadu_si512(n + i)));
    for (; i < count; ++i) inv[i] = inverse64(n[i]);
}

u64 avx512(const u64* e, const u64* n, u64* r, std::size_t count, bool wide)
{
    return wide ? by_groups<fp_width>(e, n, e, r, count, fp_group<true>)
                : by_groups<fp_width>(e, n, e, r, count, fp_group<false>);
}

u64 avx512_3(const u64* e, const u64* n, u64* r, std::size_t count, bool wide)
{
    return wide ? by_groups<fp_width>(e, n, e, r, count, fp_group<true, 3>)
                : by_groups<fp_width>(e, n, e, r, count, fp_group<false, 3>);
}

}  // namespace hexlet::exact::kernels
