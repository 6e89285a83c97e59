// The kernels behind fast_fraction: modular powers and head quotients.
//
// Modular powers.
// Both follow expm's left-to-right binary exponentiation with the multiply
// by 16 folded into the following square: after the leading bit,
//   r = (rounded(r*r) * (bit ? 16 : 1)) mod ak
// which equals expm's two fmod steps, since the remainder is exact and the
// product by 16 of an integer below 2^54 is exact too. The rounded square
// is r*r itself up to 2^53; above, the square of an odd r is a tie between
// two doubles and goes to the even one, r*r - 1 (an odd square is 1 mod 8).
//
// Several exponentiations run side by side. Within a group every lane takes
// as many steps as the group's largest exponent has bits: a lane with a
// shorter exponent starts with leading zero bits, which square r = 1 into
// r = 1 (or 0 for ak = 1, expm's result there).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <type_traits>

#include "common/cpu.hpp"
#include "common/intrinsics.hpp"
#include "engine/fast.hpp"

namespace hexlet {

namespace {

// Lanes of a scalar group: independent chains that hide the multiply latency.
constexpr std::size_t scalar_lanes = 4;

void powmod16_scalar(const std::uint32_t* p, const std::uint32_t* ak, double* t, std::size_t n)
{
    constexpr std::size_t w = scalar_lanes;
    for (std::size_t g = 0; g < n; g += w) {
        std::uint32_t pp[w];
        std::uint64_t a[w], inv[w], r[w];
        std::uint32_t pmax = 0;
        for (std::size_t v = 0; v < w; ++v) {
            bool in = g + v < n;
            pp[v] = in ? p[g + v] : 1;
            a[v] = in ? ak[g + v] : 1;
            // floor((2^64 - 1) / a): the quotient estimate below is low by at most one.
            inv[v] = ~std::uint64_t{0} / a[v];
            r[v] = 1;
            pmax = std::max(pmax, pp[v]);
        }
        for (int j = std::bit_width(pmax) - 1; j >= 0; --j) {
            for (std::size_t v = 0; v < w; ++v) {
                std::uint64_t x = r[v] * r[v];
                x -= (x >> 53) & x & 1;            // odd above 2^53: the even neighbour below
                x <<= 4 * ((pp[v] >> j) & 1);      // below 2^58
                auto q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(x) * inv[v]) >> 64);
                std::uint64_t rem = x - q * a[v];  // in [0, 2a)
                r[v] = rem >= a[v] ? rem - a[v] : rem;
            }
        }
        for (std::size_t v = 0; v < w && g + v < n; ++v) t[g + v] = static_cast<double>(r[v]);
    }
}

// Registers per AVX2 group (four lanes each): enough independent chains to
// cover the latency of one step.
constexpr int avx2_vectors = 12;

