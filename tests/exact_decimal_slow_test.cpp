// The decimal engine's longer cases, run in the Release build only (label
// slow): random positions up to 10^5 against MPFR, the checked value at
// 10^6, and the vector walks against the scalar one on whole ranges at 10^5.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decimal_mpfr.hpp"
#include "decimal_test_helpers.hpp"
#include "exact/decimal.hpp"
#include "exact/decimal_walk.hpp"

namespace hexlet::exact::decimal {
namespace {

using exact::testing::DecimalPiReference;
using testing::runnable_kernels;
using testing::with_threads;

// Whole ranges at a large position: the vector kernels' sums are the scalar
// one's to the bit.
TEST(DecimalWalk, VectorKernelsMatchScalarOnRanges)
{
    const u64 position = 100'000;
    const Cut cut(position, 2);
    for (u64 index : {u64(1), cut.ranges() / 2, cut.ranges() - 1}) {
        const PartialSum want = partial_sum(cut, index, position, 2, Kernel::scalar);
        for (Kernel k : runnable_kernels())
            EXPECT_EQ(partial_sum(cut, index, position, 2, k).value, want.value)
                << kernel_name(k) << ", range " << index;
    }
}

TEST(DecimalDigits, RandomPositionsTo100000)
{
    std::mt19937_64 rng(20);
    std::uniform_int_distribution<u64> pos(2001, 100'000);
    const int counts[] = {3, 16, 25, 40};
    for (int i = 0; i < 100; ++i) {
        const u64 p = pos(rng);
        const int n = counts[i % 4];
        ASSERT_EQ(compute_digits(p, n, with_threads(0)).digits, DecimalPiReference::instance().digits(p, n))
            << "at " << p << ", " << n << " digits";
    }
}

TEST(DecimalDigits, KnownValueAtAMillion)
{
    EXPECT_EQ(compute_digits(1'000'000, 16, with_threads(0)).digits, "1309275628320845");
}

}  // namespace
}  // namespace hexlet::exact::decimal
