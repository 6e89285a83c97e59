// The modular kernels against a plain 128-bit square-and-multiply.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "exact/modpow.hpp"
#include "exact/kernels/fp.hpp"
#include "edge_exponents.hpp"

namespace hexlet::exact {
namespace {

struct Inputs {
    std::vector<std::uint64_t> e, n, inv;
    void add(std::uint64_t ei, std::uint64_t ni)
    {
        e.push_back(ei);
        n.push_back(ni);
        inv.push_back(inverse64(ni));
    }
};

// Random odd moduli of every size up to `max_bits` (at least 3), random
// exponents up to 2^60, and the edges: smallest and largest moduli, tiny
// and zero exponents, a run of neighbours like a series has.
Inputs make_inputs(int max_bits)
{
    Inputs in;
    std::mt19937_64 rng(max_bits);
    for (int bits = 2; bits <= max_bits; ++bits) {
        for (int i = 0; i < 40; ++i) {
            std::uint64_t n = (rng() >> (64 - bits)) | 1 | (std::uint64_t(1) << (bits - 1));
            if (n < 3) n = 3;
            in.add(rng() >> (4 + i % 60), n);
        }
    }
    const std::uint64_t top = (std::uint64_t(1) << max_bits) - 1;
    for (std::uint64_t e : {0ULL, 1ULL, 2ULL, 63ULL, 64ULL, 65ULL, (1ULL << 59) + 12345})
        for (std::uint64_t n : {std::uint64_t(3), std::uint64_t(5), top, top - 2}) in.add(e, n);
    for (std::uint64_t k = 0; k < 100; ++k) in.add(4'000'000'000'000ULL - 10 * k, top - 2 - 10 * k);
    return in;
}

void expect_reference(const Inputs& in, Kernel kernel)
{
    std::vector<std::uint64_t> r(in.e.size());
    // Odd counts exercise the padding of partial groups.
    for (std::size_t count : {in.e.size(), std::size_t(1), std::size_t(7), std::size_t(33)}) {
        std::fill(r.begin(), r.end(), ~0ULL);
        pow2mod(in.e.data(), in.n.data(), in.inv.data(), r.data(), count, kernel);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(r[i], pow2mod_reference(in.e[i], in.n[i]))
                << kernel_name(kernel) << ": 2^" << in.e[i] << " mod " << in.n[i];
        }
        if (count < r.size()) {
            EXPECT_EQ(r[count], ~0ULL) << "wrote past the batch";
        }
        // The same with the inverses as an output, which the avx2 kernel
        // computes alongside its powers.
        std::vector<std::uint64_t> inv(r.size(), ~0ULL);
        std::fill(r.begin(), r.end(), ~0ULL);
        const std::uint64_t top = *std::max_element(in.n.begin(), in.n.begin() + static_cast<std::ptrdiff_t>(count));
        pow2mod_below_and_inverses(top, in.e.data(), in.n.data(), inv.data(), r.data(), count, kernel);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(r[i], pow2mod_reference(in.e[i], in.n[i]))
                << kernel_name(kernel) << " with inverses: 2^" << in.e[i] << " mod " << in.n[i];
            ASSERT_EQ(inv[i], in.inv[i]) << kernel_name(kernel) << ": inverse of " << in.n[i];
        }
        if (count < r.size()) {
            EXPECT_EQ(r[count], ~0ULL) << "wrote past the batch";
            EXPECT_EQ(inv[count], ~0ULL) << "wrote past the batch";
        }
    }
}

TEST(ExactKernels, InverseModulo2To64)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 10000; ++i) {
        const std::uint64_t n = rng() | 1;
        EXPECT_EQ(n * inverse64(n), 1u) << n;
    }
    // The batch form, whole vectors and a tail, the edges included.
    std::vector<std::uint64_t> n{1, 3, 5, ~0ULL, ~0ULL - 2, (1ULL << 61) - 1}, inv(1003);
    while (n.size() < inv.size()) n.push_back(rng() | 1);
    inverses(n.data(), inv.data(), n.size());
    for (std::size_t i = 0; i < n.size(); ++i) EXPECT_EQ(inv[i], inverse64(n[i])) << n[i];
}