// The end of one step of four exponentiations: r = x mod ak, where x is the
// rounded square r*r times f = 1 or 16 (exact: below 2^58).
__attribute__((target("avx2,fma"), always_inline)) inline void avx2_reduce(__m256d& r, __m256d a, __m256d inv,
                                                                           __m256d x)
{
    // q is floor(x / ak) or one more: x / ak < 2^31 is off by far less than 1/2.
    __m256d q = _mm256_round_pd(_mm256_mul_pd(x, inv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // x - q*ak is an integer in (-ak, ak), so the fused result is exact.
    __m256d rem = _mm256_fnmadd_pd(q, a, x);
    r = _mm256_blendv_pd(rem, _mm256_add_pd(rem, a), rem);
}

// avx2_reduce without the correction: the balanced residue x - q*ak, for
// moduli below exact_squares_below alone.
__attribute__((target("avx2,fma"), always_inline)) inline void avx2_reduce_balanced(__m256d& r, __m256d a,
                                                                                    __m256d inv, __m256d x)
{
    __m256d q = _mm256_round_pd(_mm256_mul_pd(x, inv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    r = _mm256_fnmadd_pd(q, a, x);
}

// The head quotients q = t/ak, rounded to 64 bits, as q * 2^127.
//
// With FMA: q0 = t * (1/ak) is within 2^-52 of v = t/ak, so r0 = t - q0*ak
// is exact, and v = q0 + r0/ak. v is either a power of two (then q0 = v) or
// at least a factor 2^-27 away from one, so q0 and v share the exponent e.
// The 64-bit significand of v is then A + B rounded, with A = q0 * 2^(63-e),
// an integer, and B = (r0/ak) * 2^(63-e), |B| < 2^12. B comes out within
// 2^-38 of its value, while v * 2^(63-e) is never a half-integer (t/ak with
// an odd part of ak dividing t has at most 27 bits) and so lies at least
// 1/(2ak) > 2^-28 from one: rounding the computed B is rounding the true one.
// hi and lo: the two words of to_quotient(t/ak) in the four lanes of t, ak
// and inv = 1/ak.
__attribute__((target("avx2,fma"), always_inline)) inline void avx2_split(__m256d t, __m256d a, __m256d inv,
                                                                          __m256i& hi, __m256i& lo)
{
    const __m256d magic = _mm256_set1_pd(0x1.8p52);  // adding it rounds |B| < 2^51 to an integer
    const __m256i mantissa = _mm256_set1_epi64x((std::int64_t{1} << 52) - 1);
    const __m256i lead = _mm256_set1_epi64x(std::int64_t{1} << 52);
    __m256d q0 = _mm256_mul_pd(t, inv);
    __m256d r0 = _mm256_fnmadd_pd(q0, a, t);
    __m256d q1 = _mm256_mul_pd(r0, inv);
    __m256i bits = _mm256_castpd_si256(q0);
    __m256i be = _mm256_srli_epi64(bits, 52);  // e + 1023
    __m256i A = _mm256_slli_epi64(_mm256_or_si256(_mm256_and_si256(bits, mantissa), lead), 11);
    // 2^(63-e) built from its exponent field, 63 - e + 1023.
    __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_sub_epi64(_mm256_set1_epi64x(2109), be), 52));
    __m256d B = _mm256_add_pd(_mm256_mul_pd(q1, scale), magic);
    __m256i N = _mm256_add_epi64(A, _mm256_sub_epi64(_mm256_castpd_si256(B), _mm256_castpd_si256(magic)));
    // q * 2^127 = N * 2^(e+64): hi = N >> -e, lo = N << (64 + e).
    hi = _mm256_srlv_epi64(N, _mm256_sub_epi64(_mm256_set1_epi64x(1023), be));
    lo = _mm256_sllv_epi64(N, _mm256_sub_epi64(be, _mm256_set1_epi64x(959)));
    __m256i nonzero = _mm256_castpd_si256(_mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_NEQ_OQ));
    hi = _mm256_and_si256(hi, nonzero);
    lo = _mm256_and_si256(lo, nonzero);
}

// Writes q[0..3] for the four lanes of t, ak and inv = 1/ak.
__attribute__((target("avx2,fma"), always_inline)) inline void avx2_quotients(Quotient* q, __m256d t, __m256d a,
                                                                              __m256d inv)
{
    __m256i hi, lo;
    avx2_split(t, a, inv, hi, lo);
    // Interleaved as {hi, lo} pairs.
    __m256i p02 = _mm256_unpacklo_epi64(hi, lo), p13 = _mm256_unpackhi_epi64(hi, lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q), _mm256_permute2x128_si256(p02, p13, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 2), _mm256_permute2x128_si256(p02, p13, 0x31));
}

// Their head words alone: h[0..3].
__attribute__((target("avx2,fma"), always_inline)) inline void avx2_heads(std::uint64_t* h, __m256d t, __m256d a,
                                                                          __m256d inv)
{
    __m256i hi, lo;
    avx2_split(t, a, inv, hi, lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(h), hi);
}

