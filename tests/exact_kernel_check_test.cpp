// The kernel check: its own arithmetic against the references, its sample,
// and faults put into the kernels' powers, which it must find, report and
// repair, on every kernel this processor has and on the 128-bit path.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <vector>

#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::exact {
namespace {

using u64 = std::uint64_t;

TEST(KernelCheck, LaddersMatchTheReferences)
{
    std::mt19937_64 rng(7);
    std::vector<u64> moduli = {3, 5, 7, (u64(1) << 31) + 1, (u64(1) << 52) - 1, (u64(1) << 60) + 1,
                               (u64(1) << 61) - 1};
    for (int i = 0; i < 300; ++i) moduli.push_back((rng() >> (3 + i % 59)) | 3);
    for (u64 n : moduli)
        for (u64 e : {u64(0), u64(1), u64(2), u64(63), u64(64), u64(1) << 40, rng() >> 5, ~u64(0)})
            ASSERT_EQ(pow2mod_barrett(e, n), pow2mod_reference(e, n)) << "2^" << e << " mod " << n;
    // Side by side, with exponents of different lengths in one group.
    std::vector<u64> es(moduli.size()), rs(moduli.size());
    for (std::size_t i = 0; i < es.size(); ++i) es[i] = rng() >> (i % 64);
    pow2mod_barrett(es.data(), moduli.data(), rs.data(), es.size());
    for (std::size_t i = 0; i < es.size(); ++i) ASSERT_EQ(rs[i], pow2mod_reference(es[i], moduli[i])) << i;

    std::vector<u128> wide = {3, (u128(1) << 61) + 1, (u128(1) << 64) - 1, (u128(1) << 64) + 1,
                              (u128(1) << 100) - 1, (u128(1) << 124) - 1};
    for (int i = 0; i < 100; ++i) wide.push_back(((u128(rng()) << 64 | rng()) >> (4 + i % 100)) | 3);
    for (u128 n : wide)
        for (u64 e : {u64(0), u64(1), u64(127), u64(128), u64(1) << 33, rng() >> 20})
            ASSERT_TRUE(pow2mod128_barrett(e, n) == pow2mod128_reference(e, n)) << "2^" << e;
    std::vector<u64> we(wide.size());
    std::vector<u128> wr(wide.size());
    for (std::size_t i = 0; i < we.size(); ++i) we[i] = rng() >> (20 + i % 44);
    pow2mod128_barrett(we.data(), wide.data(), wr.data(), we.size());
    for (std::size_t i = 0; i < we.size(); ++i) ASSERT_TRUE(wr[i] == pow2mod128_reference(we[i], wide[i])) << i;

    EXPECT_THROW(pow2mod_barrett(5, u64(1) << 61 | 1), std::invalid_argument);
    EXPECT_THROW(pow2mod_barrett(5, 10), std::invalid_argument);
    EXPECT_THROW(pow2mod128_barrett(5, u128(1) << 124 | 1), std::invalid_argument);
}

// One term in every aligned run of `every`, the same whatever k the walk
// starts from, at offsets that move from run to run and series to series.
TEST(KernelCheck, SampleIsOneTermPerRunWhereverTheWalkStarts)
{
    const Series& s = bellard.series[2];
    const u64 every = 64;
    std::vector<u64> all;
    for (CheckSample c(s, 2, every, 0); c.next() < 64 * every; c.advance()) all.push_back(c.next());
    ASSERT_EQ(all.size(), 64u);
    std::set<u64> offsets;
    for (std::size_t j = 0; j < all.size(); ++j) {
        EXPECT_EQ(all[j] / every, j);
        offsets.insert(all[j] % every);
    }
    EXPECT_GT(offsets.size(), 20u);  // not one lane or one group position

    for (u64 k0 : {u64(1), u64(100), u64(1000), all[10], all[10] + 1}) {
        CheckSample c(s, 2, every, k0);
        const auto first = std::lower_bound(all.begin(), all.end(), k0);
        EXPECT_EQ(c.next(), *first) << "from " << k0;
    }
    std::vector<u64> other;
    for (CheckSample c(bellard.series[3], 3, every, 0); c.next() < 64 * every; c.advance()) other.push_back(c.next());
    EXPECT_NE(all, other);
    EXPECT_EQ(CheckSample(s, 2, 0, 0).next(), ~u64(0));  // a check of 0: nothing
}

struct Row {
    const char* name;
    const Formula* formula;
    int series;
    u64 position, k0, k1;
    int limbs;
    Kernel kernel;
};

// Ranges on each path: the avx2 pipeline, the blocks of the other kernels,
// the general series' 64-bit and 128-bit powers, and the ifma kernels'
// powers of 3.
std::vector<Row> rows()
{
    std::vector<Row> r = {
        {"scalar", &bellard, 1, 1'000'000, 0, 40'000, 2, Kernel::scalar},
        {"general 64-bit", &catalan_base4096, 4, 1'000'000, 0, 40'000, 2, Kernel::automatic},
        // n^3 passes 2^61 from k of about 55 000 on.
        {"general 128-bit", &zeta3_base4096, 6, 1'000'000, 200'000, 230'000, 2, Kernel::automatic},
    };
    if (kernel_available(Kernel::avx2)) r.push_back({"avx2", &bellard, 3, 1'000'000, 7, 40'007, 2, Kernel::avx2});
    if (kernel_available(Kernel::avx512))
        r.push_back({"avx512", &bbp, 0, 1'000'000, 0, 40'000, 3, Kernel::avx512});
    if (kernel_available(Kernel::ifma)) {
        r.push_back({"ifma", &bbp, 2, 1'000'000, 0, 40'000, 2, Kernel::ifma});
        r.push_back({"ifma, powers of 3", &pi2_base729, 1, 1'000'000, 0, 40'000, 2, Kernel::ifma});
        // Moduli near 2^85 there: the two-limb kernel's powers of 3.
        r.push_back({"ifma 128-bit, powers of 3", &pi2_base729, 5, 1'000'000'000'000, 166'666'600'000,
                     166'666'630'000, 2, Kernel::ifma});
    }
    return r;
}

TEST(KernelCheck, FindsReportsAndRepairsAFaultyKernel)
{
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const PartialSum clean = partial_sum(*row.formula, row.series, row.k0, row.k1, row.position, row.limbs,
                                             row.kernel);
        EXPECT_TRUE(clean.faults.empty());
        EXPECT_GT(clean.checked, (row.k1 - row.k0) / 1024 / 2);

        // A kernel wrong on the powers of one modulus in 64.
        KernelCheck faulty;
        faulty.every = 16;
        std::atomic<int> corrupted{0};
        faulty.inject = [&](u128 n, u64, u128& r) {
            if ((static_cast<u64>(n) * 0x9E3779B97F4A7C15ULL) >> 58 == 0) {
                r = r + 1 == n ? 0 : r + 1;
                ++corrupted;
            }
        };
        const PartialSum repaired = partial_sum(*row.formula, row.series, row.k0, row.k1, row.position, row.limbs,
                                                row.kernel, faulty);
        ASSERT_GT(corrupted.load(), 0);
        ASSERT_FALSE(repaired.faults.empty());
        EXPECT_EQ(repaired.value, clean.value);
        const KernelFault& f = repaired.faults.front();
        EXPECT_EQ(f.series, row.series);
        EXPECT_TRUE(f.returned != f.expected);
        EXPECT_FALSE(f.kernel.empty());
        if (row.kernel != Kernel::automatic) {
            EXPECT_EQ(f.kernel.rfind(kernel_name(row.kernel), 0), 0u) << f.kernel;
        }
        EXPECT_EQ(f.base, row.formula->radix);
        EXPECT_NE(fault_text(f).find("returned " + std::to_string(f.base) + "^" + std::to_string(f.exponent)),
                  std::string::npos);

        // With the check off the same fault goes through unseen: the check,
        // not the repair path, is what changed the value.
        faulty.every = 0;
        const PartialSum unchecked = partial_sum(*row.formula, row.series, row.k0, row.k1, row.position, row.limbs,
                                                 row.kernel, faulty);
        EXPECT_EQ(unchecked.checked, 0u);
        EXPECT_TRUE(unchecked.faults.empty());
        EXPECT_NE(unchecked.value, clean.value);
    }
}

// Over a whole evaluation: the sweep counts the checks and gathers the
// faults, and the digits are still those of pi, although the sample misses
// most wrong powers (one in 256 is wrong, one in 1024 checked): once one
// is found, the whole sum is computed again without kernels.
TEST(KernelCheck, EvaluationGathersFaultsAndKeepsItsDigits)
{
    RunOptions opts;
    opts.threads = 3;
    const Digits right = compute_digits(bellard, 1'000'000, 16, opts);
    opts.check.inject = [](u128 n, u64 e, u128& r) {
        if ((static_cast<u64>(n) * 0x9E3779B97F4A7C15ULL + e) >> 56 == 0) r ^= 1;
    };
    const Evaluation ev = evaluate(bellard, 1'000'000, right.limbs, opts);
    EXPECT_GT(ev.checked, 0u);
    EXPECT_GT(ev.fault_count, 0u);
    EXPECT_LE(ev.faults.size(), max_reported_faults);
    EXPECT_EQ(hex_digits(ev.value, 16), right.digits);

    // A sample too thin to find one: the wrong powers stay in.
    opts.check.every = 1u << 24;
    EXPECT_NE(hex_digits(evaluate(bellard, 1'000'000, right.limbs, opts).value, 16), right.digits);
}

}  // namespace
}  // namespace hexlet::exact
