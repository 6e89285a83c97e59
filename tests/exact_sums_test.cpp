// The exact engine's sums with every kernel: whole positions against the
// scalar kernel and MPFR, and partial sums at the largest positions, where
// the moduli pass every vector kernel's limit, against GMP term by term.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "exact/evaluation.hpp"
#include "exact_mpfr.hpp"

namespace hexlet::exact {
namespace {

using u64 = std::uint64_t;

const Formula* const formulas[] = {&bellard, &bbp};

// The definition of a partial sum, in big integers: term k of series j is
// sign 2^(4(p-1) + shift - step k) / (a k + b), taken as
// floor(2^W frac(term)) and summed modulo 2^W, W = 64 limbs.
Fixed reference_sum(const Formula& f, int j, u64 k0, u64 k1, u64 p, int limbs)
{
    const Series& s = f.series[j];
    const std::int64_t w = 64 * limbs;
    mpz_t acc, t, n, two;
    mpz_inits(acc, t, n, two, nullptr);
    mpz_set_ui(two, 2);
    for (u64 k = k0; k < k1; ++k) {
        const std::int64_t e = static_cast<std::int64_t>(4 * (p - 1)) + s.shift - static_cast<std::int64_t>(f.step * k);
        if (e + w < 0) continue;  // below 2^-W: floor is 0
        mpz_set_ui(n, s.a * k + s.b);
        if (e >= 0) {
            mpz_powm_ui(t, two, static_cast<unsigned long>(e), n);  // 2^e mod n: the fraction is t / n
            mpz_mul_2exp(t, t, static_cast<mp_bitcnt_t>(w));
        } else {
            mpz_set_ui(t, 0);
            mpz_setbit(t, static_cast<mp_bitcnt_t>(e + w));  // below 1 already
        }
        mpz_fdiv_q(t, t, n);
        const bool negative = (s.sign < 0) != (f.alternating && (k & 1));
        if (negative)
            mpz_sub(acc, acc, t);
        else
            mpz_add(acc, acc, t);
    }
    mpz_fdiv_r_2exp(acc, acc, static_cast<mp_bitcnt_t>(w));
    Fixed out;
    out.limbs = limbs;
    for (int i = 0; i < limbs; ++i) out.w[i] = mpz_getlimbn(acc, i);
    mpz_clears(acc, t, n, two, nullptr);
    return out;
}

// The first k whose modulus a k + b reaches `limit`.
u64 first_at(const Series& s, u64 limit) { return limit > s.b ? (limit - s.b + s.a - 1) / s.a : 0; }

class KernelSums : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override
    {
        if (!kernel_available(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << kernel_name(GetParam()) << " kernel";
    }
};

// Whole positions with the kernel forced: the same sum as the scalar
// kernel, bit for bit, and the digits of pi.
TEST_P(KernelSums, WholePositions)
{
    for (const Formula* f : formulas) {
        for (u64 p : {u64(1), u64(999'999), u64(3'000'001)}) {
            RunOptions scalar, forced;
            scalar.threads = forced.threads = 2;
            scalar.kernel = Kernel::scalar;
            forced.kernel = GetParam();
            const int limbs = first_limbs(*f, p, 24);
            const Evaluation want = evaluate(*f, p, limbs, scalar);
            const Evaluation got = evaluate(*f, p, limbs, forced);
            EXPECT_EQ(got.value, want.value) << f->name << " at " << p;
            const Digits d = compute_digits(*f, p, 24, forced, limbs);
            EXPECT_EQ(d.digits, testing::PiReference::instance().hex(p, 24)) << f->name << " at " << p;
        }
    }
}

// At 10^17 and 10^17 - 1, every series: the start and the end of the head,
// and ranges up to just below the kernel's limit and across the limits
// below it: the floating-point kernels' shorter step, the avx2 kernel.
TEST_P(KernelSums, LargestPositionsAgainstBigIntegers)
{
    const Kernel kernel = GetParam();
    const u64 limit = modulus_limit(kernel);
    for (const Formula* f : formulas) {
        for (u64 p : {max_position, max_position - 1}) {
            for (int limbs : {1, 6}) {
                for (int j = 0; j < f->count; ++j) {
                    const Series& s = f->series[j];
                    const u64 count = term_count(*f, j, p, limbs);
                    ASSERT_LT(s.a * count + s.b, scalar_modulus_limit);
                    struct Range {
                        u64 k0, k1;
                    };
                    std::vector<Range> ranges{{0, 150}};
                    if (s.a * count + s.b <= limit) {
                        ranges.push_back({count - 300, count + 5});  // past the head too
                    } else {
                        const u64 k = first_at(s, limit);
                        ranges.push_back({k - 300, k});  // just below the limit
                    }
                    for (const u64 edge : {narrow_fp_modulus_limit, avx2_modulus_limit}) {
                        if (limit > edge) {
                            const u64 k = first_at(s, edge);
                            ranges.push_back({k - 150, k + 150});
                        }
                    }
                    for (const Range& r : ranges) {
                        const PartialSum got = partial_sum(*f, j, r.k0, r.k1, p, limbs, kernel);
                        const Fixed want = reference_sum(*f, j, r.k0, r.k1, p, limbs);
                        ASSERT_NE(want, Fixed{.limbs = limbs}) << "a range of no terms";
                        ASSERT_EQ(got.value, want)
                            << kernel_name(kernel) << ", " << f->name << " series " << j << " at " << p << ", "
                            << limbs << " limbs, k in [" << r.k0 << ", " << r.k1 << ")";
                    }
                }
            }
        }
    }
}

// The terms of [k0, k1) whose quotients and sums the vector lanes take with
// the powers of `kernel`: exponent at least 64 limbs, modulus from 3 on,
// and a kernel choice for it (HEXLET_KERNEL caps the automatic one) of
// avx2 or avx512 with the modulus below 2^52 or of ifma below 2^61.
u64 lane_terms(const Formula& f, int j, u64 k0, u64 k1, u64 p, int limbs, Kernel kernel)
{
    const Series& s = f.series[j];
    u64 count = 0;
    for (u64 k = k0; k < k1; ++k) {
        const u64 n = s.a * k + s.b;
        if (n < 3 || term_exponent(f, j, p, limbs, k) < 64 * limbs) continue;
        const Kernel chosen = kernel == Kernel::automatic ? select_kernel(kernel, n) : kernel;
        count += ((chosen == Kernel::avx2 || chosen == Kernel::avx512) && n < avx512_modulus_limit) ||
                 (chosen == Kernel::ifma && n < ifma_modulus_limit);
    }
    return count;
}

// The sums of the vector paths (the kernels' own quotients and sums) bit for
// bit those of the scalar path, on random ranges of every series: short
// ones (part of a group), long ones, ones at the start (n = 1) and past the
// end of the head (exponents below 64 limbs), and ones across the moduli
// where the kernels' step widens (2^50) and where the vector kernels stop
// (2^52, automatic only). The vector kernels' terms, avx2's (four lanes,
// groups of 48) as avx512's (eight, groups of 128), go through their lanes,
// not a scalar path beside them; so do the automatic choice's, also when
// HEXLET_KERNEL caps it at avx2 (a ctest case runs this so). From 10^16
// most moduli are past 2^52: the ifma kernel's terms go through its lanes
// (groups of 64), with up to 10 words.
TEST_P(KernelSums, RandomRangesAgreeWithTheScalarPath)
{
    const Kernel kernel = GetParam();
    if (kernel == Kernel::scalar) GTEST_SKIP() << "the reference itself";
    const u64 limit = modulus_limit(kernel);
    u64 in_lanes = 0;
    struct Row {
        const Formula* formula;  // bellard alternates, bbp does not
        u64 position;
        int limbs;
    };
    const Row rows[] = {
        {&bellard, 1, 1},           {&bbp, 1000, 2},           {&bellard, 1'000'003, 3},
        {&bbp, 1'000'000'000, 1},   {&bellard, 1'000'000'000'001, 2}, {&bbp, 1'000'000'000'000'000, 3},
        {&bellard, 1'000'000'000'000'000, 1}, {&bellard, max_position, 2}, {&bbp, max_position - 1, 3},
        // Moduli from 2^52 on (the ifma kernel's), with more words.
        {&bbp, 10'000'000'000'000'000, 1},    {&bellard, 10'000'000'000'000'007, 4},
        {&bbp, 99'999'999'999'987'654, 6},    {&bellard, max_position, 10},
    };
    std::mt19937_64 rng(18);
    for (const Row& row : rows) {
        const Formula& f = *row.formula;
        for (int j = 0; j < f.count; ++j) {
            const Series& s = f.series[j];
            const u64 count = term_count(f, j, row.position, row.limbs);
            // The terms this kernel may take: moduli below its limit.
            const u64 last = std::min(count + 5, first_at(s, limit));
            std::vector<std::pair<u64, u64>> ranges{{0, std::min<u64>(last, 300)}, {last - std::min<u64>(last, 700), last}};
            for (int i = 0; i < 6; ++i) {
                const u64 length = 1 + rng() % (i < 3 ? 200 : 5000);
                const u64 k0 = rng() % last;
                ranges.push_back({k0, std::min(last, k0 + length)});
            }
            for (const u64 edge : {narrow_fp_modulus_limit, avx512_modulus_limit}) {
                const u64 k = first_at(s, edge);
                if (k >= 1000 && k + 1000 <= last) ranges.push_back({k - 1 - rng() % 999, k + 1 + rng() % 999});
            }
            for (const auto& [k0, k1] : ranges) {
                const PartialSum want = partial_sum(f, j, k0, k1, row.position, row.limbs, Kernel::scalar);
                const PartialSum got = partial_sum(f, j, k0, k1, row.position, row.limbs, kernel);
                ASSERT_EQ(got.value, want.value) << kernel_name(kernel) << ", " << f.name << " series " << j << " at "
                                                 << row.position << ", " << row.limbs << " limbs, k in [" << k0
                                                 << ", " << k1 << ")";
                ASSERT_EQ(got.in_lanes, lane_terms(f, j, k0, k1, row.position, row.limbs, kernel))
                    << kernel_name(kernel) << ", " << f.name << " series " << j << " at " << row.position << ", k in ["
                    << k0 << ", " << k1 << ")";
                EXPECT_EQ(want.in_lanes, 0u);
                in_lanes += got.in_lanes;
            }
        }
    }
    const Kernel chosen = kernel == Kernel::automatic ? select_kernel(kernel, avx512_modulus_limit - 1) : kernel;
    if (chosen == Kernel::avx2 || chosen == Kernel::avx512 || chosen == Kernel::ifma) {
        EXPECT_GT(in_lanes, 100'000u) << "a table of no lanes";
    }
}

// A kernel forced onto moduli beyond its width refuses them.
TEST_P(KernelSums, RefusesRangesBeyondItsWidth)
{
    const Kernel kernel = GetParam();
    if (modulus_limit(kernel) >= scalar_modulus_limit) GTEST_SKIP() << kernel_name(kernel) << " takes every modulus";
    const Series& s = bellard.series[2];
    const u64 k = first_at(s, modulus_limit(kernel));
    EXPECT_THROW(partial_sum(bellard, 2, k - 10, k + 10, max_position, 6, kernel), std::invalid_argument);
    EXPECT_NO_THROW(partial_sum(bellard, 2, k - 10, k, max_position, 6, kernel));
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelSums,
                         ::testing::Values(Kernel::automatic, Kernel::scalar, Kernel::avx2, Kernel::avx512,
                                           Kernel::ifma),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

}  // namespace
}  // namespace hexlet::exact