__attribute__((target("avx2,fma"))) void quotients_avx2(const double* t, const std::uint32_t* ak,
                                                        Quotient* q, std::size_t n)
{
    const __m256d one = _mm256_set1_pd(1.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d a = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ak + i)));
        avx2_quotients(q + i, _mm256_loadu_pd(t + i), a, _mm256_div_pd(one, a));
    }
    for (; i < n; ++i) q[i] = to_quotient(static_cast<long double>(t[i]) / static_cast<double>(ak[i]));
}

// Up to this modulus every square of a residue is exact (94906265^2 <
// 2^53), so that expm is the exact modular power there and any residue
// congruent to r squares to the same class: the steps may keep balanced
// residues, |r| <= ak/2 + 1, whose squares are exact too, and leave out
// the correction, two of the step's seven operations in the vector kernels. One correction at
// the end brings r into [0, ak). Above it, r must be the residue in
// [0, ak) itself before every square, since the square's rounding depends
// on it.
constexpr std::uint32_t exact_squares_below = 94906266;

// What the steps of a group of exponentiations need to know of its
// exponents and moduli: the leading bits that every exponent shares, and
// whether every modulus squares exactly.
struct GroupBits {
    std::uint32_t pand = ~0u;  // bits that every exponent has set
    std::uint32_t por = 0;     // bits that any exponent has set
    std::uint32_t amax = 0;    // the largest modulus
    // The leading bits common to the group, worth e, take r to 16^e mod ak
    // in every lane. While 16^e <= 2^52, every square on the way is of a
    // number below 2^26 (a power of 16 or a residue below it) and exact, so
    // one reduction of 16^e stands for those steps. Bits j and below remain.
    std::uint32_t e = 0;
    int j = 0;

    GroupBits() = default;
    GroupBits(std::uint32_t pmax, std::uint32_t amax_, std::uint32_t pand_, std::uint32_t por_)
        : pand(pand_), por(por_), amax(amax_)
    {
        lead(pmax);
    }

    // The exponents p0 - i and moduli ak0 + 8i for i < count, as the terms
    // of one series lie: between the smallest and the largest exponent, the
    // bits above their highest differing one are shared, and at and below
    // it both values occur in some exponent of the range.
    static GroupBits progression(std::uint32_t p0, std::uint32_t ak0, std::uint32_t count)
    {
        const std::uint32_t pmin = p0 - (count - 1);
        const std::uint32_t differ = pmin ^ p0;
        const std::uint32_t mask = differ == 0 ? 0 : 2 * std::bit_floor(differ) - 1;
        return GroupBits(p0, ak0 + 8 * (count - 1), p0 & ~mask, p0 | mask);
    }

    void lead(std::uint32_t pmax)
    {
        // For neighbouring k all but the lowest few bits are shared.
        j = std::bit_width(pmax) - 1;
        for (; j >= 0 && (((pand >> j) & 1) || !((por >> j) & 1)); --j) {
            std::uint32_t next = 2 * e + ((pand >> j) & 1);
            if (next > 13) break;
            e = next;
        }
    }

    double start() const { return static_cast<double>(std::uint64_t{1} << (4 * e)); }
};

// A group as the vector kernels take it from arrays: the arguments of w
// lanes (those past n padded with p = ak = 1), and what GroupBits says of them.
template <std::size_t w>
struct Group : GroupBits {
    alignas(64) std::uint32_t pp[w];
    alignas(64) std::uint32_t aa[w];

    Group(const std::uint32_t* p, const std::uint32_t* ak, std::size_t n)
    {
        std::uint32_t pmax = 0;
        for (std::size_t v = 0; v < w; ++v) {
            bool in = v < n;
            pp[v] = in ? p[v] : 1;
            aa[v] = in ? ak[v] : 1;
            pmax = std::max(pmax, pp[v]);
            amax = std::max(amax, aa[v]);
            pand &= pp[v];
            por |= pp[v];
        }
        lead(pmax);
    }
};

