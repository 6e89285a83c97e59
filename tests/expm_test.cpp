#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "engine/expm.hpp"

namespace {

using hexlet::expm;

// 16^p mod n in exact integer arithmetic.
std::uint64_t power_of_16(std::uint64_t p, std::uint64_t n)
{
    std::uint64_t r = 1 % n, b = 16 % n;
    for (; p; p >>= 1) {
        if (p & 1) r = r * b % n;
        b = b * b % n;
    }
    return r;
}

TEST(Expm, TableHoldsThePowersOfTwo)
{
    for (int i = 0; i < hexlet::ntp; ++i) EXPECT_EQ(hexlet::tp[i], std::ldexp(1.0, i)) << i;
}

struct Case {
    double p, ak, expected;
};

TEST(Expm, KnownValues)
{
    const Case cases[] = {
        {1, 1, 0},                          // unit modulus
        {16777216, 1, 0},
        {1, 9, 7},                          // one pass, no squaring
        {1, 17, 16},
        {1, 4, 0},
        {8, 9, 4},                          // a power of two as exponent
        {16777216, 4, 0},                   // the largest exponent: 24 squarings
        {16777216, 5, 1},
        {16777216, 6, 4},
        {16777216, 7, 2},
        {78, 94906266, 85204666},           // the largest exact modulus
        {78, 134217725, 33390720},          // exact residue 33390721: the last square is a tie
        {218, 94909809, 9859599},           // exact residue 9859600
    };
    for (const Case& c : cases) EXPECT_EQ(expm(c.p, c.ak), c.expected) << c.p << " " << c.ak;
}

TEST(Expm, ExactUpToTheLargestExactModulus)
{
    std::mt19937_64 rng(20261222);
    std::uniform_int_distribution<std::uint64_t> ps(1, 16777216), aks(1, 94906266);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t p = ps(rng), ak = i < 1000 ? 94906266 - i : aks(rng);
        ASSERT_EQ(expm(double(p), double(ak)), double(power_of_16(p, ak))) << p << " " << ak;
    }
}

TEST(Expm, EvenModuliStayExactAboveIt)
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<std::uint64_t> ps(1, 16777216), aks(94906267 / 2, 134217726 / 2);
    for (int i = 0; i < 5000; ++i) {
        std::uint64_t p = ps(rng), ak = 2 * aks(rng);
        ASSERT_EQ(expm(double(p), double(ak)), double(power_of_16(p, ak))) << p << " " << ak;
    }
}

// The same exponentiation in integers, with the product rounded as a
// double rounds it: r*r above 2^53 and odd is a tie between r*r - 1 and
// r*r + 1, and r*r - 1 (a multiple of 8) has the even significand.
std::uint64_t rounded_power_of_16(std::uint64_t p, std::uint64_t n)
{
    int top = 63 - __builtin_clzll(p);
    std::uint64_t r = 1;
    for (int bit = top; bit >= 0; --bit) {
        if (p >> bit & 1) r = 16 * r % n;
        if (bit > 0) {
            std::uint64_t square = r * r;
            if (square > (std::uint64_t{1} << 53) && (square & 1)) square -= 1;
            r = square % n;
        }
    }
    return r;
}

TEST(Expm, RoundsTiedSquaresToEvenAboveIt)
{
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::uint64_t> ps(1, 16777216), aks(94906267, 134217726);
    int departed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t p = ps(rng), ak = aks(rng) | 1;
        double r = expm(double(p), double(ak));
        ASSERT_EQ(r, double(rounded_power_of_16(p, ak))) << p << " " << ak;
        departed += r != double(power_of_16(p, ak));
    }
    EXPECT_GT(departed, 0);  // the model would be vacuous if no tie ever occurred
}

}  // namespace
