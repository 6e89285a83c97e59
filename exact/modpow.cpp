#include "exact/modpow.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

int floor_log2(u64 x) { return 63 - std::countl_zero(x); }

// Smallest shift s with 2^(e >> s) < n, so that the exponentiation can start
// from 2^(e >> s) without a reduction and run the last s bits of e.
int start_shift(u64 e, u64 n)
{
    const u64 top = static_cast<u64>(floor_log2(n));  // 2^top < n for odd n >= 3
    if (e <= top) return 0;
    int s = std::bit_width(e) - std::bit_width(top);
    if ((e >> s) > top) ++s;
    return s;
}

// ---- scalar kernel: Montgomery with R = 2^64, residues kept in [0, 2n) ----
//
// A step multiplies x by x, or by 2x when the exponent bit is set, which
// folds the doubling into the product: a*x < 4n * 2n, and for n < 2^61 the
// Montgomery reduction of that is below 2n again, so no step needs a
// conditional subtraction.

// (t + m*n) / 2^64 with m chosen so that the division is exact. For
// t < 8n^2 and n < 2^61 the result is below 2n.
inline u64 redc(u128 t, u64 n, u64 nneg_inv)
{
    const u64 m = static_cast<u64>(t) * nneg_inv;
    return static_cast<u64>((t + static_cast<u128>(m) * n) >> 64);
}

// 2^64 * 2^t mod n for 2^t < n: one hardware division.
inline u64 montgomery_power(int t, u64 n)
{
    const u64 hi = u64(1) << t;
    u64 q, r;
    asm("divq %4" : "=a"(q), "=d"(r) : "a"(u64(0)), "d"(hi), "r"(n) : "cc");
    (void)q;
    return r;
}

constexpr int scalar_width = 8;

template <int W>
inline u64 scalar_group_body(const u64* e, const u64* n, const u64* inv, u64* r, int count)
{
    u64 bits[W], nn[W], ni[W], x[W];
    u64 emax = 0, nmin = ~u64(0);
    for (int i = 0; i < W; ++i) {
        const int j = i < count ? i : 0;  // pad with copies of the first input
        nn[i] = n[j];
        ni[i] = 0 - inv[j];
        emax = std::max(emax, e[j]);
        nmin = std::min(nmin, n[j]);
    }
    // One shift for the group: (e >> s) <= floor_log2(n) for every lane.
    const int s = start_shift(emax, nmin);
    for (int i = 0; i < W; ++i) {
        const u64 ei = e[i < count ? i : 0];
        x[i] = montgomery_power(static_cast<int>(ei >> s), nn[i]);
        bits[i] = s > 0 ? ei << (64 - s) : 0;  // the last s bits, leading
    }
    for (int b = s; b > 0; --b) {
        for (int i = 0; i < W; ++i) {
            const u64 twice = static_cast<u64>(static_cast<std::int64_t>(bits[i]) >> 63);
            bits[i] <<= 1;
            x[i] = redc(static_cast<u128>(x[i] + (x[i] & twice)) * x[i], nn[i], ni[i]);
        }
    }
    for (int i = 0; i < count; ++i) {
        const u64 y = redc(x[i], nn[i], ni[i]);
        r[i] = y >= nn[i] ? y - nn[i] : y;
    }
    return static_cast<u64>(s) * count;
}

u64 scalar_group(const u64* e, const u64* n, const u64* inv, u64* r, int count)
{
    return scalar_group_body<scalar_width>(e, n, inv, r, count);
}

// The same with BMI2's mulx, which leaves the flags and any register free.
__attribute__((target("bmi2"))) u64 scalar_group_bmi2(const u64* e, const u64* n, const u64* inv, u64* r,
                                                      int count)
{
    return scalar_group_body<scalar_width>(e, n, inv, r, count);
}

// ---- avx2 kernel: residues in doubles, exact products by FMA ----
//
// Residues are kept signed, |x| < n, with n < 2^49. A step squares x, or
// multiplies x by 2x when the exponent bit is set, which folds the doubling
// into the product: |a*x| < 2n^2 < 2^99. h = fl(a*x) and l = a*x - h (exact
// by FMA). The quotient q = round(h * fl(1/n)) is within 0.875 of a*x/n
// (three roundings of relative error 2^-53 on a value below 2^50, plus 1/2),
// so a*x - q*n lies in (-n, n): no correction is ever needed. h - q*n is an
// integer below 2^50 and so is computed exactly by one FMA, and adding l is
// exact too. One conditional addition at the end moves x into [0, n).

constexpr int avx2_vectors = 8;
constexpr int avx2_width = 4 * avx2_vectors;