// The steps of a group of exponentiations in AVX2 lanes, r[v] from 16^e to
// 16^p mod ak, with balanced residues or with those in [0, ak). Its loops
// over v are unrolled at every optimisation level, so that r, a and inv
// stay in registers (at -O2 they stayed in memory, four times slower).
template <bool balanced, int nv>
__attribute__((target("avx2,fma"), always_inline)) inline void avx2_steps(__m256d* r, const __m256d* a,
                                                                          const __m256d* inv, const __m256i* pv,
                                                                          std::uint32_t pand, std::uint32_t por,
                                                                          int j0)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sixteen = _mm256_set1_pd(16.0);
    const auto reduce = [](__m256d& rv, __m256d av, __m256d iv, __m256d x) __attribute__((target("avx2,fma"), always_inline)) {
        if constexpr (balanced)
            avx2_reduce_balanced(rv, av, iv, x);
        else
            avx2_reduce(rv, av, iv, x);
    };
    for (int j = j0; j >= 0; --j) {
        if ((pand >> j) & 1) {
            #pragma GCC unroll 16
            for (int v = 0; v < nv; ++v) reduce(r[v], a[v], inv[v], _mm256_mul_pd(_mm256_mul_pd(r[v], r[v]), sixteen));
        } else if (!((por >> j) & 1)) {
            #pragma GCC unroll 16
            for (int v = 0; v < nv; ++v) reduce(r[v], a[v], inv[v], _mm256_mul_pd(r[v], r[v]));
        } else {
            // Bit j moved to the sign bit, which blendv reads.
            const __m128i to_sign = _mm_cvtsi32_si128(63 - j);
            #pragma GCC unroll 16
            for (int v = 0; v < nv; ++v) {
                __m256d f = _mm256_blendv_pd(one, sixteen, _mm256_castsi256_pd(_mm256_sll_epi64(pv[v], to_sign)));
                reduce(r[v], a[v], inv[v], _mm256_mul_pd(_mm256_mul_pd(r[v], r[v]), f));
            }
        }
    }
}

// The modular powers in AVX2 lanes; for Out = Quotient, their quotients by ak
// straight from the registers, for Out = std::uint64_t their head words.
template <class Out>
__attribute__((target("avx2,fma"))) void powmod16_avx2(const std::uint32_t* p,
                                                       const std::uint32_t* ak, Out* out,
                                                       std::size_t n)
{
    constexpr int nv = avx2_vectors;
    constexpr std::size_t w = 4 * nv;
    const __m256d one = _mm256_set1_pd(1.0);
    for (std::size_t g = 0; g < n; g += w) {
        const Group<w> gr(p + g, ak + g, n - g);
        const __m256d start = _mm256_set1_pd(gr.start());
        __m256d r[nv], a[nv], inv[nv];
        __m256i pv[nv];
        for (int v = 0; v < nv; ++v) {
            __m128i a32 = _mm_load_si128(reinterpret_cast<const __m128i*>(gr.aa + 4 * v));
            a[v] = _mm256_cvtepi32_pd(a32);
            inv[v] = _mm256_div_pd(one, a[v]);
            r[v] = start;
            avx2_reduce(r[v], a[v], inv[v], start);
            pv[v] = _mm256_cvtepu32_epi64(_mm_load_si128(reinterpret_cast<const __m128i*>(gr.pp + 4 * v)));
        }
        if (gr.amax < exact_squares_below) {
            avx2_steps<true, nv>(r, a, inv, pv, gr.pand, gr.por, gr.j);
            // The residue in [0, ak).
            for (int v = 0; v < nv; ++v) r[v] = _mm256_blendv_pd(r[v], _mm256_add_pd(r[v], a[v]), r[v]);
        } else {
            avx2_steps<false, nv>(r, a, inv, pv, gr.pand, gr.por, gr.j);
        }
        alignas(32) Out res[w];
        for (int v = 0; v < nv; ++v) {
            if constexpr (std::is_same_v<Out, Quotient>)
                avx2_quotients(res + 4 * v, r[v], a[v], inv[v]);
            else if constexpr (std::is_same_v<Out, std::uint64_t>)
                avx2_heads(res + 4 * v, r[v], a[v], inv[v]);
            else
                _mm256_store_pd(res + 4 * v, r[v]);
        }
        std::copy(res, res + std::min(w, n - g), out + g);
    }
}

