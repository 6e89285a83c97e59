// The ifma kernel for moduli below 2^61 (see ifma.hpp for its arithmetic).
#include "exact/kernels/ifma.hpp"

#include "exact/modpow.hpp"

namespace hexlet::exact::kernels {

namespace {

using namespace ifma52;

// y * 2^52 mod n for y < n < 2^61, with ni = 1/n rounded.
HEXLET_IFMA __m512i times_2_52(__m512i y, __m512i n, __m512d ni)
{
    // z = y 2^52 / n < 2^52 through three roundings: within 1.51 of the
    // truth, so q is the floor of the true quotient, give or take 2.
    const __m512d z = _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtepu64_pd(y), ni), _mm512_set1_pd(0x1p52));
    const __m512i q = _mm512_cvttpd_epu64(z);
    // The remainder, in (-2n, 3n), is exact modulo 2^64.
    __m512i x = _mm512_sub_epi64(_mm512_slli_epi64(y, 52), _mm512_mullo_epi64(q, n));
    const __m512i zero = _mm512_setzero_si512();
    for (int i = 0; i < 2; ++i) x = _mm512_mask_add_epi64(x, _mm512_cmplt_epi64_mask(x, zero), x, n);
    for (int i = 0; i < 2; ++i) x = _mm512_mask_sub_epi64(x, _mm512_cmpge_epi64_mask(x, n), x, n);
    return x;
}

__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw,avx512ifma"))) u64 ifma_group(const u64* e,
                                                                                               const u64* n,
                                                                                               const u64* inv,
                                                                                               u64* r)
{
    __m512i ev[vectors], n0[vectors], n1[vectors], np[vectors];
    __m512i x0[vectors], x1[vectors];
    __m512i emin = _mm512_set1_epi64(-1);
    for (int v = 0; v < vectors; ++v) emin = _mm512_min_epu64(emin, _mm512_loadu_si512(e + 8 * v));
    if (static_cast<u64>(_mm512_reduce_min_epu64(emin)) < offset) return scalar(e, n, inv, r, width);

    const __m512i off = _mm512_set1_epi64(offset), mask = _mm512_set1_epi64(limb);
    __m512i eor = _mm512_setzero_si512(), eand = _mm512_set1_epi64(-1), nand = eand;
    for (int v = 0; v < vectors; ++v) {
        ev[v] = _mm512_sub_epi64(_mm512_loadu_si512(e + 8 * v), off);
        const __m512i nv = _mm512_loadu_si512(n + 8 * v);
        eor = _mm512_or_si512(eor, ev[v]);
        eand = _mm512_and_si512(eand, ev[v]);
        nand = _mm512_and_si512(nand, nv);
        n0[v] = _mm512_and_si512(nv, mask);
        n1[v] = _mm512_srli_epi64(nv, 52);
        np[v] = _mm512_and_si512(_mm512_sub_epi64(_mm512_setzero_si512(), _mm512_loadu_si512(inv + 8 * v)), mask);
    }
    const u64 all = static_cast<u64>(_mm512_reduce_and_epi64(eand));
    const u64 any = static_cast<u64>(_mm512_reduce_or_epi64(eor));
    const int s = start_shift(any, static_cast<u64>(_mm512_reduce_and_epi64(nand)));
    for (int v = 0; v < vectors; ++v) {
        const __m512i nv = _mm512_loadu_si512(n + 8 * v);
        const __m512d ni = _mm512_div_pd(_mm512_set1_pd(1.0), _mm512_cvtepu64_pd(nv));
        __m512i y = _mm512_sllv_epi64(_mm512_set1_epi64(1), _mm512_srli_epi64(ev[v], s));
        y = times_2_52(times_2_52(y, nv, ni), nv, ni);
        x0[v] = _mm512_and_si512(y, mask);
        x1[v] = _mm512_srli_epi64(y, 52);
    }
    const u64 differ = all ^ any;
    for (int b = s - 1; b >= 0; --b) {
        if ((differ >> b) & 1) {
            const __m512i bit = _mm512_set1_epi64(static_cast<long long>(u64(1) << b));
            for (int v = 0; v < vectors; ++v)
                ifma_step<false>(x0[v], x1[v], n0[v], n1[v], np[v], _mm512_test_epi64_mask(ev[v], bit));
        } else {
            const __mmask8 twice = (all >> b) & 1 ? 0xff : 0;
            for (int v = 0; v < vectors; ++v) ifma_step<false>(x0[v], x1[v], n0[v], n1[v], np[v], twice);
        }
    }
    for (int v = 0; v < vectors; ++v) {
        const __m512i nv = _mm512_loadu_si512(n + 8 * v);
        const __m512i n2 = _mm512_add_epi64(nv, nv);
        __m512i y = _mm512_add_epi64(x0[v], _mm512_slli_epi64(x1[v], 52));  // below 4n
        y = _mm512_mask_sub_epi64(y, _mm512_cmpge_epu64_mask(y, n2), y, n2);
        y = _mm512_mask_sub_epi64(y, _mm512_cmpge_epu64_mask(y, nv), y, nv);
        _mm512_storeu_si512(r + 8 * v, y);
    }
    return static_cast<u64>(s) * width;
}

}  // namespace

u64 ifma(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return by_groups<width>(e, n, inv, r, count, ifma_group);
}

}  // namespace hexlet::exact::kernels
