// partial_sum's hot loop in AVX-512 lanes (see partial_sum_lanes.hpp for
// the arithmetic), compiled for those instructions by target attributes
// and run only where the processor has them.
#include <algorithm>

#include "common/intrinsics.hpp"
#include "exact/fixed.hpp"
#include "exact/kernels/kernels.hpp"
#include "exact/modpow.hpp"
#include "exact/partial_sum_lanes.hpp"
#include "exact/partial_sum_lanes512.hpp"

#define HEXLET_LANES_TARGET __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw")))
#define HEXLET_LANES_INLINE __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"), always_inline)) inline

#include "exact/partial_sum_lanes_walk.hpp"

namespace hexlet::exact::lanes {

namespace {

using u64 = std::uint64_t;

constexpr int width = 8;                  // lanes of a vector
constexpr int vectors = 16;               // vectors of a group
constexpr int group = width * vectors;    // the avx512 kernel's group

// Integers below 2^52 as doubles, 2^52 + v by their bits, on the adders.
HEXLET_LANES_INLINE __m512d small_to_double(__m512i v)
{
    const __m512d magic = _mm512_set1_pd(0x1p52);
    return _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(v, _mm512_castpd_si512(magic))), magic);
}

// h + 1 for h the high word of q n (partial_sum_lanes.hpp): t' rounded to an
// integer by adding a power of two M whose doubles are spaced by the unit
// of t' there, read from the bits of the sum less those of M.
//
// Moduli below 2^50: t' = fl(fl(q) n), in units of 2^64, M = 2^116.
HEXLET_LANES_INLINE __m512i high_plus_one(__m512i q, __m512d n)
{
    const __m512d magic = _mm512_set1_pd(0x1p116);
    const __m512d t = _mm512_mul_pd(_mm512_cvt_roundepu64_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC), n);
    return _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(t, magic)), _mm512_castpd_si512(magic));
}

// Any modulus below 2^52: from q's 32-bit halves, exact as doubles, and
// n_hi = n 2^-32, n_lo = n 2^-64, M = 2^52.
HEXLET_LANES_INLINE __m512i high_plus_one(__m512i q, __m512d n_hi, __m512d n_lo)
{
    const __m512d magic = _mm512_set1_pd(0x1p52);
    const __m512d qh = small_to_double(_mm512_srli_epi64(q, 32));
    const __m512d ql = small_to_double(_mm512_and_si512(q, _mm512_set1_epi64(0xffffffff)));
    const __m512d t = _mm512_fmadd_pd(qh, n_hi, _mm512_mul_pd(ql, n_lo));
    return _mm512_sub_epi64(_mm512_castpd_si512(_mm512_add_pd(t, magic)), _mm512_castpd_si512(magic));
}

// The words of the terms of `count` vectors into the lanes' sums, vector
// by vector: q_0 = r (-inv), q_(i+1) = (h_i + 1)(-inv) (x_0 = -r and
// x_(i+1) = -(h_i + 1) in partial_sum_lanes.hpp). r = 0, and so every word,
// in the lanes past the range.
template <int L, bool Wide>
HEXLET_LANES_INLINE void add_terms(int count, const u64* r, const u64* n, const __m512i* ninv, __m512i (&sum)[L],
                                   __m512i (&carry)[L])
{
    const __m512i one = _mm512_set1_epi64(1);
    for (int v = 0; v < count; ++v) {
        __m512i q = _mm512_mullo_epi64(_mm512_load_si512(r + width * v), ninv[v]);
        // Set for one word too, where no high word is taken, so that no
        // compiler sees them read unset.
        __m512d nd = _mm512_setzero_pd(), n_hi = nd, n_lo = nd;
        if constexpr (L > 1) {
            nd = _mm512_cvtepu64_pd(_mm512_load_si512(n + width * v));  // exact: n < 2^52
            if constexpr (Wide) {
                n_hi = _mm512_mul_pd(nd, _mm512_set1_pd(0x1p-32));
                n_lo = _mm512_mul_pd(nd, _mm512_set1_pd(0x1p-64));
            }
        }
        for (int i = 0; i < L; ++i) {
            sum[i] = _mm512_add_epi64(sum[i], q);
            if (i + 1 < L) {
                carry[i] = _mm512_mask_add_epi64(carry[i], _mm512_cmplt_epu64_mask(sum[i], q), carry[i], one);
                const __m512i h1 = Wide ? high_plus_one(q, n_hi, n_lo) : high_plus_one(q, nd);
                q = _mm512_mullo_epi64(h1, ninv[v]);
            }
        }
    }
}

