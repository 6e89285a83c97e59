// What the two paths in eight 64-bit lanes of AVX-512 share: the avx512
// kernel's (partial_sum_avx512.cpp) and the ifma kernel's
// (partial_sum_ifma.cpp). The batch inverses of a group's moduli, which
// both take, and the lane walk's operations (partial_sum_lanes_walk.hpp),
// which the ifma path walks with, adding its group, its kernel and its way
// to the high word of q n. For files compiled for AVX-512 F, DQ, VL and BW
// (or more) only; every operation is inlined into its caller.
#pragma once

#include <cstdint>

#include "common/intrinsics.hpp"

#define HEXLET_LANES512_INLINE \
    __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"), always_inline)) inline

namespace hexlet::exact::lanes {

namespace {

// -inv[v] = -(m[v]^-1) mod 2^64 for the odd moduli of N vectors (N a power
// of two), all at once by Montgomery's trick, lane by lane, on a tree: the
// products of pairs, of pairs of those, and so on up to the product P of
// all N; one inverse, -P^-1, by Newton's iteration ((3n) xor 2 is n^-1
// modulo 2^5; each step x (2 - n x) doubles the bits that are right: 10,
// 20, 40, 80); then down the tree, a node's negated inverse y = -(u w)^-1
// gives its children theirs, -u^-1 = y w and -w^-1 = y u. Products of odd
// numbers are odd, so each has an inverse. N - 1 + 8 + 2 (N - 1)
// multiplications instead of 8 a vector (53 instead of 128 for 16 vectors,
// 29 instead of 64 for 8); the tree is log2 N deep each way, where running
// products would make chains of N - 1 (a dependent chain that long stalls
// the kernel beside it).
//
// The tree is held as a heap: node i has children 2i and 2i + 1, the root
// is node 1 and the moduli are the leaves N to 2N - 1.
template <int N>
HEXLET_LANES512_INLINE void negated_inverses(const __m512i (&m)[N], __m512i* ninv)
{
    static_assert(N >= 2 && (N & (N - 1)) == 0, "a whole tree of pairs");
    __m512i p[2 * N], y[2 * N];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) p[N + i] = m[i];
#pragma GCC unroll 16
    for (int i = N - 1; i >= 1; --i) p[i] = _mm512_mullo_epi64(p[2 * i], p[2 * i + 1]);
    const __m512i two = _mm512_set1_epi64(2);
    __m512i x = _mm512_xor_si512(_mm512_add_epi64(p[1], _mm512_add_epi64(p[1], p[1])), two);
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x = _mm512_mullo_epi64(x, _mm512_sub_epi64(two, _mm512_mullo_epi64(p[1], x)));
    y[1] = _mm512_sub_epi64(_mm512_setzero_si512(), x);
#pragma GCC unroll 16
    for (int i = 1; i < N; ++i) {
        y[2 * i] = _mm512_mullo_epi64(y[i], p[2 * i + 1]);
        y[2 * i + 1] = _mm512_mullo_epi64(y[i], p[2 * i]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) ninv[i] = y[N + i];
}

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
