// The modular power kernels behind fast_fraction.
//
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
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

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
constexpr int avx2_vectors = 8;

__attribute__((target("avx2,fma"))) void powmod16_avx2(const std::uint32_t* p,
                                                       const std::uint32_t* ak, double* t,
                                                       std::size_t n)
{
    constexpr int nv = avx2_vectors;
    constexpr std::size_t w = 4 * nv;
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sixteen = _mm256_set1_pd(16.0);
    for (std::size_t g = 0; g < n; g += w) {
        alignas(32) std::uint32_t pp[w];
        alignas(32) std::uint32_t aa[w];
        std::uint32_t pmax = 0;
        for (std::size_t v = 0; v < w; ++v) {
            bool in = g + v < n;
            pp[v] = in ? p[g + v] : 1;
            aa[v] = in ? ak[g + v] : 1;
            pmax = std::max(pmax, pp[v]);
        }
        const int nbits = std::bit_width(pmax);
        __m256d r[nv], a[nv], inv[nv];
        __m256i bits[nv];
        for (int v = 0; v < nv; ++v) {
            __m128i a32 = _mm_load_si128(reinterpret_cast<const __m128i*>(aa + 4 * v));
            __m128i p32 = _mm_load_si128(reinterpret_cast<const __m128i*>(pp + 4 * v));
            a[v] = _mm256_cvtepi32_pd(a32);
            inv[v] = _mm256_div_pd(one, a[v]);
            r[v] = one;
            // The exponent's leading bit moved to the sign bit, which blendv reads.
            bits[v] = _mm256_sll_epi64(_mm256_cvtepu32_epi64(p32), _mm_cvtsi32_si128(64 - nbits));
        }
        for (int j = 0; j < nbits; ++j) {
            for (int v = 0; v < nv; ++v) {
                __m256d f = _mm256_blendv_pd(one, sixteen, _mm256_castsi256_pd(bits[v]));
                bits[v] = _mm256_slli_epi64(bits[v], 1);
                __m256d x = _mm256_mul_pd(_mm256_mul_pd(r[v], r[v]), f);  // exact: below 2^58
                // q is floor(x / ak) or one more: x / ak < 2^31 is off by far less than 1/2.
                __m256d q = _mm256_round_pd(_mm256_mul_pd(x, inv[v]),
                                            _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
                // x - q*ak is an integer in (-ak, ak), so the fused result is exact.
                __m256d rem = _mm256_fnmadd_pd(q, a[v], x);
                r[v] = _mm256_blendv_pd(rem, _mm256_add_pd(rem, a[v]), rem);
            }
        }
        alignas(32) double out[w];
        for (int v = 0; v < nv; ++v) _mm256_store_pd(out + 4 * v, r[v]);
        std::copy(out, out + std::min(w, n - g), t + g);
    }
}

}  // namespace

bool has_avx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

Kernel best_kernel()
{
    static const Kernel k = has_avx2() ? Kernel::avx2 : Kernel::scalar;
    return k;
}

void powmod16(Kernel kernel, const std::uint32_t* p, const std::uint32_t* ak, double* t,
              std::size_t n)
{
    if (kernel == Kernel::avx2)
        powmod16_avx2(p, ak, t, n);
    else
        powmod16_scalar(p, ak, t, n);
}

}  // namespace hexlet