// The AVX-512 kernel: the AVX2 kernel's arithmetic, operation for operation,
// in eight lanes, with masks in place of the blends. Every lane sees the
// same products, roundings and reductions as in the AVX2 kernel, so the
// results are the same bits.
#define HEXLET_AVX512_TARGET target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw")

// Registers per AVX-512 group (eight lanes each); r stays in registers,
// ak, 1/ak and the exponents are read from memory operands.
constexpr int avx512_vectors = 16;

// avx2_reduce in eight lanes: the correction where the sign bit of the
// remainder is set, as blendv reads it.
__attribute__((HEXLET_AVX512_TARGET, always_inline)) inline void avx512_reduce(__m512d& r, __m512d a, __m512d inv,
                                                                               __m512d x)
{
    __m512d q = _mm512_roundscale_pd(_mm512_mul_pd(x, inv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512d rem = _mm512_fnmadd_pd(q, a, x);
    r = _mm512_mask_add_pd(rem, _mm512_movepi64_mask(_mm512_castpd_si512(rem)), rem, a);
}

// avx2_split in eight lanes.
__attribute__((HEXLET_AVX512_TARGET, always_inline)) inline void avx512_split(__m512d t, __m512d a, __m512d inv,
                                                                              __m512i& hi, __m512i& lo)
{
    const __m512d magic = _mm512_set1_pd(0x1.8p52);
    const __m512i mantissa = _mm512_set1_epi64((std::int64_t{1} << 52) - 1);
    const __m512i lead = _mm512_set1_epi64(std::int64_t{1} << 52);
    __m512d q0 = _mm512_mul_pd(t, inv);
    __m512d r0 = _mm512_fnmadd_pd(q0, a, t);
    __m512d q1 = _mm512_mul_pd(r0, inv);
    __m512i bits = _mm512_castpd_si512(q0);
    __m512i be = _mm512_srli_epi64(bits, 52);  // e + 1023
    __m512i A = _mm512_slli_epi64(_mm512_or_si512(_mm512_and_si512(bits, mantissa), lead), 11);
    __m512d scale = _mm512_castsi512_pd(_mm512_slli_epi64(_mm512_sub_epi64(_mm512_set1_epi64(2109), be), 52));
    __m512d B = _mm512_add_pd(_mm512_mul_pd(q1, scale), magic);
    __m512i N = _mm512_add_epi64(A, _mm512_sub_epi64(_mm512_castpd_si512(B), _mm512_castpd_si512(magic)));
    hi = _mm512_srlv_epi64(N, _mm512_sub_epi64(_mm512_set1_epi64(1023), be));
    lo = _mm512_sllv_epi64(N, _mm512_sub_epi64(be, _mm512_set1_epi64(959)));
    const __mmask8 nonzero = _mm512_cmp_pd_mask(t, _mm512_setzero_pd(), _CMP_NEQ_OQ);
    hi = _mm512_maskz_mov_epi64(nonzero, hi);
    lo = _mm512_maskz_mov_epi64(nonzero, lo);
}

// avx2_quotients in eight lanes: q[0..7].
__attribute__((HEXLET_AVX512_TARGET, always_inline)) inline void avx512_quotients(Quotient* q, __m512d t, __m512d a,
                                                                                  __m512d inv)
{
    __m512i hi, lo;
    avx512_split(t, a, inv, hi, lo);
    // Interleaved as {hi, lo} pairs.
    const __m512i first = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i second = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    _mm512_storeu_si512(q, _mm512_permutex2var_epi64(hi, first, lo));
    _mm512_storeu_si512(q + 4, _mm512_permutex2var_epi64(hi, second, lo));
}

// avx2_heads in eight lanes: h[0..7].
__attribute__((HEXLET_AVX512_TARGET, always_inline)) inline void avx512_heads(std::uint64_t* h, __m512d t, __m512d a,
                                                                              __m512d inv)
{
    __m512i hi, lo;
    avx512_split(t, a, inv, hi, lo);
    _mm512_storeu_si512(h, hi);
}

// avx512_reduce without the correction: r = x - q*ak with q the nearest
// integer to x/ak, a balanced residue in about (-ak/2, ak/2], congruent to
// x. Only for moduli whose every square is exact (see exact_squares_below).
__attribute__((HEXLET_AVX512_TARGET, always_inline)) inline void avx512_reduce_balanced(__m512d& r, __m512d a,
                                                                                        __m512d inv, __m512d x)
{
    __m512d q = _mm512_roundscale_pd(_mm512_mul_pd(x, inv), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    r = _mm512_fnmadd_pd(q, a, x);
}

// The steps of a group of exponentiations, r[v] from 16^e to 16^p mod ak,
// with balanced residues or with those in [0, ak); unrolled as avx2_steps.
template <bool balanced>
__attribute__((HEXLET_AVX512_TARGET, always_inline)) inline void avx512_steps(__m512d* r, const __m512d* a,
                                                                              const __m512d* inv, const __m256i* pv,
                                                                              std::uint32_t pand, std::uint32_t por,
                                                                              int j0)
{
    constexpr int nv = avx512_vectors;
    const __m512d sixteen = _mm512_set1_pd(16.0);
    const auto reduce = [](__m512d& rv, __m512d av, __m512d iv, __m512d x) __attribute__((HEXLET_AVX512_TARGET, always_inline)) {
        if constexpr (balanced)
            avx512_reduce_balanced(rv, av, iv, x);
        else
            avx512_reduce(rv, av, iv, x);
    };
    for (int j = j0; j >= 0; --j) {
        if ((pand >> j) & 1) {
            #pragma GCC unroll 16
            for (int v = 0; v < nv; ++v) reduce(r[v], a[v], inv[v], _mm512_mul_pd(_mm512_mul_pd(r[v], r[v]), sixteen));
        } else if (!((por >> j) & 1)) {
            #pragma GCC unroll 16
            for (int v = 0; v < nv; ++v) reduce(r[v], a[v], inv[v], _mm512_mul_pd(r[v], r[v]));
        } else {
            const __m256i bit = _mm256_set1_epi32(static_cast<int>(1u << j));
            #pragma GCC unroll 16
            for (int v = 0; v < nv; ++v) {
                __m512d x = _mm512_mul_pd(r[v], r[v]);
                // Times 16 where bit j is set; elsewhere x stays, as x * 1 does.
                x = _mm512_mask_mul_pd(x, _mm256_test_epi32_mask(pv[v], bit), x, sixteen);
                reduce(r[v], a[v], inv[v], x);
            }
        }
    }
}

// The powers of one group: r[v] = 16^pv[v] mod a[v] in [0, ak), inv[v] =
// 1/a[v] on the way, for the exponents and moduli of which gb tells.
__attribute__((HEXLET_AVX512_TARGET, always_inline)) inline void avx512_group(const GroupBits& gb, __m512d* r,
                                                                              const __m512d* a, __m512d* inv,
                                                                              const __m256i* pv)
{
    constexpr int nv = avx512_vectors;
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d start = _mm512_set1_pd(gb.start());
    for (int v = 0; v < nv; ++v) {
        inv[v] = _mm512_div_pd(one, a[v]);
        r[v] = start;
        avx512_reduce(r[v], a[v], inv[v], start);
    }
    if (gb.amax < exact_squares_below) {
        avx512_steps<true>(r, a, inv, pv, gb.pand, gb.por, gb.j);
        // The residue in [0, ak).
        for (int v = 0; v < nv; ++v)
            r[v] = _mm512_mask_add_pd(r[v], _mm512_movepi64_mask(_mm512_castpd_si512(r[v])), r[v], a[v]);
    } else {
        avx512_steps<false>(r, a, inv, pv, gb.pand, gb.por, gb.j);
    }
}

template <class Out>
__attribute__((HEXLET_AVX512_TARGET)) void powmod16_avx512(const std::uint32_t* p, const std::uint32_t* ak, Out* out,
                                                          std::size_t n)
{
    constexpr int nv = avx512_vectors;
    constexpr std::size_t w = 8 * nv;
    for (std::size_t g = 0; g < n; g += w) {
        const Group<w> gr(p + g, ak + g, n - g);
        __m512d r[nv], a[nv], inv[nv];
        __m256i pv[nv];
        for (int v = 0; v < nv; ++v) {
            a[v] = _mm512_cvtepi32_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(gr.aa + 8 * v)));
            pv[v] = _mm256_load_si256(reinterpret_cast<const __m256i*>(gr.pp + 8 * v));
        }
        avx512_group(gr, r, a, inv, pv);
        // A whole group goes straight to out, the last one through res.
        alignas(64) Out res[w];
        Out* dst = n - g >= w ? out + g : res;
        for (int v = 0; v < nv; ++v) {
            if constexpr (std::is_same_v<Out, Quotient>)
                avx512_quotients(dst + 8 * v, r[v], a[v], inv[v]);
            else if constexpr (std::is_same_v<Out, std::uint64_t>)
                avx512_heads(dst + 8 * v, r[v], a[v], inv[v]);
            else
                _mm512_storeu_pd(dst + 8 * v, r[v]);
        }
        if (dst == res) std::copy(res, res + (n - g), out + g);
    }
}

// The head words of the whole groups of one series' terms, k = k0 + i with
// exponent ic - k and modulus 8k + m, the arguments made in the registers
// from k: h[i] for i below count rounded down to a group; returns how many.
__attribute__((HEXLET_AVX512_TARGET)) std::size_t series_heads_avx512(std::int32_t ic, std::int32_t k0,
                                                                     std::uint32_t m, std::uint64_t* h,
                                                                     std::size_t count)
{
    constexpr int nv = avx512_vectors;
    constexpr std::size_t w = 8 * nv;
    const __m512d lane8 = _mm512_set_pd(56, 48, 40, 32, 24, 16, 8, 0);
    const __m256i lane = _mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    std::size_t g = 0;
    for (; g + w <= count; g += w) {
        const std::int32_t k = k0 + static_cast<std::int32_t>(g);
        const auto p0 = static_cast<std::uint32_t>(ic - k), ak0 = 8 * static_cast<std::uint32_t>(k) + m;
        const GroupBits gb = GroupBits::progression(p0, ak0, w);
        // Lane l of vector v holds term k + 8v + l: the moduli as doubles
        // are exact (below 2^27), the exponents 32-bit integers.
        const __m512d a0 = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(ak0)), lane8);
        const __m256i p00 = _mm256_sub_epi32(_mm256_set1_epi32(static_cast<int>(p0)), lane);
        __m512d r[nv], a[nv], inv[nv];
        __m256i pv[nv];
        for (int v = 0; v < nv; ++v) {
            a[v] = _mm512_add_pd(a0, _mm512_set1_pd(64.0 * v));
            pv[v] = _mm256_sub_epi32(p00, _mm256_set1_epi32(8 * v));
        }
        avx512_group(gb, r, a, inv, pv);
        for (int v = 0; v < nv; ++v) {
            __m512i hi, lo;
            avx512_split(r[v], a[v], inv[v], hi, lo);
            _mm512_storeu_si512(h + g + 8 * v, hi);
        }
    }
    return g;
}

}  // namespace

