// The cut and its cost model (exact/ranges): the estimated squarings of a
// whole head against the sum of its parts, and their growth with the
// position, for every formula of every constant.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "exact/constants.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::exact {
namespace {

// ---- the cost model ----

// The estimated squarings of a whole head, against the sum in 128 bits of
// its thousand parts (each far below 2^64): from about 10^16 on a head
// passes 2^64, and the cost of a position grows with it, for every formula
// of every constant at its largest position and a tenth and a hundredth of it.
TEST(CostModel, WholeHeadsAreTheSumOfTheirPartsAndGrowWithThePosition)
{
    Squarings largest = 0;
    for (const Constant* c : constants) {
        for (int i = 0; i < c->count; ++i) {
            const Formula& f = *c->formulas[i];
            const std::string name = std::string(c->name) + " " + std::string(f.name);
            Squarings before = 0;
            for (std::uint64_t p = c->max_position / 100; p <= c->max_position; p *= 10) {
                const int limbs = first_limbs(f, p, 16);
                Squarings cost = 0;
                for (int j = 0; j < f.count; ++j) {
                    const std::uint64_t count = term_count(f, j, p, limbs);
                    const Squarings whole = range_cost(f, p, limbs, {j, 0, count});
                    Squarings parts = 0;
                    for (std::uint64_t q = 0; q < 1000; ++q)
                        parts += range_cost(f, p, limbs, {j, count / 1000 * q, q == 999 ? count : count / 1000 * (q + 1)});
                    EXPECT_EQ(whole, parts) << name << " at " << p << ", series " << j;
                    cost += whole;
                    largest = std::max(largest, whole);
                }
                // Ten times the position: ten times the terms, each a few bits dearer.
                if (before > 0) {
                    EXPECT_GT(cost, 10 * before) << name << " at " << p;
                    EXPECT_LT(cost, 12 * before) << name << " at " << p;
                }
                before = cost;
            }
        }
    }
    EXPECT_GT(largest, Squarings(1) << 64);
}

}  // namespace
}  // namespace hexlet::exact
