// The avx2 kernel's group, for the kernel itself and for callers that give
// it scalar work to do between its steps (see avx2.cpp for the
// arithmetic and its bound).
#pragma once

#include <array>

#include "common/intrinsics.hpp"
#include "exact/kernels/fp.hpp"
#include "exact/kernels/kernels.hpp"
#include "exact/modpow.hpp"

#define HEXLET_AVX2_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

namespace hexlet::exact::kernels::avx2_group {

// Every loop over the vectors is unrolled by #pragma GCC unroll: at -O3
// GCC unrolled them anyway, but late, and spilled more (418 stores of ymm
// registers in avx2.cpp's object against 266); the avx2 path ran about
// 1.05x faster so. At -O2, as in the sanitizer builds, it unrolled none.
inline constexpr int vectors = 12;
inline constexpr int width = 4 * vectors;

// Integers below 2^52 to doubles and back, by the bits of 2^52 + v.
HEXLET_AVX2_INLINE __m256d to_double(__m256i v)
{
    const __m256d magic = _mm256_set1_pd(0x1p52);
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, _mm256_castpd_si256(magic))), magic);
}

HEXLET_AVX2_INLINE __m256i to_integer(__m256d x)
{
    const __m256d magic = _mm256_set1_pd(0x1p52);
    return _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(x, magic)), _mm256_castpd_si256(magic));
}

HEXLET_AVX2_INLINE u64 horizontal_or(__m256i v)
{
    const __m128i h = _mm_or_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<u64>(_mm_cvtsi128_si64(h) | _mm_extract_epi64(h, 1));
}

HEXLET_AVX2_INLINE u64 horizontal_and(__m256i v)
{
    const __m128i h = _mm_and_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<u64>(_mm_cvtsi128_si64(h) & _mm_extract_epi64(h, 1));
}

// One group of `width` inputs; side.step() is called once per ladder step
// and side.finish() at the end, for scalar work that the integer units can
// do while the vector units run the steps (they are idle otherwise). The
// sides' step functions are always inlined: a call in the ladder costs
// more than the work (GCC does not always inline them by itself).
// Powers of three as doubles, 3^j for j < 34 (3^33 < 2^53): the start of a
// base-3 group.
inline constexpr auto three_powers = [] {
    std::array<double, 34> t{};
    double x = 1;
    for (auto& v : t) v = x, x *= 3;
    return t;
}();

// The factor of a step whose bit is set: 2x, or 3x for base 3.
template <int Base>
HEXLET_AVX2_INLINE __m256d times(__m256d y)
{
    if constexpr (Base == 2)
        return _mm256_add_pd(y, y);
    else
        return _mm256_add_pd(y, _mm256_add_pd(y, y));
}

// Base 3 multiplies by 3x where base 2 multiplies by 2x (avx2.cpp bounds it).
template <bool wide, class Side, int Base = 2>
__attribute__((target("avx2,fma"))) u64 group(const u64* e, const u64* n, u64* r, Side& side)
{
    __m256i ev[vectors];
    __m256d m[vectors], mi[vectors], mlo[vectors], x[vectors];
    __m256i eor = _mm256_setzero_si256(), eand = _mm256_set1_epi64x(-1), nand = eand;
    #pragma GCC unroll 16
    for (int v = 0; v < vectors; ++v) {
        ev[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(e + 4 * v));
        const __m256i nv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + 4 * v));
        eor = _mm256_or_si256(eor, ev[v]);
        eand = _mm256_and_si256(eand, ev[v]);
        nand = _mm256_and_si256(nand, nv);
        m[v] = to_double(nv);
    }
    const u64 all = horizontal_and(eand), any = horizontal_or(eor);
    const int s = Base == 2 ? start_shift(any, horizontal_and(nand)) : start_shift_below(any, floor_log3(horizontal_and(nand)));
    // 2^(e >> s) from its exponent field; 3^(e >> s) from the table.
    const __m128i shift = _mm_cvtsi32_si128(s);
    const __m256i bias = _mm256_set1_epi64x(1023);
    #pragma GCC unroll 16
    for (int v = 0; v < vectors; ++v) {
        mi[v] = _mm256_div_pd(_mm256_set1_pd(1.0), m[v]);
        mlo[v] = wide ? fp::low_reciprocal(m[v], mi[v]) : _mm256_setzero_pd();  // the narrow step takes none
        if constexpr (Base == 2)
            x[v] = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_add_epi64(_mm256_srl_epi64(ev[v], shift), bias), 52));
        else
            x[v] = _mm256_i64gather_pd(three_powers.data(), _mm256_srl_epi64(ev[v], shift), 8);
    }
    const u64 differ = all ^ any;
    for (int b = s - 1; b >= 0; --b) {
        side.step();
        if ((differ >> b) & 1) {
            // Bit b of the exponent moved to the sign position selects 2x.
            const __m128i up = _mm_cvtsi32_si128(63 - b);
            #pragma GCC unroll 16
            for (int v = 0; v < vectors; ++v) {
                const __m256d sel = _mm256_castsi256_pd(_mm256_sll_epi64(ev[v], up));
                fp::step<wide>(x[v], _mm256_blendv_pd(x[v], times<Base>(x[v]), sel), m[v], mi[v], mlo[v]);
            }
        } else if ((all >> b) & 1) {
            #pragma GCC unroll 16
            for (int v = 0; v < vectors; ++v) fp::step<wide>(x[v], times<Base>(x[v]), m[v], mi[v], mlo[v]);
        } else {
            #pragma GCC unroll 16
            for (int v = 0; v < vectors; ++v) fp::step<wide>(x[v], x[v], m[v], mi[v], mlo[v]);
        }
    }
    const __m256d zero = _mm256_setzero_pd();
    #pragma GCC unroll 16
    for (int v = 0; v < vectors; ++v) {
        const __m256d y = _mm256_add_pd(x[v], _mm256_and_pd(_mm256_cmp_pd(x[v], zero, _CMP_LT_OQ), m[v]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + 4 * v), to_integer(y));
    }
    side.finish();
    return static_cast<u64>(s) * width;
}

// Side work: inv[i] = inverse64(n[i]) for the group, two lanes per step.
struct InverseSide {
    const u64* n;
    u64* inv;
    int done = 0;
    [[gnu::always_inline]] void step()
    {
        if (done < width) {
            inv[done] = inverse64(n[done]);
            inv[done + 1] = inverse64(n[done + 1]);
            done += 2;
        }
    }
    void finish()
    {
        for (; done < width; ++done) inv[done] = inverse64(n[done]);
    }
};

struct NoSide {
    void step() {}
    void finish() {}
};

}  // namespace hexlet::exact::kernels::avx2_group

#undef HEXLET_AVX2_INLINE
