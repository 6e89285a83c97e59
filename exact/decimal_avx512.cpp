// The decimal walk's AVX-512 kernel: the arithmetic of decimal_lanes.hpp in
// eight 64-bit lanes, each value of m < 2^32 in the low half of its lane,
// every reduction an unsigned minimum (of x and x - m after an addition, of
// x and x + m after a subtraction: the one that did not wrap). The group's
// sixteen lanes are two vectors whose steps are independent, which hides
// the latency of the multiplications.
// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*,
// which its uninitialized-use warnings take for a fault of the caller.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <immintrin.h>

#include "exact/decimal_lanes.hpp"

#define HEXLET_AVX512 __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"), always_inline)) inline

namespace hexlet::exact::decimal::kernels {

namespace {

HEXLET_AVX512 __m512i sub(__m512i a, __m512i b, __m512i m)
{
    const __m512i d = _mm512_sub_epi64(a, b);
    return _mm512_min_epu64(d, _mm512_add_epi64(d, m));
}
HEXLET_AVX512 __m512i add(__m512i a, __m512i b, __m512i m)
{
    const __m512i s = _mm512_add_epi64(a, b);
    return _mm512_min_epu64(s, _mm512_sub_epi64(s, m));
}
HEXLET_AVX512 __m512i mont(__m512i a, __m512i b, __m512i m, __m512i minv)
{
    const __m512i t = _mm512_mul_epu32(a, b);
    const __m512i q = _mm512_mul_epu32(t, minv);
    const __m512i qm = _mm512_mul_epu32(q, m);
    const __m512i u = _mm512_sub_epi64(_mm512_srli_epi64(t, 32), _mm512_srli_epi64(qm, 32));
    return _mm512_min_epu64(u, _mm512_add_epi64(u, m));
}

struct State {
    __m512i m, minv, num, den, P, dP, Q, dQ, Z, dz, c108, c8;
};

#define LOAD(f) x.f = _mm512_load_si512(s.f + i)
#define STORE(f) _mm512_store_si512(s.f + i, x.f)

HEXLET_AVX512 State load(const Lanes& s, int i)
{
    State x;
    LOAD(m), LOAD(minv), LOAD(num), LOAD(den), LOAD(P), LOAD(dP), LOAD(Q), LOAD(dQ), LOAD(Z), LOAD(dz), LOAD(c108),
        LOAD(c8);
    return x;
}
HEXLET_AVX512 void store(Lanes& s, int i, const State& x)
{
    STORE(num), STORE(den), STORE(P), STORE(dP), STORE(Q), STORE(dQ), STORE(Z);
}

HEXLET_AVX512 void step(State& x)
{
    const __m512i t = add(mont(x.den, x.Z, x.m, x.minv), x.num, x.m);
    x.num = mont(x.Q, t, x.m, x.minv);
    x.den = mont(x.den, x.P, x.m, x.minv);
    x.P = sub(x.P, x.dP, x.m);
    x.dP = sub(x.dP, x.c108, x.m);
    x.Q = sub(x.Q, x.dQ, x.m);
    x.dQ = sub(x.dQ, x.c8, x.m);
    x.Z = sub(x.Z, x.dz, x.m);
}

}  // namespace

__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"))) void steps_avx512(Lanes& s, u64 count)
{
    static_assert(group_lanes == 16);
    State a = load(s, 0), b = load(s, 8);
    for (u64 n = 0; n < count; ++n) {
        step(a);
        step(b);
    }
    store(s, 0, a);
    store(s, 8, b);
}

}  // namespace hexlet::exact::decimal::kernels
