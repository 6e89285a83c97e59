// The batches the master of an MPI job hands out (mpi/batches): every range
// not skipped exactly once, each batch within one series, the dearest
// ranges first, and the sizes asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "mpi/batches.hpp"

namespace {

using namespace hexlet;
using u64 = std::uint64_t;

// The series of range index i.
int series_of(const exact::Cut& cut, int count, u64 i)
{
    int j = 0;
    while (j + 1 < count && cut.index_of(j + 1, 0) <= i) ++j;
    return j;
}

TEST(Batches, EveryRangeNotSkippedOnceWithinOneSeriesDearestFirst)
{
    const struct {
        const exact::Formula* formula;
        u64 position;
        int limbs;
    } cases[] = {{&exact::bellard, 2'000'000, 2}, {&exact::bbp, 300'000, 3}, {&exact::catalan_base4096, 100'000, 2}};
    for (const auto& c : cases) {
        const exact::Formula& f = *c.formula;
        const exact::Cut cut(f, c.position, c.limbs);
        exact::IndexSet skip;
        skip.insert(0, 3);
        skip.insert(cut.ranges() / 2, cut.ranges() / 2 + 5);
        mpi::Batches batches(f, c.position, c.limbs, cut, skip);
        const u64 before = batches.left();
        EXPECT_GT(before, 0u);

        std::vector<int> seen(cut.ranges(), 0);
        u64 handed = 0, previous_first = ~u64(0);
        bool first = true;
        while (const std::optional<mpi::Batch> b = batches.next(before / 50, 2)) {
            ASSERT_LT(b->lo, b->hi);
            ASSERT_LE(b->hi, cut.ranges());
            const int j = series_of(cut, f.count, b->lo);
            EXPECT_EQ(series_of(cut, f.count, b->hi - 1), j) << f.name << ": a batch across two series";
            for (u64 i = b->lo; i < b->hi; ++i) ++seen[i];
            // Each batch starts at the dearest range left at the head of any
            // series: its first range costs no more than the one before's.
            const exact::Range r = cut.range(b->lo);
            const u64 first_cost = exact::range_cost(f, c.position, c.limbs, {r.series, r.k0, r.k1});
            if (!first) {
                EXPECT_LE(first_cost, previous_first) << f.name;
            }
            previous_first = first_cost;
            first = false;
            // At least two ranges, unless the run of its series ends there.
            if (b->hi - b->lo < 2) {
                EXPECT_TRUE(b->hi == cut.ranges() || skip.contains(b->hi) || series_of(cut, f.count, b->hi) != j);
            }
            handed += b->cost;
        }
        EXPECT_TRUE(batches.empty());
        EXPECT_EQ(batches.left(), 0u);
        EXPECT_EQ(handed, before) << f.name << ": the costs of the batches add up to the estimate";
        for (u64 i = 0; i < cut.ranges(); ++i) ASSERT_EQ(seen[i], skip.contains(i) ? 0 : 1) << f.name << " range " << i;
    }
}

TEST(Batches, NothingToHandOutWhenEverythingIsSkipped)
{
    const exact::Cut cut(exact::bellard, 10'000, 1);
    exact::IndexSet all;
    all.insert(0, cut.ranges());
    mpi::Batches batches(exact::bellard, 10'000, 1, cut, all);
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(batches.left(), 0u);
    EXPECT_FALSE(batches.next(1000, 1));
}

// The master's batches at 10^17, where a series costs more than 2^64
// squarings: what is left is the true sum, each batch is as dear as asked
// (not the fewest ranges a wrapped remainder would leave), and the batches
// add up to what was left.
TEST(Batches, CostsBeyond64BitsAddUp)
{
    using hexlet::exact::Squarings;
    const hexlet::exact::Formula& f = hexlet::exact::bbp;
    const std::uint64_t p = hexlet::exact::max_position;
    const int limbs = hexlet::exact::first_limbs(f, p, 16);
    const hexlet::exact::Cut cut(f, p, limbs);
    Squarings whole = 0;
    for (int j = 0; j < f.count; ++j) whole += hexlet::exact::range_cost(f, p, limbs, {j, 0, cut.head(j)});
    ASSERT_GT(whole, Squarings(1) << 64);

    hexlet::mpi::Batches batches(f, p, limbs, cut, {});
    EXPECT_EQ(batches.left(), whole);
    const Squarings asked = Squarings(1) << 61;
    Squarings handed = 0;
    int count = 0;
    while (const std::optional<hexlet::mpi::Batch> b = batches.next(asked, 4)) {
        ASSERT_LT(++count, 100);
        const bool series_end = cut.range(b->hi - 1).k1 == cut.head(cut.range(b->lo).series);
        EXPECT_TRUE(b->cost >= asked || series_end) << b->lo << "-" << b->hi;
        EXPECT_GT(b->hi - b->lo, 4u);
        handed += b->cost;
        EXPECT_EQ(batches.left(), whole - handed);
    }
    EXPECT_TRUE(batches.empty());
    EXPECT_EQ(handed, whole);
}

}  // namespace
