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

// inv[v] = m[v]^-1 mod 2^64 for odd m[v], all vectors of a group side by
// side (the steps of one are a chain of multiplications): (3n) xor 2 is
// n^-1 modulo 2^5; each Newton step x (2 - n x) doubles the bits that are
// right: 10, 20, 40, 80.
HEXLET_LANES_INLINE void inverses(const __m512i (&m)[vectors], __m512i (&inv)[vectors])
{
    const __m512i two = _mm512_set1_epi64(2);
    for (int v = 0; v < vectors; ++v) inv[v] = _mm512_xor_si512(_mm512_add_epi64(m[v], _mm512_add_epi64(m[v], m[v])), two);
    for (int i = 0; i < 4; ++i)
        for (int v = 0; v < vectors; ++v)
            inv[v] = _mm512_mullo_epi64(inv[v], _mm512_sub_epi64(two, _mm512_mullo_epi64(m[v], inv[v])));
}

// Integers below 2^52 as doubles, 2^52 + v by their bits, on the adders.
HEXLET_LANES_INLINE __m512d small_to_double(__m512i v)
{
    const __m512d magic = _mm512_set1_pd(0x1p52);
    return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(v, _mm512_castpd_si512(magic))), magic);
}

// x_(i+1) = -(h + 1) for h the high word of q n, from t' rounded to an
// integer by adding 2^52 (partial_sum_lanes.hpp): the bits of 2^52 less
// those of t' + 2^52. The halves of q convert exactly.
HEXLET_LANES_INLINE __m512i next_word(__m512i q, __m512d n_hi, __m512d n_lo)
{
    const __m512d magic = _mm512_set1_pd(0x1p52);
    const __m512d qh = small_to_double(_mm512_srli_epi64(q, 32));
    const __m512d ql = small_to_double(_mm512_and_si512(q, _mm512_set1_epi64(0xffffffff)));
    const __m512d t = _mm512_fmadd_pd(qh, n_hi, _mm512_mul_pd(ql, n_lo));
    return _mm512_sub_epi64(_mm512_castpd_si512(magic), _mm512_castpd_si512(_mm512_add_pd(t, magic)));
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
    const double step_n = static_cast<double>(width * s.a);  // exact: below 2^52
    const __m512d dn_hi = _mm512_set1_pd(step_n * 0x1p-32), dn_lo = _mm512_set1_pd(step_n * 0x1p-64);
    u64 squarings = 0;
    for (u64 k = k0; k < k1; k += group) {
        const int count = static_cast<int>(std::min<u64>(group, k1 - k));
        const u64 E0 = static_cast<u64>(top) - step * k, n0 = s.a * k + s.b;
        // Exponents and moduli; the lanes past the range repeat the first
        // term, as the kernel pads a group.
        const __m512i first_e = _mm512_set1_epi64(static_cast<long long>(E0));
        const __m512i first_n = _mm512_set1_epi64(static_cast<long long>(n0));
        __m512i ev = _mm512_sub_epi64(first_e, e_lane), nv = _mm512_add_epi64(first_n, n_lane);
        __m512i m[vectors], inv[vectors];
        for (int v = 0; v < vectors; ++v) {
            const __mmask8 valid = valid_lanes(count, v);
            m[v] = _mm512_mask_blend_epi64(valid, first_n, nv);
            _mm512_store_si512(E + width * v, _mm512_mask_blend_epi64(valid, first_e, ev));
            _mm512_store_si512(n + width * v, m[v]);
            ev = _mm512_sub_epi64(ev, de);
            nv = _mm512_add_epi64(nv, dn);
        }
        inverses(m, inv);
        // Moduli rise with k: the last term's is the largest.
        const bool wide = n[count - 1] >= narrow_fp_modulus_limit;
        squarings += kernels::avx512(E, n, r, group, wide) / group * static_cast<u64>(count);
        checker.batch(Kernel::avx512, k, count, E, n, r);
        // Word by word, all vectors side by side. x_0 = -r; 0 in the lanes
        // past the range, whose words are then all 0.
        __m512i x[vectors];
        for (int v = 0; v < vectors; ++v)
            x[v] = _mm512_maskz_sub_epi64(valid_lanes(count, v), zero, _mm512_load_si512(r + width * v));
        // n 2^-32 and n 2^-64, exact, from the first vector's by adding.
        __m512d m_hi[vectors], m_lo[vectors];
        if constexpr (L > 1) {
            m_lo[0] = _mm512_mul_pd(_mm512_cvtepu64_pd(m[0]), to_lo);
            m_hi[0] = _mm512_mul_pd(_mm512_cvtepu64_pd(m[0]), to_hi);
            for (int v = 1; v < vectors; ++v) {
                m_lo[v] = _mm512_add_pd(m_lo[v - 1], dn_lo);
                m_hi[v] = _mm512_add_pd(m_hi[v - 1], dn_hi);
            }
        }
        for (int i = 0; i < L; ++i) {
            for (int v = 0; v < vectors; ++v) {
                const __m512i q = _mm512_mullo_epi64(x[v], inv[v]);
                sum[i] = _mm512_add_epi64(sum[i], q);
                if (i + 1 < L) {
                    carry[i] = _mm512_mask_add_epi64(carry[i], _mm512_cmplt_epu64_mask(sum[i], q), carry[i], one);
                    x[v] = next_word(q, m_hi[v], m_lo[v]);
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
