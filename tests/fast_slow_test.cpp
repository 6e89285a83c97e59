// fast_fraction against the straightforward engine at high positions, where
// squares are rounded: each comparison costs the straightforward engine
// 100 to 150 s of one core, hence the label slow.
#include <bit>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "engine/fast.hpp"
#include "engine/series.hpp"

namespace hexlet {
namespace {

void expect_same_as_fraction(std::int32_t ic)
{
    Fraction want = fraction(ic);
    Fraction got = fast_fraction(ic);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.pid), std::bit_cast<std::uint64_t>(want.pid))
        << "pid " << got.pid << " instead of " << want.pid;
    EXPECT_EQ(std::string(got.chx.begin(), got.chx.end()), std::string(want.chx.begin(), want.chx.end()));
}

TEST(FastEngineSlow, TopPositionMatchesFraction) { expect_same_as_fraction(max_ic); }

// A position between the known ones, with thousands of rounded squares.
TEST(FastEngineSlow, HighPositionMatchesFraction) { expect_same_as_fraction(14367229); }

}  // namespace
}  // namespace hexlet