TEST(ExactKernels, ReferenceOnSmallCases)
{
    // 2^10 = 1024 = 3*341 + 1; 2^64 mod (2^61 - 1) = 8 (2^61 = 1 there).
    EXPECT_EQ(pow2mod_reference(10, 3), 1u);
    EXPECT_EQ(pow2mod_reference(64, (1ULL << 61) - 1), 8u);
    EXPECT_EQ(pow2mod_reference(0, 7), 1u);
}

// Every kernel, forced, over moduli up to just below its limit.
class EveryKernel : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override
    {
        if (!kernel_available(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << kernel_name(GetParam()) << " kernel";
    }
    int limit_bits() const { return std::countr_zero(modulus_limit(GetParam())); }
    // The kernel's limit, and for the floating-point kernels the limit of
    // their shorter step too: moduli below it take that step.
    std::vector<std::uint64_t> limits() const
    {
        const Kernel k = GetParam();
        if (k == Kernel::avx2 || k == Kernel::avx512) return {narrow_fp_modulus_limit, modulus_limit(k)};
        return {modulus_limit(k)};
    }
};

TEST_P(EveryKernel, MatchesReference) { expect_reference(make_inputs(limit_bits()), GetParam()); }

// Moduli at the edges: the largest odd ones below the limit, neighbours of
// powers of two (where a group's moduli share few bits), the smallest, and
// exponents from tiny to the largest an engine position gives.
TEST_P(EveryKernel, EdgeModuli)
{
    for (const std::uint64_t limit : limits()) {
        Inputs in;
        std::mt19937_64 rng(5);
        std::vector<std::uint64_t> moduli{3, 5, 7, 9, 11, 13, 15, 17};
        for (std::uint64_t d = 1; d < 200; d += 2) moduli.push_back(limit - d);
        for (int b = 2; b < std::countr_zero(limit); ++b) {
            const std::uint64_t p = std::uint64_t(1) << b;
            for (std::uint64_t n : {p - 1, p + 1, p + 3}) moduli.push_back(n);
        }
        for (std::uint64_t n : moduli) {
            for (std::uint64_t e :
                 {std::uint64_t(0), std::uint64_t(1), std::uint64_t(103), std::uint64_t(104), std::uint64_t(105),
                  rng() >> 40, rng() >> 20, (std::uint64_t(1) << 60) - 1 - rng() % 1000})
                in.add(e, n);
        }
        expect_reference(in, GetParam());
    }
}

// Neighbouring terms of a series just below the limit, as the engine's
// batches are, in whole groups: the lanes share the high exponent bits.
TEST_P(EveryKernel, SeriesNearTheLimit)
{
    for (const std::uint64_t limit : limits()) {
        Inputs in;
        for (std::uint64_t k = 0; k < 1024; ++k) in.add((limit / 10) * 4 - 4 * k, limit - 1 - 8 * (1023 - k));
        expect_reference(in, GetParam());
    }
}

// Every kernel takes every 64-bit exponent: exponents from 2^63 up, in
// groups whose moduli share no bit but the lowest (their AND is 1, which
// once made a group's start shift 64), and mixed with small ones.
TEST_P(EveryKernel, ExponentsWithTheTopBitSet)
{
    for (const std::uint64_t limit : limits()) {
        Inputs in;
        std::mt19937_64 rng(63);
        const int bits = std::countr_zero(limit);
        for (std::uint64_t i = 0; i < 1024; ++i) {
            // 2^b + 1 for b from 2 up to below the limit: any two differ.
            const std::uint64_t n = (std::uint64_t(1) << (2 + i % (bits - 2))) + 1;
            const std::uint64_t e = i % 5 == 4 ? rng() >> (1 + i % 60) : ~std::uint64_t(0) - rng() % (1ULL << 62);
            in.add(e, n);
        }
        for (std::uint64_t n : {std::uint64_t(3), limit - 1})
            for (std::uint64_t e : {std::uint64_t(1) << 63, ~std::uint64_t(0)}) in.add(e, n);
        expect_reference(in, GetParam());
    }
}

// Groups whose moduli all lie just below 2^t, at both sides of each t where
// the avx512 kernel's chunks of low exponent bits change width (5 bits up
// to t = 20, 4 up to 36, 3 up to 44, 2 up to 48, then bit by bit), where
// its chunk step comes nearest its bound: a series' exponents (the lanes
// differ in the low bits only) and random ones of every size (they differ
// in all bits, above bit 52 too).
TEST_P(EveryKernel, ModuliAtTheChunkWidths)
{
    Inputs in;
    std::mt19937_64 rng(36);
    for (const int t : {20, 21, 36, 37, 44, 45, 48, 49, 50}) {
        const std::uint64_t top = (std::uint64_t(1) << t) - 1;
        for (std::uint64_t k = 0; k < 256; ++k) in.add(std::uint64_t(4) * top - 10 * k, top - 2 * k);
        for (std::uint64_t k = 0; k < 256; ++k) in.add(rng() >> (k % 64), top - 2 * (rng() % 4096));
    }
    expect_reference(in, GetParam());
}

TEST_P(EveryKernel, RefusesModuliBeyondItsLimit)
{
    Inputs in = make_inputs(20);
    in.add(12345, modulus_limit(GetParam()) + 1);
    std::vector<std::uint64_t> r(in.e.size());
    EXPECT_THROW(pow2mod(in.e.data(), in.n.data(), in.inv.data(), r.data(), r.size(), GetParam()),
                 std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Kernels, EveryKernel,
                         ::testing::Values(Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

// The ifma kernel's step holds its residue whole in a lane and leans on
// bounds that are tightest at the edges: moduli just under 2^61 (the
// residue below 2^63, the high limb below 2^11), just over 2^52, low limbs
// of all ones or just 1, and 2^k +- 1, whose powers of 2 are +- powers of
// two (a zero low limb, which leaves a round nothing to clear, or a limb
// of all ones). Random exponents of every size with 0, 1, 2 and 2^59 among
// them; every other group of 64 shares one exponent, so that its steps
// double (or triple) in all lanes or in none. Powers of 2 and of 3 (whose
// tripled residues come nearest 4n, and whose moduli skip the multiples
// of 3), against the scalar kernel.
TEST(ExactKernels, IfmaAtTheEdgesOfItsBounds)
{
    if (!kernel_available(Kernel::ifma)) GTEST_SKIP() << "this processor lacks IFMA";
    using Modulus = std::uint64_t (*)(std::mt19937_64&);
    struct Family {
        const char* name;
        Modulus modulus;
    };
    static const Family families[] = {
        {"just under 2^61", [](std::mt19937_64& g) { return (std::uint64_t(1) << 61) - 1 - 2 * (g() % (1 << 20)); }},
        {"just over 2^52", [](std::mt19937_64& g) { return (std::uint64_t(1) << 52) + 1 + 2 * (g() % (1 << 20)); }},
        {"low limb all ones", [](std::mt19937_64& g) { return (1 + g() % 511) << 52 | ((std::uint64_t(1) << 52) - 1); }},
        {"low limb 1", [](std::mt19937_64& g) { return (1 + g() % 511) << 52 | 1; }},
        {"2^k + 1", [](std::mt19937_64& g) { return (std::uint64_t(1) << (52 + g() % 9)) + 1; }},
        {"2^k - 1", [](std::mt19937_64& g) { return (std::uint64_t(1) << (53 + g() % 8)) - 1; }},
    };
    static_assert(ifma_modulus_limit == std::uint64_t(1) << 61);
    ASSERT_EQ(modulus_limit(Kernel::ifma, 3), ifma_modulus_limit);
    std::mt19937_64 rng(61);
    for (const int base : {2, 3}) {
        for (const Family& f : families) {
            SCOPED_TRACE(std::string(f.name) + ", powers of " + std::to_string(base));
            Inputs in;
            auto exponent = [&rng] { return testing::edge_exponent(rng); };
            for (int group = 0; group < 1024; ++group) {
                const std::uint64_t shared = exponent();
                for (int i = 0; i < 64; ++i) {
                    std::uint64_t n = f.modulus(rng);
                    while (base == 3 && n % 3 == 0) n = f.modulus(rng);
                    in.add(group % 2 ? shared : exponent(), n);
                }
            }
            auto run = base == 2 ? pow2mod : pow3mod;
            std::vector<std::uint64_t> r(in.e.size()), want(in.e.size());
            run(in.e.data(), in.n.data(), in.inv.data(), r.data(), r.size(), Kernel::ifma);
            run(in.e.data(), in.n.data(), in.inv.data(), want.data(), want.size(), Kernel::scalar);
            for (std::size_t i = 0; i < r.size(); ++i)
                ASSERT_EQ(r[i], want[i]) << base << "^" << in.e[i] << " mod " << in.n[i];
        }
    }
}

TEST(ExactKernels, AutomaticSplitsMixedSizes)
{
    // Small moduli first, then ones too large for the floating-point kernels.
    Inputs in = make_inputs(48);
    const Inputs big = make_inputs(61);
    for (std::size_t i = 0; i < big.e.size(); ++i) in.add(big.e[i], big.n[i]);
    expect_reference(in, Kernel::automatic);
}

// ---- the floating-point step on its own ----

// One step in every lane: x = a*x mod n with a = x or 2x (twice), as the
// avx2 (four lanes) and avx512 (eight) kernels take it.
__attribute__((target("avx2,fma"))) void fp_step4(bool wide, const double* m, double* x, const bool* twice)
{
    const __m256d mv = _mm256_loadu_pd(m), mi = _mm256_div_pd(_mm256_set1_pd(1.0), mv);
    __m256d xv = _mm256_loadu_pd(x);
    alignas(32) double a[4];
    for (int i = 0; i < 4; ++i) a[i] = twice[i] ? 2 * x[i] : x[i];
    if (wide)
        kernels::fp::step<true>(xv, _mm256_load_pd(a), mv, mi, kernels::fp::low_reciprocal(mv, mi));
    else
        kernels::fp::step<false>(xv, _mm256_load_pd(a), mv, mi, mi);
    _mm256_storeu_pd(x, xv);
}

// GCC 12's AVX-512 intrinsics start some results from _mm512_undefined_*,
// which its uninitialized-use warnings take for a fault of the caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"))) void fp_step8(bool wide, const double* m,
                                                                                  double* x, const bool* twice)
{
    const __m512d mv = _mm512_loadu_pd(m), mi = _mm512_div_pd(_mm512_set1_pd(1.0), mv);
    __m512d xv = _mm512_loadu_pd(x);
    alignas(64) double a[8];
    for (int i = 0; i < 8; ++i) a[i] = twice[i] ? 2 * x[i] : x[i];
    if (wide)
        kernels::fp::step<true>(xv, _mm512_load_pd(a), mv, mi, kernels::fp::low_reciprocal(mv, mi));
    else
        kernels::fp::step<false>(xv, _mm512_load_pd(a), mv, mi, mi);
    _mm512_storeu_pd(x, xv);
}
#pragma GCC diagnostic pop

// Each step on residues of the largest magnitudes, |x| from n/2 to n - 1
// (where the quotient's error terms are largest), against 128-bit integers:
// the result is congruent to a*x, an integer, and below n in magnitude.
// The samples must also come near the step's bound, 3/4 n for the wide
// step, or they would not show a quotient that is off.
TEST(FloatingPointStep, ExactUpToItsModulusLimit)
{
    struct Case {
        Kernel kernel;
        int lanes;
        bool wide;
        std::uint64_t limit;
    };
    for (const Case c : {Case{Kernel::avx2, 4, false, narrow_fp_modulus_limit},
                         Case{Kernel::avx2, 4, true, avx2_modulus_limit},
                         Case{Kernel::avx512, 8, false, narrow_fp_modulus_limit},
                         Case{Kernel::avx512, 8, true, avx512_modulus_limit}}) {
        if (!kernel_available(c.kernel)) {
            std::printf("skipped: this processor cannot run the %s kernel\n", kernel_name(c.kernel));
            continue;
        }
        SCOPED_TRACE(std::string(kernel_name(c.kernel)) + (c.wide ? " wide" : " narrow"));
        std::mt19937_64 rng(c.limit + static_cast<std::uint64_t>(c.lanes));
        double worst = 0;
        for (int round = 0; round < (1 << 19); ++round) {
            double m[8], x[8];
            bool twice[8];
            std::int64_t x0[8];
            for (int i = 0; i < c.lanes; ++i) {
                // Half the moduli among the 2^20 largest, half from limit/4 up.
                const std::uint64_t n =
                    (c.limit - 1 - (i % 2 ? rng() % (c.limit / 4 * 3) : rng() % (1 << 20))) | 1;
                const auto top = static_cast<std::int64_t>(n - 1);
                x0[i] = top - static_cast<std::int64_t>(rng() % (n / 2));
                if (rng() & 1) x0[i] = -x0[i];
                m[i] = static_cast<double>(n);
                x[i] = static_cast<double>(x0[i]);
                twice[i] = rng() & 1;
            }
            (c.lanes == 4 ? fp_step4 : fp_step8)(c.wide, m, x, twice);
            for (int i = 0; i < c.lanes; ++i) {
                const auto n = static_cast<__int128>(m[i]);
                const __int128 p = static_cast<__int128>(x0[i]) * x0[i] * (twice[i] ? 2 : 1);
                const auto r = static_cast<__int128>(x[i]);
                ASSERT_TRUE(x[i] == std::nearbyint(x[i]) && r < n && -r < n && (p - r) % n == 0)
                    << x0[i] << (twice[i] ? " * 2" : "") << " * itself mod " << m[i] << " gave " << x[i];
                worst = std::max(worst, std::fabs(x[i]) / m[i]);
            }
        }
        EXPECT_GT(worst, c.wide ? 0.74 : 0.6);
    }
}

// The avx512 kernel's chunk step: x = x * x 2^c mod n, the factor x 2^c made
// by adding c to the exponent field of x, as that kernel does, for every
// chunk width at the largest moduli it takes that width for (n 2^c <= 2^51,
// c = 2^w - 1), on residues of the largest magnitudes.
__attribute__((target("avx2,fma,avx512f,avx512dq,avx512vl,avx512bw"))) void fp_chunk_step8(const double* m, double* x,
                                                                                        int c)
{
    const __m512d mv = _mm512_loadu_pd(m), mi = _mm512_div_pd(_mm512_set1_pd(1.0), mv);
    __m512d xv = _mm512_loadu_pd(x);
    const __m512i field = _mm512_set1_epi64(static_cast<long long>(static_cast<std::uint64_t>(c) << 52));
    const __m512d a = _mm512_castsi512_pd(_mm512_add_epi64(_mm512_castpd_si512(xv), field));
    kernels::fp::step<false>(xv, a, mv, mi, mi);
    _mm512_storeu_pd(x, xv);
}

TEST(FloatingPointStep, ChunkFactorUpToItsBound)
{
    if (!kernel_available(Kernel::avx512)) GTEST_SKIP() << "this processor cannot run the avx512 kernel";
    for (const int c : {3, 7, 15, 31}) {
        SCOPED_TRACE("factor 2^" + std::to_string(c));
        const std::uint64_t limit = std::uint64_t(1) << (51 - c);  // the moduli below it
        std::mt19937_64 rng(static_cast<std::uint64_t>(c));
        double worst = 0;
        for (int round = 0; round < (1 << 18); ++round) {
            double m[8], x[8];
            std::int64_t x0[8];
            for (int i = 0; i < 8; ++i) {
                // Half the moduli among the 2^16 largest, half from limit/4 up.
                const std::uint64_t n = (limit - 1 - (i % 2 ? rng() % (limit / 4 * 3) : rng() % (1 << 16))) | 1;
                const auto top = static_cast<std::int64_t>(n - 1);
                x0[i] = top - static_cast<std::int64_t>(rng() % (n / 2));
                if (rng() & 1) x0[i] = -x0[i];
                m[i] = static_cast<double>(n);
                x[i] = static_cast<double>(x0[i]);
            }
            fp_chunk_step8(m, x, c);
            for (int i = 0; i < 8; ++i) {
                const auto n = static_cast<__int128>(m[i]);
                const __int128 p = static_cast<__int128>(x0[i]) * x0[i] * (static_cast<__int128>(1) << c);
                const auto r = static_cast<__int128>(x[i]);
                ASSERT_TRUE(x[i] == std::nearbyint(x[i]) && r < n && -r < n && (p - r) % n == 0)
                    << x0[i] << " * 2^" << c << " * itself mod " << m[i] << " gave " << x[i];
                worst = std::max(worst, std::fabs(x[i]) / m[i]);
            }
        }
        EXPECT_GT(worst, 0.6);
    }
}

TEST(ExactKernels, AutomaticChoice)
{
    // Narrow moduli take a floating-point kernel where there is one, wide
    // ones IFMA where there is that; the scalar kernel is always there.
    static_assert(avx512_modulus_limit <= avx2_modulus_limit);
    const Kernel narrow = select_kernel(Kernel::automatic, avx512_modulus_limit - 1);
    const Kernel wide = select_kernel(Kernel::automatic, avx2_modulus_limit);
    EXPECT_TRUE(narrow == Kernel::avx512 || narrow == Kernel::avx2 || narrow == Kernel::scalar);
    EXPECT_TRUE(wide == Kernel::ifma || wide == Kernel::scalar);
    if (std::getenv("HEXLET_KERNEL") == nullptr) {
        EXPECT_EQ(narrow, kernel_available(Kernel::avx512) ? Kernel::avx512
                          : kernel_available(Kernel::avx2) ? Kernel::avx2
                                                           : Kernel::scalar);
        EXPECT_EQ(wide, kernel_available(Kernel::ifma) ? Kernel::ifma : Kernel::scalar);
    } else if (std::string(std::getenv("HEXLET_KERNEL")) == "avx2" && kernel_available(Kernel::avx2)) {
        EXPECT_EQ(narrow, Kernel::avx2);
        EXPECT_EQ(select_kernel(Kernel::automatic, avx2_modulus_limit - 1), Kernel::avx2);
        EXPECT_EQ(wide, Kernel::scalar);
    }
    EXPECT_EQ(select_kernel(Kernel::automatic, scalar_modulus_limit - 1) == Kernel::ifma, wide == Kernel::ifma);
    // Powers of 3 beyond the floating-point kernels' base-3 limit go where
    // wide powers of 2 go, to the last modulus the 64-bit kernels take.
    for (const std::uint64_t m : {fp3_modulus_limit, scalar_modulus_limit - 1})
        EXPECT_EQ(select_kernel(Kernel::automatic, m, 3), wide) << m;
    EXPECT_THROW(select_kernel(Kernel::scalar, scalar_modulus_limit), std::invalid_argument);
    // A kernel asked for by name that the processor lacks is refused.
    for (Kernel k : {Kernel::avx2, Kernel::avx512, Kernel::ifma})
        if (!kernel_available(k)) {
            EXPECT_THROW(select_kernel(k, 3), std::invalid_argument);
        }
}

}  // namespace
}  // namespace hexlet::exact
