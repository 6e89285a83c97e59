// partial_sum's hot loop in AVX-512 lanes (see partial_sum_lanes.hpp for
// the arithmetic), compiled for those instructions by target attributes
// and run only where the processor has them.
#include <algorithm>

#include "common/intrinsics.hpp"
#include "exact/fixed.hpp"
#include "exact/kernels/kernels.hpp"
#include "exact/modpow.hpp"
#include "exact/partial_sum_lanes.hpp"

#define HEXLET_LANES __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw")))
#define HEXLET_LANES_INLINE __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"), always_inline)) inline

namespace hexlet::exact::lanes {

namespace {

using u64 = std::uint64_t;

constexpr int width = 8;                  // lanes of a vector
constexpr int vectors = 16;               // vectors of a group
constexpr int group = width * vectors;    // the avx512 kernel's group

// n^-1 mod 2^64 for odd n: (3n) xor 2 is n^-1 modulo 2^5; each Newton step
// x (2 - n x) doubles the bits that are right: 10, 20, 40, 80.
HEXLET_LANES_INLINE __m512i inverse(__m512i n)
{
    const __m512i two = _mm512_set1_epi64(2);
    __m512i x = _mm512_xor_si512(_mm512_add_epi64(n, _mm512_add_epi64(n, n)), two);
    for (int i = 0; i < 4; ++i) x = _mm512_mullo_epi64(x, _mm512_sub_epi64(two, _mm512_mullo_epi64(n, x)));
    return x;
}

// h + 1 for h the high word of q n, from t' (partial_sum_lanes.hpp).
HEXLET_LANES_INLINE __m512i high_plus_one(__m512i q, __m512d n_hi, __m512d n_lo)
{
    const __m512d qh = _mm512_cvtepu64_pd(_mm512_srli_epi64(q, 32));
    const __m512d ql = _mm512_cvtepu64_pd(_mm512_and_si512(q, _mm512_set1_epi64(0xffffffff)));
    const __m512d t = _mm512_fmadd_pd(qh, n_hi, _mm512_mul_pd(ql, n_lo));
    return _mm512_cvt_roundpd_epu64(t, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// The lanes of the first `count` terms of vector v of a group.
inline __mmask8 valid_lanes(int count, int v)
{
    const int c = count - width * v;
    return c >= width ? __mmask8(0xff) : c <= 0 ? __mmask8(0) : static_cast<__mmask8>((1u << c) - 1);
}

template <int L>
inline void add_words(u64* acc, const u64* q)
{
    unsigned char cy = 0;
    for (int j = 0; j < L; ++j) cy = _addcarry_u64(cy, acc[j], q[j], reinterpret_cast<unsigned long long*>(&acc[j]));
}

template <int L>
HEXLET_LANES u64 high_terms(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L],
                                   u64 (&odd)[L], KernelChecker& checker)
{
    alignas(64) u64 E[group], n[group], r[group];
    __m512i sum[L], carry[L];  // carry[L - 1] stays 0: what leaves the top word is gone modulo 2^W
    for (int j = 0; j < L; ++j) sum[j] = carry[j] = _mm512_setzero_si512();
    const __m512i zero = _mm512_setzero_si512(), one = _mm512_set1_epi64(1);
    const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i e_lane = _mm512_mullo_epi64(lane, _mm512_set1_epi64(static_cast<long long>(step)));
    const __m512i n_lane = _mm512_mullo_epi64(lane, _mm512_set1_epi64(static_cast<long long>(s.a)));
    const __m512i de = _mm512_set1_epi64(static_cast<long long>(width * step));
    const __m512i dn = _mm512_set1_epi64(static_cast<long long>(width * s.a));
    const __m512d to_hi = _mm512_set1_pd(0x1p-32), to_lo = _mm512_set1_pd(0x1p-64);
    u64 squarings = 0;
    for (u64 k = k0; k < k1; k += group) {
        const int count = static_cast<int>(std::min<u64>(group, k1 - k));
        const u64 E0 = static_cast<u64>(top) - step * k, n0 = s.a * k + s.b;
        // Exponents and moduli; the lanes past the range repeat the first
        // term, as the kernel pads a group.
        const __m512i first_e = _mm512_set1_epi64(static_cast<long long>(E0));
        const __m512i first_n = _mm512_set1_epi64(static_cast<long long>(n0));
        __m512i ev = _mm512_sub_epi64(first_e, e_lane), nv = _mm512_add_epi64(first_n, n_lane);
        for (int v = 0; v < vectors; ++v) {
            const __mmask8 valid = valid_lanes(count, v);
            _mm512_store_si512(E + width * v, _mm512_mask_blend_epi64(valid, first_e, ev));
            _mm512_store_si512(n + width * v, _mm512_mask_blend_epi64(valid, first_n, nv));
            ev = _mm512_sub_epi64(ev, de);
            nv = _mm512_add_epi64(nv, dn);
        }
        // Moduli rise with k: the last term's is the largest.
        const bool wide = n[count - 1] >= narrow_fp_modulus_limit;
        squarings += kernels::avx512(E, n, r, group, wide) / group * static_cast<u64>(count);
        checker.batch(Kernel::avx512, k, count, E, n, r);
        for (int v = 0; v < vectors; ++v) {
            const __mmask8 valid = valid_lanes(count, v);
            const __m512i m = _mm512_load_si512(n + width * v);
            const __m512i inv = inverse(m);
            const __m512d md = _mm512_cvtepu64_pd(m);  // exact: below 2^52
            const __m512d m_hi = _mm512_mul_pd(md, to_hi), m_lo = _mm512_mul_pd(md, to_lo);
            // x_0 = -r; 0 in the lanes past the range, whose words are then all 0.
            __m512i x = _mm512_maskz_sub_epi64(valid, zero, _mm512_load_si512(r + width * v));
            for (int i = 0; i < L; ++i) {
                const __m512i q = _mm512_mullo_epi64(x, inv);
                sum[i] = _mm512_add_epi64(sum[i], q);
                if (i + 1 < L) {
                    carry[i] = _mm512_mask_add_epi64(carry[i], _mm512_cmplt_epu64_mask(sum[i], q), carry[i], one);
                    x = _mm512_sub_epi64(zero, high_plus_one(q, m_hi, m_lo));
                }
            }
        }
    }
    // Each lane's words and carries, into the sum of its parity.
    alignas(64) u64 words[L][width], carries[L][width];
    for (int j = 0; j < L; ++j) {
        _mm512_store_si512(words[j], sum[j]);
        _mm512_store_si512(carries[j], carry[j]);
    }
    for (int l = 0; l < width; ++l) {
        u64 w[L], c[L];
        for (int j = 0; j < L; ++j) {
            w[j] = words[j][l];
            c[j] = j == 0 ? 0 : carries[j - 1][l];  // the carries out of word j - 1 go into word j
        }
        add_words<L>(w, c);
        add_words<L>(((k0 + static_cast<u64>(l)) & 1) ? odd : even, w);
    }
    return squarings;
}

}  // namespace

// Compiled for plain x86-64, so that its callers need no target: the work
// is in high_terms.
template <int L>
u64 high_terms_avx512(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L], u64 (&odd)[L],
                      KernelChecker& checker)
{
    return high_terms<L>(s, step, top, k0, k1, even, odd, checker);
}

static_assert(max_limbs == 10, "one instantiation per word count");
#define HEXLET_HIGH_TERMS(L)                                                                                      \
    template u64 high_terms_avx512<L>(const Series&, u64, std::int64_t, u64, u64, u64(&)[L], u64(&)[L],           \
                                      KernelChecker&);
HEXLET_HIGH_TERMS(1)
HEXLET_HIGH_TERMS(2)
HEXLET_HIGH_TERMS(3)
HEXLET_HIGH_TERMS(4)
HEXLET_HIGH_TERMS(5)
HEXLET_HIGH_TERMS(6)
HEXLET_HIGH_TERMS(7)
HEXLET_HIGH_TERMS(8)
HEXLET_HIGH_TERMS(9)
HEXLET_HIGH_TERMS(10)
#undef HEXLET_HIGH_TERMS

}  // namespace hexlet::exact::lanes
