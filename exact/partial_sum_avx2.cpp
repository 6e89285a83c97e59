// partial_sum's hot loop in AVX2 lanes, four terms a vector, twelve vectors
// a group of the avx2 kernel (see partial_sum_lanes.hpp for the arithmetic,
// partial_sum_lanes_walk.hpp for the walk), compiled for AVX2 and FMA by
// target attributes and run only where the processor has them: on the
// processors that have AVX2 but not AVX-512, or where HEXLET_KERNEL caps
// the kernels at avx2.
//
// AVX2 has no 64-bit multiplication and no unsigned 64-bit comparison;
// what stands in for them is proven where it is built, below. The high
// word of q n is the doubles' (next_word), as in AVX-512 lanes.
#include "common/intrinsics.hpp"
#include "exact/fixed.hpp"
#include "exact/kernels/avx2.hpp"
#include "exact/kernels/kernels.hpp"
#include "exact/modpow.hpp"
#include "exact/partial_sum_lanes.hpp"

#define HEXLET_LANES_TARGET __attribute__((target("avx2,fma")))
#define HEXLET_LANES_INLINE __attribute__((target("avx2,fma"), always_inline)) inline

#include "exact/partial_sum_lanes_walk.hpp"

namespace hexlet::exact::lanes {

namespace {

using u64 = std::uint64_t;

constexpr int width = 4;                                // lanes of a vector
constexpr int vectors = kernels::avx2_group::vectors;   // vectors of a group
static_assert(width * vectors == kernels::avx2_group::width);

// x y mod 2^64 from 32-bit halves: with x = xh 2^32 + xl and y likewise,
// x y = xl yl + 2^32 (xh yl + xl yh) + 2^64 xh yh. vpmuludq multiplies the
// low 32 bits of each lane into a full 64-bit product, exact, so xl yl
// is exact; of the middle sum only its value modulo 2^32 counts once it is
// shifted up by 32, so its wrap modulo 2^64 does not matter; xh yh is a
// multiple of 2^64. `yh` is y >> 32, passed in when y is used many times.
HEXLET_LANES_INLINE __m256i mul_low(__m256i x, __m256i y, __m256i yh)
{
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), y), _mm256_mul_epu32(x, yh));
    return _mm256_add_epi64(_mm256_mul_epu32(x, y), _mm256_slli_epi64(cross, 32));
}

// inv[v] = m[v]^-1 mod 2^64 for odd m[v], all vectors of a group side by
// side. Modulo 2^32 first, where one vpmuludq is a product: (3n) xor 2 is
// n^-1 modulo 2^5, and each Newton step x (2 - n x) doubles the bits that
// are right (10, 20, 40 >= 32). vpmuludq reads only the low 32 bits of its
// operands, so what the steps leave above bit 31 never enters; it is
// cleared once at the end. Then one step to 64 bits, in halves: with
// x = n^-1 mod 2^32 (x < 2^32), n x = 1 + 2^32 t modulo 2^64 for
// t = (n x mod 2^64) >> 32 = ((nl x) >> 32) + nh x modulo 2^32 (as
// n x = nl x + 2^32 nh x exactly, n = nh 2^32 + nl); then
// x (2 - n x) = x - 2^32 (x t) modulo 2^64, and n times that is
// 1 - 2^64 t^2, 1 modulo 2^64. Of x t only the low 32 bits count, which
// vpmuludq gives from the low 32 bits of t.
HEXLET_LANES_INLINE void inverses(const __m256i (&m)[vectors], __m256i (&inv)[vectors])
{
    const __m256i two = _mm256_set1_epi64x(2), low = _mm256_set1_epi64x(0xffffffff);
    for (int v = 0; v < vectors; ++v)
        inv[v] = _mm256_xor_si256(_mm256_add_epi64(m[v], _mm256_add_epi64(m[v], m[v])), two);
    for (int i = 0; i < 3; ++i)
        for (int v = 0; v < vectors; ++v)
            inv[v] = _mm256_mul_epu32(inv[v], _mm256_sub_epi64(two, _mm256_mul_epu32(m[v], inv[v])));
    for (int v = 0; v < vectors; ++v) {
        const __m256i x = _mm256_and_si256(inv[v], low);
        const __m256i t = _mm256_add_epi64(_mm256_srli_epi64(_mm256_mul_epu32(m[v], x), 32),
                                           _mm256_mul_epu32(_mm256_srli_epi64(m[v], 32), x));
        inv[v] = _mm256_sub_epi64(x, _mm256_slli_epi64(_mm256_mul_epu32(x, t), 32));
    }
}

// x_(i+1) = -(h + 1) for h the high word of q n (partial_sum_lanes.hpp):
// t' from the halves of q, which convert exactly, rounded to an integer by
// adding 2^52; the bits of 2^52 less those of t' + 2^52.
HEXLET_LANES_INLINE __m256i next_word(__m256i q, __m256d n_hi, __m256d n_lo)
{
    const __m256d magic = _mm256_set1_pd(0x1p52);
    const __m256d qh = kernels::avx2_group::to_double(_mm256_srli_epi64(q, 32));
    const __m256d ql = kernels::avx2_group::to_double(_mm256_and_si256(q, _mm256_set1_epi64x(0xffffffff)));
    const __m256d t = _mm256_fmadd_pd(qh, n_hi, _mm256_mul_pd(ql, n_lo));
    return _mm256_sub_epi64(_mm256_castpd_si256(magic), _mm256_castpd_si256(_mm256_add_pd(t, magic)));
}

