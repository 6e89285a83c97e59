// The decimal walk's AVX2 kernel: the arithmetic of decimal_lanes.hpp in
// four 64-bit lanes, each value of m < 2^32 in the low half of its lane.
// Without an unsigned 64-bit minimum, a value that went below zero (all
// values and differences are far from 2^63) gets m added under the mask of
// a signed compare. The group's sixteen lanes are stepped eight at a time,
// in two vectors whose steps are independent, which hides the latency of
// the multiplications.
#include <immintrin.h>

#include "exact/decimal_lanes.hpp"

#define HEXLET_AVX2 __attribute__((target("avx2,fma"), always_inline)) inline

namespace hexlet::exact::decimal::kernels {

namespace {

HEXLET_AVX2 __m256i fix(__m256i x, __m256i m)
{
    return _mm256_add_epi64(x, _mm256_and_si256(m, _mm256_cmpgt_epi64(_mm256_setzero_si256(), x)));
}
HEXLET_AVX2 __m256i sub(__m256i a, __m256i b, __m256i m) { return fix(_mm256_sub_epi64(a, b), m); }
HEXLET_AVX2 __m256i add(__m256i a, __m256i b, __m256i m) { return fix(_mm256_sub_epi64(_mm256_add_epi64(a, b), m), m); }
HEXLET_AVX2 __m256i mont(__m256i a, __m256i b, __m256i m, __m256i minv)
{
    const __m256i t = _mm256_mul_epu32(a, b);
    const __m256i q = _mm256_mul_epu32(t, minv);
    const __m256i qm = _mm256_mul_epu32(q, m);
    return fix(_mm256_sub_epi64(_mm256_srli_epi64(t, 32), _mm256_srli_epi64(qm, 32)), m);
}

struct State {
    __m256i m, minv, num, den, P, dP, Q, dQ, Z, dz, c108, c8;
};

#define LOAD(f) x.f = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.f + i))
#define STORE(f) _mm256_store_si256(reinterpret_cast<__m256i*>(s.f + i), x.f)

HEXLET_AVX2 State load(const Lanes& s, int i)
{
    State x;
    LOAD(m), LOAD(minv), LOAD(num), LOAD(den), LOAD(P), LOAD(dP), LOAD(Q), LOAD(dQ), LOAD(Z), LOAD(dz), LOAD(c108),
        LOAD(c8);
    return x;
}
HEXLET_AVX2 void store(Lanes& s, int i, const State& x)
{
    STORE(num), STORE(den), STORE(P), STORE(dP), STORE(Q), STORE(dQ), STORE(Z);
}

HEXLET_AVX2 void step(State& x)
{
    const __m256i t = add(mont(x.den, x.Z, x.m, x.minv), x.num, x.m);
    x.num = mont(x.Q, t, x.m, x.minv);
    x.den = mont(x.den, x.P, x.m, x.minv);
    x.P = sub(x.P, x.dP, x.m);
    x.dP = sub(x.dP, x.c108, x.m);
    x.Q = sub(x.Q, x.dQ, x.m);
    x.dQ = sub(x.dQ, x.c8, x.m);
    x.Z = sub(x.Z, x.dz, x.m);
}

}  // namespace

__attribute__((target("avx2,fma"))) void steps_avx2(Lanes& s, u64 count)
{
    static_assert(group_lanes % 8 == 0);
    for (int i = 0; i < group_lanes; i += 8) {
        State a = load(s, i), b = load(s, i + 4);
        for (u64 n = 0; n < count; ++n) {
            step(a);
            step(b);
        }
        store(s, i, a);
        store(s, i + 4, b);
    }
}

}  // namespace hexlet::exact::decimal::kernels
