#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/series.hpp"

namespace {

using hexlet::combine;
using hexlet::fraction;
using hexlet::ihex;
using hexlet::series;

std::string digits(const hexlet::Fraction& f) { return std::string(f.chx.begin(), f.chx.end()); }

struct Position {
    std::int32_t ic;
    const char* chx;
    double pid;  // the shortest decimal that identifies the double
};

// Positions the straightforward engine reaches in a few seconds; the higher
// ones are checked through the fast engine.
const Position positions[] = {
    {0, "243F6A8885A3", 0.14159265358979334},       // empty head, negative combination
    {1, "43F6A8885A30", 0.26548245743669185},
    {10, "A308D313198A", 0.6368534013395579},       // double rounding: 0.6368534013395584 otherwise
    {6005, "A28C0F586DFF", 0.634949645127562},      // pi has A28C0F586E00 here
    {99999, "535EA16C406C", 0.3256626977239867},
    {999999, "26C65E52CB29", 0.1514643623478706},
};

TEST(Fraction, MatchesTheTableOfPositions)
{
    for (const Position& p : positions) {
        hexlet::Fraction f = fraction(p.ic);
        EXPECT_EQ(f.pid, p.pid) << "ic " << p.ic;
        EXPECT_EQ(digits(f), p.chx) << "ic " << p.ic;
    }
}

TEST(Series, TailAloneAtTheFirstPosition)
{
    EXPECT_EQ(series(1, 0), 0.007184476414676226);
    EXPECT_EQ(series(4, 0), 0.25541281188299525);
    EXPECT_EQ(series(5, 0), 0.20500255763642358);
    EXPECT_EQ(series(6, 0), 0.17131707066649746);
}

TEST(Ihex, WritesExactlyTheDigitsOfTheFractionOfTheMagnitude)
{
    struct Case {
        double x;
        const char* chx;
    };
    const Case cases[] = {
        {0.5, "800000000000"},
        {-0.25, "400000000000"},     // the sign is dropped
        {1, "000000000000"},
        {0.0, "000000000000"},
        {3.75, "C00000000000"},      // only the fractional part
        {std::ldexp(1.0, -48), "000000000001"},
        {1 - std::ldexp(1.0, -53), "FFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        char chx[14] = "############";
        chx[12] = '#';
        ihex(c.x, 12, chx);
        EXPECT_EQ(std::string(chx, 12), c.chx) << c.x;
        EXPECT_EQ(chx[12], '#') << "wrote past the twelve digits for " << c.x;
    }
}

TEST(Combine, KeepsAPositiveCombinationAndLiftsANegativeOne)
{
    EXPECT_EQ(combine(0.25, 0, 0, 0), 0.0);                 // 4 * 0.25 = 1: fmod gives 0
    EXPECT_EQ(combine(0.3125, 0, 0, 0), 0.25);
    EXPECT_EQ(combine(0, 0.125, 0, 0), 0.75);               // -0.25 lifted by 1
    EXPECT_EQ(combine(0.75, 0.5, 0.5, 0.25), 0.25);         // 3 - 1 - 0.5 - 0.25
}

TEST(Combine, LiftingATinyNegativeValueCanGiveExactlyOne)
{
    // 1 + pid is rounded to extended, then to double: magnitudes up to
    // 2^-54 + 2^-65 end at exactly 1, where ihex gives twelve zeros.
    struct Case {
        double magnitude, pid;
    };
    const Case cases[] = {
        {std::ldexp(1.0, -60), 1.0},
        {std::ldexp(1.0, -54), 1.0},
        {std::ldexp(1.0, -54) + std::ldexp(1.0, -65), 1.0},
        {std::ldexp(1.0, -54) + std::ldexp(1.0, -64), 1 - std::ldexp(1.0, -53)},
        {std::ldexp(1.0, -53), 1 - std::ldexp(1.0, -53)},
    };
    for (const Case& c : cases) EXPECT_EQ(combine(0, 0, c.magnitude, 0), c.pid) << c.magnitude;
    char chx[12];
    ihex(combine(0, 0, std::ldexp(1.0, -54), 0), 12, chx);
    EXPECT_EQ(std::string(chx, 12), "000000000000");
}

}  // namespace