// The walk of partial_sum_lanes_walk.hpp, in blocks of groups, with the
// batch inverses (partial_sum_lanes512.hpp) and the high products above;
// its per-lane sums at the end.
template <int L>
HEXLET_LANES_TARGET u64 block_terms(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L],
                                   u64 (&odd)[L], KernelChecker& checker)
{
    // A few groups at a time: the kernel's groups run back to back, and the
    // quotients of all their terms after them (much independent work, where
    // a group's alone would wait on the kernel's last steps).
    constexpr int groups = 8, block = groups * group;
    alignas(64) u64 E[block], n[block], r[block];
    __m512i ninv[groups * vectors];
    __m512i sum[L], carry[L];  // carry[L - 1] stays 0: what leaves the top word is gone modulo 2^W
    for (int j = 0; j < L; ++j) sum[j] = carry[j] = _mm512_setzero_si512();
    const __m512i lane = _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i e_lane = _mm512_mullo_epi64(lane, _mm512_set1_epi64(static_cast<long long>(step)));
    const __m512i n_lane = _mm512_mullo_epi64(lane, _mm512_set1_epi64(static_cast<long long>(s.a)));
    const __m512i de = _mm512_set1_epi64(static_cast<long long>(width * step));
    const __m512i dn = _mm512_set1_epi64(static_cast<long long>(width * s.a));
    u64 squarings = 0;
    for (u64 kb = k0; kb < k1; kb += block) {
        const int count = static_cast<int>(std::min<u64>(block, k1 - kb));
        const int used = (count + group - 1) / group;  // groups, the last perhaps partly
        for (int g = 0; g < used; ++g) {
            const u64 k = kb + static_cast<u64>(group * g);
            const int c = std::min(group, count - group * g);  // terms of this group
            u64* const Eg = E + group * g;
            u64* const ng = n + group * g;
            // Exponents and moduli; the lanes past the range repeat the
            // first term, as the kernel pads a group.
            const u64 E0 = static_cast<u64>(top) - step * k, n0 = s.a * k + s.b;
            const __m512i first_e = _mm512_set1_epi64(static_cast<long long>(E0));
            const __m512i first_n = _mm512_set1_epi64(static_cast<long long>(n0));
            __m512i ev = _mm512_sub_epi64(first_e, e_lane), nv = _mm512_add_epi64(first_n, n_lane);
            __m512i m[vectors];
            for (int v = 0; v < vectors; ++v) {
                if (c == group) {
                    m[v] = nv;
                    _mm512_store_si512(Eg + width * v, ev);
                } else {
                    const int left = c - width * v;
                    const auto valid = static_cast<__mmask8>(left >= width ? 0xff : left <= 0 ? 0 : (1u << left) - 1);
                    m[v] = _mm512_mask_blend_epi64(valid, first_n, nv);
                    _mm512_store_si512(Eg + width * v, _mm512_mask_blend_epi64(valid, first_e, ev));
                }
                _mm512_store_si512(ng + width * v, m[v]);
                ev = _mm512_sub_epi64(ev, de);
                nv = _mm512_add_epi64(nv, dn);
            }
            negated_inverses(m, ninv + vectors * g);
        }
        // Moduli rise with k: the last term's is the largest, and the wide
        // step takes the narrow moduli too.
        const bool wide = n[count - 1] >= narrow_fp_modulus_limit;
        const int whole = count / group;
        if (whole > 0) squarings += kernels::avx512(E, n, r, static_cast<std::size_t>(group * whole), wide);
        if (whole < used) {
            const int at = group * whole;
            squarings += kernels::avx512(E + at, n + at, r + at, group, wide) / group * static_cast<u64>(count - at);
        }
        checker.batch(Kernel::avx512, kb, count, E, n, r);
        std::fill(r + count, r + group * used, u64(0));
        if (wide)
            add_terms<L, true>(vectors * used, r, n, ninv, sum, carry);
        else
            add_terms<L, false>(vectors * used, r, n, ninv, sum, carry);
    }
    alignas(64) u64 words[L][width], carries[L][width];
    for (int j = 0; j < L; ++j) {
        _mm512_store_si512(words[j], sum[j]);
        _mm512_store_si512(carries[j], carry[j]);
    }
    sum_lanes<L, width>(words, carries, k0, even, odd);
    return squarings;
}

}  // namespace

// Compiled for plain x86-64, so that its callers need no target: the work
// is in block_terms.
template <int L>
u64 high_terms_avx512(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L], u64 (&odd)[L],
                      KernelChecker& checker)
{
    return block_terms<L>(s, step, top, k0, k1, even, odd, checker);
}

#define HEXLET_HIGH_TERMS(L)                                                                                      \
    template u64 high_terms_avx512<L>(const Series&, u64, std::int64_t, u64, u64, u64(&)[L], u64(&)[L],           \
                                      KernelChecker&);
HEXLET_FOR_EACH_WORD_COUNT(HEXLET_HIGH_TERMS)
#undef HEXLET_HIGH_TERMS

}  // namespace hexlet::exact::lanes
