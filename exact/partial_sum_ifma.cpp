// partial_sum's hot loop in AVX-512 lanes for the moduli the ifma kernel
// takes (below 2^61), the high words of the quotients by 52-bit
// multiply-adds (see partial_sum_lanes.hpp for the arithmetic); compiled
// for those instructions by target attributes and run only where the
// processor has them.
#include <algorithm>

#include "common/intrinsics.hpp"
#include "exact/fixed.hpp"
#include "exact/kernels/ifma.hpp"
#include "exact/kernels/kernels.hpp"
#include "exact/modpow.hpp"
#include "exact/partial_sum_lanes.hpp"
#include "exact/partial_sum_lanes512.hpp"

#define HEXLET_LANES_TARGET __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw,avx512ifma")))
#define HEXLET_LANES_INLINE \
    __attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw,avx512ifma"), always_inline)) inline

#include "exact/partial_sum_lanes_walk.hpp"

namespace hexlet::exact::lanes {

namespace {

using u64 = std::uint64_t;

// The walk's operations (partial_sum_lanes_walk.hpp) in eight lanes, for
// the ifma kernel's groups. Each word x_i is held as its negation
// z_i = -x_i, so that z_0 = r and the inverses are held as -inv: then
// q_i = z_i (-inv) = x_i inv, and z_(i+1) = -~h_i = h_i + 1, which is 0
// where q_i is 0, in the lanes past the range (z_0 = 0 there).
struct Ifma : Lanes512 {
    static constexpr int vectors = kernels::ifma52::vectors;  // a group of the ifma kernel
    static constexpr Kernel kernel = Kernel::ifma;
    static_assert(width * vectors == kernels::ifma52::width);
    // N = 8n whole (its low 52 bits are N0, which the multiply-adds take)
    // and N1 = N >> 52 < 2^12.
    struct F {
        I N, N1;
    };
    static HEXLET_LANES_INLINE void factors(const I (&m)[vectors], u64, F (&f)[vectors])
    {
        for (int v = 0; v < vectors; ++v) f[v] = {_mm512_slli_epi64(m[v], 3), _mm512_srli_epi64(m[v], 49)};
    }
    static HEXLET_LANES_INLINE I negate(__mmask8 k, I r) { return _mm512_maskz_mov_epi64(k, r); }
    // A = qb N1 + hi(qb, N0) + hi(q 2^40, N1), qb = q >> 12, lies in
    // (8h + 4, 8h + 8) (partial_sum_lanes.hpp), so (A + 3) >> 3 = h + 1,
    // with no wrap: A + 3 <= 8h + 10 <= 8n + 2 < 2^64 (h < n < 2^61).
    // For q = 0, A = 0 and the result 0.
    static HEXLET_LANES_INLINE I next_word(I q, const F& f)
    {
        const I qb = _mm512_srli_epi64(q, 12);
        I a = _mm512_mullo_epi64(qb, f.N1);
        a = _mm512_madd52hi_epu64(a, qb, f.N);
        a = _mm512_madd52hi_epu64(a, _mm512_slli_epi64(q, 40), f.N1);
        return _mm512_srli_epi64(_mm512_add_epi64(a, _mm512_set1_epi64(3)), 3);
    }
    // The inverses by the batch inversion the avx512 lanes take too
    // (partial_sum_lanes512.hpp), held as -inv for the quotients; the
    // kernel reads inv itself, negated back into its buffer.
    static HEXLET_LANES_INLINE u64 powers(const I (&m)[vectors], I (&inv)[vectors], const u64* E, const u64* n,
                                          u64* r, bool)
    {
        negated_inverses(m, inv);
        alignas(64) u64 in[width * vectors];
        for (int v = 0; v < vectors; ++v) store(in + width * v, _mm512_sub_epi64(_mm512_setzero_si512(), inv[v]));
        return kernels::ifma(E, n, in, r, width * vectors);
    }
};

}  // namespace

// Compiled for plain x86-64, so that its callers need no target: the work
// is in high_terms.
template <int L>
u64 high_terms_ifma(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L], u64 (&odd)[L],
                    KernelChecker& checker)
{
    return high_terms<Ifma, L>(s, step, top, k0, k1, even, odd, checker);
}

#define HEXLET_HIGH_TERMS(L)                                                                                      \
    template u64 high_terms_ifma<L>(const Series&, u64, std::int64_t, u64, u64, u64(&)[L], u64(&)[L],             \
                                    KernelChecker&);
HEXLET_FOR_EACH_WORD_COUNT(HEXLET_HIGH_TERMS)
#undef HEXLET_HIGH_TERMS

}  // namespace hexlet::exact::lanes
