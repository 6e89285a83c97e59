// The step of the floating-point kernels, in four lanes (AVX2) and eight
// (AVX-512): x = a*x mod n, |result| < n, for a = x or 2x and |x| < n.
// The narrow step takes odd n < 2^50; the wide one n < 2^52, with the
// quotient from the two-word reciprocal mi + mlo. avx2.cpp proves
// both bounds.
#pragma once

#include "common/intrinsics.hpp"

#define HEXLET_FP_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline
#define HEXLET_FP_AVX512 __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"), always_inline)) inline

namespace hexlet::exact::kernels::fp {

// mlo = 1/n - mi, nearly, from the residual 1 - n mi of mi = fl(1/n).
HEXLET_FP_AVX2 __m256d low_reciprocal(__m256d m, __m256d mi)
{
    return _mm256_mul_pd(_mm256_fnmadd_pd(m, mi, _mm256_set1_pd(1.0)), mi);
}

HEXLET_FP_AVX512 __m512d low_reciprocal(__m512d m, __m512d mi)
{
    return _mm512_mul_pd(_mm512_fnmadd_pd(m, mi, _mm512_set1_pd(1.0)), mi);
}

template <bool wide>
HEXLET_FP_AVX2 void step(__m256d& x, __m256d a, __m256d m, __m256d mi, __m256d mlo)
{
    const __m256d h = _mm256_mul_pd(a, x);
    const __m256d l = _mm256_fmsub_pd(a, x, h);
    __m256d q;
    if constexpr (wide) {
        const __m256d c = _mm256_fmadd_pd(l, mi, _mm256_mul_pd(h, mlo));
        q = _mm256_round_pd(_mm256_fmadd_pd(h, mi, c), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    } else {
        const __m256d c = _mm256_set1_pd(0x1.8p52);  // h mi rounded once, to an integer
        q = _mm256_sub_pd(_mm256_fmadd_pd(h, mi, c), c);
    }
    x = _mm256_add_pd(_mm256_fnmadd_pd(q, m, h), l);
}

template <bool wide>
HEXLET_FP_AVX512 void step(__m512d& x, __m512d a, __m512d m, __m512d mi, __m512d mlo)
{
    const __m512d h = _mm512_mul_pd(a, x);
    const __m512d l = _mm512_fmsub_pd(a, x, h);
    __m512d q;
    if constexpr (wide) {
        const __m512d c = _mm512_fmadd_pd(l, mi, _mm512_mul_pd(h, mlo));
        q = _mm512_roundscale_pd(_mm512_fmadd_pd(h, mi, c), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    } else {
        const __m512d c = _mm512_set1_pd(0x1.8p52);
        q = _mm512_sub_pd(_mm512_fmadd_pd(h, mi, c), c);
    }
    x = _mm512_add_pd(_mm512_fnmadd_pd(q, m, h), l);
}

}  // namespace hexlet::exact::kernels::fp

#undef HEXLET_FP_AVX2
#undef HEXLET_FP_AVX512
