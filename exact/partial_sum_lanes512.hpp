// The lane walk's operations (partial_sum_lanes_walk.hpp) on eight 64-bit
// lanes of AVX-512, shared by the two paths that walk in them: the avx512
// kernel's (partial_sum_avx512.cpp) and the ifma kernel's
// (partial_sum_ifma.cpp), each of which adds its group, its kernel and its
// way to the high word of q n. For files compiled for AVX-512 F, DQ, VL and
// BW (or more) only; every operation is inlined into its caller.
#pragma once

#include <cstdint>

#include "common/intrinsics.hpp"

#define HEXLET_LANES512_INLINE \
    __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"), always_inline)) inline

namespace hexlet::exact::lanes {

namespace {

struct Lanes512 {
    using u64 = std::uint64_t;
    using I = __m512i;
    using D = __m512d;
    static constexpr int width = 8;
    static HEXLET_LANES512_INLINE I set1(u64 d) { return _mm512_set1_epi64(static_cast<long long>(d)); }
    static HEXLET_LANES512_INLINE D set1_pd(double d) { return _mm512_set1_pd(d); }
    static HEXLET_LANES512_INLINE I lane_multiples(u64 d)
    {
        return _mm512_mullo_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), set1(d));
    }
    static HEXLET_LANES512_INLINE I add(I a, I b) { return _mm512_add_epi64(a, b); }
    static HEXLET_LANES512_INLINE I sub(I a, I b) { return _mm512_sub_epi64(a, b); }
    // The lanes of the first `count` terms of vector v of a group.
    static __mmask8 valid(int count, int v)
    {
        const int c = count - width * v;
        return c >= width ? __mmask8(0xff) : c <= 0 ? __mmask8(0) : static_cast<__mmask8>((1u << c) - 1);
    }
    static HEXLET_LANES512_INLINE I blend(__mmask8 k, I a, I b) { return _mm512_mask_blend_epi64(k, a, b); }
    static HEXLET_LANES512_INLINE I negate(__mmask8 k, I r)
    {
        return _mm512_maskz_sub_epi64(k, _mm512_setzero_si512(), r);
    }
    static HEXLET_LANES512_INLINE I load(const u64* p) { return _mm512_load_si512(p); }
    static HEXLET_LANES512_INLINE void store(u64* p, I v) { _mm512_store_si512(p, v); }
    static HEXLET_LANES512_INLINE I mul(I x, I inv) { return _mm512_mullo_epi64(x, inv); }
    static HEXLET_LANES512_INLINE D to_double(I v) { return _mm512_cvtepu64_pd(v); }
    static HEXLET_LANES512_INLINE D scale(D a, double c) { return _mm512_mul_pd(a, _mm512_set1_pd(c)); }
    static HEXLET_LANES512_INLINE D add_pd(D a, D b) { return _mm512_add_pd(a, b); }
    static HEXLET_LANES512_INLINE I sum_zero() { return _mm512_setzero_si512(); }
    static HEXLET_LANES512_INLINE I sum_value(I s) { return s; }
    static HEXLET_LANES512_INLINE void add_carry(I& sum, I& carry, I q)
    {
        sum = _mm512_add_epi64(sum, q);
        carry = _mm512_mask_add_epi64(carry, _mm512_cmplt_epu64_mask(sum, q), carry, _mm512_set1_epi64(1));
    }
    static HEXLET_LANES512_INLINE void add_word(I& sum, I q) { sum = _mm512_add_epi64(sum, q); }
};

}  // namespace

}  // namespace hexlet::exact::lanes
