// Reading positions and counts.
#include <gtest/gtest.h>

#include "digits/numbers.hpp"

namespace hexlet::digits {
namespace {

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
        {"0^0", 1},
        {"0000000000000000000000000000001", 1},
        {"1^18446744073709551617", 1},
        {"00000000000000000000000000001e17", 100000000000000000ULL},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_position(c.text);
        EXPECT_TRUE(p.ok) << c.text << ": " << p.error;
        EXPECT_EQ(p.value, c.value) << c.text;
    }
}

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
        // Numbers of 2^64 and more, which must not wrap to a small position.
        {"18446744073709551617", "too large (at most 10^17)"},
        {"18446744073709551616", "too large"},
        {"1e18446744073709551617", "too large"},
        {"2^18446744073709551620", "too large"},
        {"18446744073709551617^1", "too large"},
        {"18446744073709551617e0", "too large"},
        {"4294967296^2", "too large"},
        {"1844674407370955162e1", "too large"},
        {"0^18446744073709551617", "at least 1"},
        {"0e18446744073709551617", "at least 1"},
        {"-18446744073709551617", "at least 1"},
        {"-1e", "not a position"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_position(c.text);
        EXPECT_FALSE(p.ok) << "'" << c.text << "' accepted as " << p.value;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << ": " << p.error;
    }
}

TEST(ExactPosition, CountsInRange)
{
    constexpr std::uint64_t top = ~std::uint64_t{0};
    const struct {
        const char* text;
        std::uint64_t lo, hi;
        std::uint64_t value;  // 0: refused
        const char* reason;
    } cases[] = {
        {"20", 1, 64, 20, ""},
        {"64", 1, 64, 64, ""},
        {"0064", 1, 64, 64, ""},
        {"18446744073709551615", 65, top, top, ""},
        {"0", 1, 64, 0, "digit count must be from 1 to 64"},
        {"65", 1, 64, 0, "digit count must be from 1 to 64"},
        {"18446744073709551620", 1, 64, 0, "digit count must be from 1 to 64"},
        {"18446744073709551622", 1, 1024, 0, "must be from 1 to 1024"},
        {"18446744073709551616", 65, top, 0, "must be from 65 to 18446744073709551615"},
        {"99999999999999999999999999999", 65, top, 0, "must be from 65"},
        {"100000000000000000000", 65, top, 0, "must be from 65"},  // the old reader took 2^62 (fuzzer)
        {"-1", 1, 64, 0, "digit count is not a number"},
        {"", 1, 64, 0, "digit count is not a number"},
        {"2e1", 1, 64, 0, "digit count is not a number"},
        {"x", 1, 64, 0, "digit count is not a number"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse_count(c.text, c.lo, c.hi, "digit count");
        EXPECT_EQ(p.ok, c.value != 0) << c.text << ": " << p.error;
        EXPECT_EQ(p.value, c.value) << c.text;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << ": " << p.error;
    }
}

}  // namespace
}  // namespace hexlet::digits
