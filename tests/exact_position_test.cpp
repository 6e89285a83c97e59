// Reading positions and counts.
#include <gtest/gtest.h>

#include "exact/position.hpp"

namespace hexlet::exact {
namespace {

// Three notations must give one value: plain decimal with leading zeros allowed, a power of ten
// after e or E, and base^exponent. The largest accepted value here is 10^17, written three ways;
// 2^56, about 7.2 * 10^16, still fits under it. A zero exponent gives 1, the smallest position.
TEST(ExactPosition, AcceptsDecimalAndPowers)
{
    const struct {
        const char* text;
        std::uint64_t value;
    } cases[] = {
        {"1", 1},
        {"1000000", 1000000},
        {"007", 7},
        {"1e12", 1000000000000ULL},
        {"5E6", 5000000},
        {"10^12", 1000000000000ULL},
        {"2^40", 1ULL << 40},
        {"2^56", 1ULL << 56},
        {"3^3", 27},
        {"1e17", 100000000000000000ULL},
        {"10^17", 100000000000000000ULL},
        {"100000000000000000", 100000000000000000ULL},
        {"1e0", 1},
        {"7^0", 1},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_position(c.text);
        EXPECT_TRUE(p.ok) << c.text << ": " << p.error;
        EXPECT_EQ(p.value, c.value) << c.text;
    }
}

// The reason depends on the value as well as the syntax: -5 is out of range, while +5 is not a
// position at all. 2^57, about 1.44 * 10^17, is just past the top. 2^64 would wrap to 0 in 64
// bits, so it must report "too large", not "at least 1".
TEST(ExactPosition, RejectsWithReason)
{
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "not a position"},
        {"abc", "not a position"},
        {"12x", "not a position"},
        {"1.5", "not a position"},
        {"1e", "not a position"},
        {"^3", "not a position"},
        {"2^^3", "not a position"},
        {"+5", "not a position"},
        {" 5", "not a position"},
        {"0", "at least 1"},
        {"0e5", "at least 1"},
        {"0^3", "at least 1"},
        {"-5", "at least 1"},
        {"-1e3", "at least 1"},
        {"100000000000000001", "too large"},
        {"1e18", "too large"},
        {"2^57", "too large"},
        {"2^64", "too large"},
        {"2^1000000000000", "too large"},
        {"99999999999999999999999999", "too large"},
        {"9e99999999999999999999", "too large"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_position(c.text);
        EXPECT_FALSE(p.ok) << "'" << c.text << "' accepted as " << p.value;
        // Matches a substring, so the rest of the message may change freely.
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << ": " << p.error;
    }
}

// Both bounds are inclusive, and the caller's label must appear in the error. Counts take no
// powers: 2e1 is refused although 20 is in range.
TEST(ExactPosition, CountsInRange)
{
    EXPECT_EQ(parse_count("20", 1, 64, "digit count").value, 20u);
    EXPECT_TRUE(parse_count("64", 1, 64, "digit count").ok);
    for (const char* bad : {"0", "65", "-1", "", "2e1", "x"}) {
        const Parsed p = parse_count(bad, 1, 64, "digit count");
        EXPECT_FALSE(p.ok) << bad;
        EXPECT_NE(p.error.find("digit count"), std::string::npos) << p.error;
    }
}

}  // namespace
}  // namespace hexlet::exact