// The walk's operations (partial_sum_lanes_walk.hpp) in four lanes.
//
// Masks are vectors, all ones in a lane that is in. A word of the sums is
// kept with its top bit flipped (s xor 2^63), which AVX2's signed
// comparison reads in the order of the unsigned words: a xor 2^63 < b xor
// 2^63 as signed numbers exactly when a < b unsigned (the flip maps
// [0, 2^64) onto [-2^63, 2^63) in order). Adding q to the flipped word
// flips the new sum, since xor 2^63 is addition of 2^63 modulo 2^64. The
// addition wraps exactly when the new sum is below q.
struct Avx2 {
    using I = __m256i;
    using D = __m256d;
    static constexpr int width = lanes::width, vectors = lanes::vectors;
    static constexpr Kernel kernel = Kernel::avx2;
    static HEXLET_LANES_INLINE I set1(u64 d) { return _mm256_set1_epi64x(static_cast<long long>(d)); }
    static HEXLET_LANES_INLINE D set1_pd(double d) { return _mm256_set1_pd(d); }
    static HEXLET_LANES_INLINE I lane_multiples(u64 d)
    {
        return _mm256_set_epi64x(static_cast<long long>(3 * d), static_cast<long long>(2 * d),
                                 static_cast<long long>(d), 0);
    }
    static HEXLET_LANES_INLINE I add(I a, I b) { return _mm256_add_epi64(a, b); }
    static HEXLET_LANES_INLINE I sub(I a, I b) { return _mm256_sub_epi64(a, b); }
    // Lane l of vector v holds term width v + l of the group.
    static HEXLET_LANES_INLINE I valid(int count, int v)
    {
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(count - width * v), _mm256_set_epi64x(3, 2, 1, 0));
    }
    static HEXLET_LANES_INLINE I blend(I mask, I a, I b) { return _mm256_blendv_epi8(a, b, mask); }
    static HEXLET_LANES_INLINE I negate(I mask, I r)
    {
        return _mm256_and_si256(mask, _mm256_sub_epi64(_mm256_setzero_si256(), r));
    }
    static HEXLET_LANES_INLINE I load(const u64* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static HEXLET_LANES_INLINE void store(u64* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static HEXLET_LANES_INLINE I mul(I x, I inv) { return mul_low(x, inv, _mm256_srli_epi64(inv, 32)); }
    static HEXLET_LANES_INLINE D to_double(I v) { return kernels::avx2_group::to_double(v); }
    static HEXLET_LANES_INLINE D scale(D a, double c) { return _mm256_mul_pd(a, _mm256_set1_pd(c)); }
    static HEXLET_LANES_INLINE D add_pd(D a, D b) { return _mm256_add_pd(a, b); }
    using F = DoubleFactors<Avx2>;
    static HEXLET_LANES_INLINE void factors(const I (&m)[vectors], u64 a, F (&f)[vectors])
    {
        double_factors<Avx2>(m, a, f);
    }
    static HEXLET_LANES_INLINE I next_word(I q, const F& f) { return lanes::next_word(q, f.hi, f.lo); }
    static HEXLET_LANES_INLINE I top_bit() { return _mm256_set1_epi64x(static_cast<long long>(u64(1) << 63)); }
    static HEXLET_LANES_INLINE I sum_zero() { return top_bit(); }
    static HEXLET_LANES_INLINE I sum_value(I s) { return _mm256_xor_si256(s, top_bit()); }
    static HEXLET_LANES_INLINE void add_carry(I& sum, I& carry, I q)
    {
        sum = _mm256_add_epi64(sum, q);
        // All ones (-1) where the new sum is below q: subtracted, a carry.
        carry = _mm256_sub_epi64(carry, _mm256_cmpgt_epi64(_mm256_xor_si256(q, top_bit()), sum));
    }
    static HEXLET_LANES_INLINE void add_word(I& sum, I q) { sum = _mm256_add_epi64(sum, q); }
    static HEXLET_LANES_INLINE u64 powers(const I (&m)[vectors], I (&inv)[vectors], const u64* E, const u64* n,
                                          u64* r, bool wide)
    {
        lanes::inverses(m, inv);
        return kernels::avx2(E, n, r, width * vectors, wide);
    }
};

}  // namespace

// Compiled for plain x86-64, so that its callers need no target: the work
// is in high_terms.
template <int L>
u64 high_terms_avx2(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L], u64 (&odd)[L],
                    KernelChecker& checker)
{
    return high_terms<Avx2, L>(s, step, top, k0, k1, even, odd, checker);
}

#define HEXLET_HIGH_TERMS(L)                                                                                      \
    template u64 high_terms_avx2<L>(const Series&, u64, std::int64_t, u64, u64, u64(&)[L], u64(&)[L],             \
                                    KernelChecker&);
HEXLET_FOR_EACH_WORD_COUNT(HEXLET_HIGH_TERMS)
#undef HEXLET_HIGH_TERMS

}  // namespace hexlet::exact::lanes