void quotients(Kernel kernel, const double* t, const std::uint32_t* ak, Quotient* q, std::size_t n)
{
    static_assert(sizeof(Quotient) == 16);
    // The AVX-512 kernel's processor has AVX2 and FMA: the same quotients.
    if (kernel == Kernel::avx2 || kernel == Kernel::avx512) {
        quotients_avx2(t, ak, q, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) q[i] = to_quotient(static_cast<long double>(t[i]) / static_cast<double>(ak[i]));
}

Kernel best_kernel()
{
    static const Kernel k = [] {
        const Kernel level = cpu::allowed_level();
        return level >= Kernel::avx512 ? Kernel::avx512 : level >= Kernel::avx2 ? Kernel::avx2 : Kernel::scalar;
    }();
    return k;
}

namespace {

// The vector kernels write any of their outputs (the remainders, whole
// quotients or head words) themselves; false for the scalar kernel.
template <class Out>
bool vector_powmod16(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, Out* out, std::size_t n)
{
    switch (kernel) {
    case Kernel::avx512: powmod16_avx512(p, ak, out, n); return true;
    case Kernel::avx2: powmod16_avx2(p, ak, out, n); return true;
    case Kernel::scalar:
    case Kernel::ifma:  // not this engine's (see Kernel): never asked for
    case Kernel::automatic: break;
    }
    return false;
}

}  // namespace

void powmod16(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, double* t,
              std::size_t n)
{
    if (!vector_powmod16(kernel, p, ak, t, n)) powmod16_scalar(p, ak, t, n);
}

void head_quotients(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, Quotient* q,
                    std::size_t n)
{
    if (vector_powmod16(kernel, p, ak, q, n)) return;
    constexpr std::size_t chunk = 256;
    double t[chunk];
    for (std::size_t i = 0; i < n; i += chunk) {
        std::size_t m = std::min(chunk, n - i);
        powmod16_scalar(p + i, ak + i, t, m);
        quotients(kernel, t, ak + i, q + i, m);
    }
}

void head_words(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, std::uint64_t* h,
                std::size_t n)
{
    if (vector_powmod16(kernel, p, ak, h, n)) return;
    constexpr std::size_t chunk = 256;
    Quotient q[chunk];
    for (std::size_t i = 0; i < n; i += chunk) {
        std::size_t m = std::min(chunk, n - i);
        head_quotients(kernel, p + i, ak + i, q, m);
        for (std::size_t j = 0; j < m; ++j) h[i + j] = q[j].hi;
    }
}

void series_head_words(Kernel kernel, std::int32_t ic, std::int32_t k0, std::uint32_t m, std::uint64_t* h,
                       std::size_t n)
{
    std::size_t i = 0;
    if (kernel == Kernel::avx512) i = series_heads_avx512(ic, k0, m, h, n);
    // The rest (every term for the other kernels) from arrays of arguments,
    // a chunk at a time: they stay small (4 KB), in the first level cache.
    constexpr std::size_t chunk = 512;
    alignas(64) std::uint32_t p[chunk], ak[chunk];
    for (; i < n; i += chunk) {
        const std::size_t c = std::min(chunk, n - i);
        for (std::size_t j = 0; j < c; ++j) {
            const auto k = static_cast<std::uint32_t>(k0) + static_cast<std::uint32_t>(i + j);
            p[j] = static_cast<std::uint32_t>(ic) - k;
            ak[j] = 8 * k + m;
        }
        head_words(kernel, p, ak, h + i, c);
    }
}

}  // namespace hexlet
