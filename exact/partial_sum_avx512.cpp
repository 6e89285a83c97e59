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

constexpr int vectors = 16;               // vectors of a group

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

// The walk's operations (partial_sum_lanes_walk.hpp) in eight lanes, for
// the avx512 kernel's groups.
struct Avx512 : Lanes512 {
    static constexpr int vectors = 16;  // a group of the avx512 kernel
    static constexpr Kernel kernel = Kernel::avx512;
    using F = DoubleFactors<Avx512>;
    static HEXLET_LANES_INLINE void factors(const I (&m)[vectors], u64 a, F (&f)[vectors])
    {
        double_factors<Avx512>(m, a, f);
    }
    static HEXLET_LANES_INLINE I next_word(I q, const F& f) { return lanes::next_word(q, f.hi, f.lo); }
    static HEXLET_LANES_INLINE u64 powers(const I (&m)[vectors], I (&inv)[vectors], const u64* E, const u64* n,
                                          u64* r, bool wide)
    {
        inverses(m, inv);
        return kernels::avx512(E, n, r, width * vectors, wide);
    }
};

}  // namespace

// Compiled for plain x86-64, so that its callers need no target: the work
// is in high_terms.
template <int L>
u64 high_terms_avx512(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L], u64 (&odd)[L],
                      KernelChecker& checker)
{
    return high_terms<Avx512, L>(s, step, top, k0, k1, even, odd, checker);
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