__attribute__((target("avx2,fma"))) u64 avx2_group(const u64* e, const u64* n, u64* r, int count)
{
    alignas(32) double nd[avx2_width], inv[avx2_width], x0[avx2_width];
    alignas(32) u64 ee[avx2_width];
    u64 emax = 0, nmin = ~u64(0);
    for (int i = 0; i < avx2_width; ++i) {
        const int j = i < count ? i : 0;  // pad with copies of the first input
        ee[i] = e[j];
        nd[i] = static_cast<double>(n[j]);
        emax = std::max(emax, e[j]);
        nmin = std::min(nmin, n[j]);
    }
    // One shift for the group: (e >> s) <= floor_log2(n) for every lane.
    const int s = start_shift(emax, nmin);
    for (int i = 0; i < avx2_width; ++i) x0[i] = static_cast<double>(u64(1) << (ee[i] >> s));
    for (int v = 0; v < avx2_vectors; ++v)
        _mm256_store_pd(inv + 4 * v, _mm256_div_pd(_mm256_set1_pd(1.0), _mm256_load_pd(nd + 4 * v)));

    __m256d x[avx2_vectors];
    for (int v = 0; v < avx2_vectors; ++v) x[v] = _mm256_load_pd(x0 + 4 * v);
    for (int b = s - 1; b >= 0; --b) {
        const __m128i up = _mm_cvtsi32_si128(63 - b);
        for (int v = 0; v < avx2_vectors; ++v) {
            const __m256d m = _mm256_load_pd(nd + 4 * v);
            const __m256d mi = _mm256_load_pd(inv + 4 * v);
            const __m256i ev = _mm256_load_si256(reinterpret_cast<const __m256i*>(ee + 4 * v));
            // Bit b of the exponent moved to the sign position selects 2x.
            const __m256d sel = _mm256_castsi256_pd(_mm256_sll_epi64(ev, up));
            const __m256d a = _mm256_blendv_pd(x[v], _mm256_add_pd(x[v], x[v]), sel);
            const __m256d h = _mm256_mul_pd(a, x[v]);
            const __m256d l = _mm256_fmsub_pd(a, x[v], h);
            const __m256d q = _mm256_round_pd(_mm256_mul_pd(h, mi), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            x[v] = _mm256_add_pd(_mm256_fnmadd_pd(q, m, h), l);
        }
    }
    alignas(32) double out[avx2_width];
    const __m256d zero = _mm256_setzero_pd();
    for (int v = 0; v < avx2_vectors; ++v) {
        const __m256d m = _mm256_load_pd(nd + 4 * v);
        _mm256_store_pd(out + 4 * v, _mm256_add_pd(x[v], _mm256_and_pd(_mm256_cmp_pd(x[v], zero, _CMP_LT_OQ), m)));
    }
    for (int i = 0; i < count; ++i) r[i] = static_cast<u64>(out[i]);
    return static_cast<u64>(s) * count;
}

bool detect_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

bool detect_bmi2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
}

}  // namespace

bool avx2_available()
{
    static const bool yes = detect_avx2();
    return yes;
}

const char* kernel_name(Kernel k)
{
    switch (k) {
    case Kernel::scalar: return "scalar";
    case Kernel::avx2: return "avx2";
    case Kernel::automatic: break;
    }
    return "automatic";
}

u64 pow2mod(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count, Kernel kernel)
{
    u64 steps = 0;
    const bool may_avx2 = kernel == Kernel::avx2 || (kernel == Kernel::automatic && avx2_available());
    std::size_t i = 0;
    if (may_avx2) {
        while (i < count) {
            const int c = static_cast<int>(std::min<std::size_t>(avx2_width, count - i));
            const bool small = kernel == Kernel::avx2 ||
                               *std::max_element(n + i, n + i + c) < avx2_modulus_limit;
            if (!small) break;
            steps += avx2_group(e + i, n + i, r + i, c);
            i += c;
        }
    }
    static const bool bmi2 = detect_bmi2();
    while (i < count) {
        const int c = static_cast<int>(std::min<std::size_t>(scalar_width, count - i));
        steps += bmi2 ? scalar_group_bmi2(e + i, n + i, inv + i, r + i, c) : scalar_group(e + i, n + i, inv + i, r + i, c);
        i += c;
    }
    return steps;
}

u64 pow2mod_reference(u64 e, u64 n)
{
    u128 result = 1 % n, base = 2 % n;
    while (e) {
        if (e & 1) result = result * base % n;
        base = base * base % n;
        e >>= 1;
    }
    return static_cast<u64>(result);
}

}  // namespace hexlet::exact
