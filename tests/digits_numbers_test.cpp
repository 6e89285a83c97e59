// Reading positions and counts.
#include <gtest/gtest.h>

#include "digits/numbers.hpp"

namespace hexlet::digits {
namespace {

// Feeds tables of texts to parse_position and parse_count and checks the Parsed that comes back:
// ok, value and error. Single numbers and powers come first, then their refusals, then arithmetic
// and bit positions with the whole message compared, and last counts within a range the caller
// gives. In the last two tables a value of 0 marks a refusal, which is free for that use because
// positions and the ranges tested start at 1. Rows are independent and use EXPECT, so one failing
// row does not hide the others.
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
    // A sign or a zero counts as "at least 1" only if the rest is well formed: "-1e3" is too
    // small, "-1e" is not a position. A zero base keeps that reason however long its exponent. The
    // long numbers are picked for what they would become in 64 bits: 18446744073709551617 is 2^64
    // + 1 and would wrap to 1, 1844674407370955162e1 is 2^64 + 4 and would wrap to 4, and the
    // exponent 18446744073709551620 would turn 2^n into 16.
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
        // Only a part of the message is matched here; the Expressions test compares whole
        // messages.
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << ": " << p.error;
    }
}

// Sums, differences and products of the forms above, and bit positions:
// the value, or the whole message.
TEST(ExactPosition, Expressions)
{
    // Products bind before sums, and sums run from the left: 10-3-2 is 5. The limit of 10^17
    // applies to the result, while a step may go up to 2^128 - 1:
    // 18446744073709551615*18446744073709551617 is (2^64 - 1)(2^64 + 1), exactly that maximum, and
    // subtracting down to 5 is accepted. Order matters, since 2^127-1+2^127 fits but 2^127+2^127-1
    // does not. A step that falls to 0 is refused even if the end is positive, as in 1-1+1.
    const struct {
        const char* text;
        std::uint64_t value;  // 0: refused with `error`
        // The first trouble from the left decides the message: 1.5e0+2^200 is not whole, though
        // its second term overflows. A lone 2^128 is "too large", and overflow is reported only
        // when arithmetic follows. A fraction needs an exponent, so 2.5e11 is read but 2.5 is not.
        const char* error;
    } cases[] = {
        {"10^17-1+1", 100000000000000000ULL, ""},
        {"2.5e11+1", 250000000001ULL, ""},
        {"1.25e12", 1250000000000ULL, ""},
        {"2^40-3", 1099511627773ULL, ""},
        {"4*10^12", 4000000000000ULL, ""},
        {"2+3*4", 14, ""},
        {"2*3+4", 10, ""},
        {"10-2*3", 4, ""},
        {"2*3^2", 18, ""},
        {"10-3-2", 5, ""},
        {"2*3*5-29", 1, ""},
        {"2.50e1", 25, ""},
        {"12.5E1", 125, ""},
        {"0.5e1", 5, ""},
        {"1.000e0", 1, ""},
        // Above the limit partway is fine, up to 2^128 - 1.
        {"10^17+1-1", 100000000000000000ULL, ""},
        {"18446744073709551615*18446744073709551617-340282366920938463463374607431768211450", 5, ""},
        {"340282366920938463463374607431768211455-340282366920938463463374607431768211454", 1, ""},
        {"2^127-1+2^127-340282366920938463463374607431768211454", 1, ""},
        {"340282366920938463463374607431768211456-1", 0,
         "position arithmetic overflows (a step reaches 2^128): '340282366920938463463374607431768211456-1'"},
        {"18446744073709551616*18446744073709551616-1", 0,
         "position arithmetic overflows (a step reaches 2^128): '18446744073709551616*18446744073709551616-1'"},
        {"2^127+2^127-1", 0, "position arithmetic overflows (a step reaches 2^128): '2^127+2^127-1'"},
        {"1e39-1", 0, "position arithmetic overflows (a step reaches 2^128): '1e39-1'"},
        {"2^200*0", 0, "position arithmetic overflows (a step reaches 2^128): '2^200*0'"},
        {"1.5e100000000000000000000000000000000000000000-1.5e100000000000000000000000000000000000000000+1", 0,
         "position arithmetic overflows (a step reaches 2^128): "
         "'1.5e100000000000000000000000000000000000000000-1.5e100000000000000000000000000000000000000000+1'"},
        {"10^17+1", 0, "position too large (at most 10^17): '10^17+1'"},
        {"2^57-2^40", 0, "position too large (at most 10^17): '2^57-2^40'"},
        {"2^128", 0, "position too large (at most 10^17): '2^128'"},
        {"5-5", 0, "position must be at least 1: '5-5'"},
        {"5-6", 0, "position must be at least 1: '5-6'"},
        {"-1+2", 0, "position must be at least 1: '-1+2'"},
        {"0+1", 0, "position must be at least 1 at every step: '0+1'"},
        {"1-1+1", 0, "position must be at least 1 at every step: '1-1+1'"},
        {"1-2+5", 0, "position must be at least 1 at every step: '1-2+5'"},
        {"3*0+1", 0, "position must be at least 1 at every step: '3*0+1'"},
        {"5*0", 0, "position must be at least 1 at every step: '5*0'"},
        {"1.5e0", 0, "position is not a whole number: '1.5e0'"},
        {"1.25e1+1", 0, "position is not a whole number: '1.25e1+1'"},
        {"1.5e0+2^200", 0, "position is not a whole number: '1.5e0+2^200'"},
        {"1+", 0, "not a position: '1+'"},
        {"+1", 0, "not a position: '+1'"},
        {"1++2", 0, "not a position: '1++2'"},
        {"1**2", 0, "not a position: '1**2'"},
        {"2^-3", 0, "not a position: '2^-3'"},
        {"1e+3", 0, "not a position: '1e+3'"},
        {"1.e3", 0, "not a position: '1.e3'"},
        {".5e3", 0, "not a position: '.5e3'"},
        {"2.5", 0, "not a position: '2.5'"},
        {"2.5*10^11", 0, "not a position: '2.5*10^11'"},
        {"1.5^2", 0, "not a position: '1.5^2'"},
        {"2^3^2", 0, "not a position: '2^3^2'"},
        {"1 + 2", 0, "not a position: '1 + 2'"},
        {"(1+2)", 0, "not a position: '(1+2)'"},
        // Bits after the point, from 1: hex digit P is bits 4P-3 to 4P.
        {"1b", 1, ""},
        {"5b", 2, ""},
        {"4000000000001b", 1000000000001ULL, ""},
        {"4*10^12+1b", 1000000000001ULL, ""},
        {"399999999999999997b", 100000000000000000ULL, ""},
        {"10b", 0, "bit 10 does not start a hex digit: hex digit 3 starts at bit 9, hex digit 4 at bit 13"},
        {"2b", 0, "bit 2 does not start a hex digit: hex digit 1 starts at bit 1, hex digit 2 at bit 5"},
        {"4*10^12b", 0,
         "bit 4000000000000 does not start a hex digit: hex digit 1000000000000 starts at bit 3999999999997, "
         "hex digit 1000000000001 at bit 4000000000001"},
        {"400000000000000000b", 0,
         "bit 400000000000000000 does not start a hex digit: hex digit 100000000000000000 starts at bit "
         "399999999999999997"},
        {"400000000000000001b", 0,
         "bit position too large (at most 399999999999999997, the first bit of hex digit 10^17): "
         "'400000000000000001b'"},
        {"2^200b", 0,
         "bit position too large (at most 399999999999999997, the first bit of hex digit 10^17): '2^200b'"},
        {"0b", 0, "position must be at least 1: '0b'"},
        {"-5b", 0, "position must be at least 1: '-5b'"},
        {"1.5e0b", 0, "position is not a whole number: '1.5e0b'"},
        {"b", 0, "not a position: 'b'"},
        {"5bb", 0, "not a position: '5bb'"},
        {"1b+4", 0, "not a position: '1b+4'"},
        {"5B", 0, "not a position: '5B'"},
    };
    // The suffix b covers the whole expression, so 4*10^12+1b is bit 4000000000001, and
    // (4000000000001 + 3) / 4 gives hex digit 1000000000001. Bit 10 lies inside digit 3, which
    // spans bits 9 to 12, so the message names both neighbours. Bit 4*10^17 is the last bit of
    // digit 10^17; the next digit is over the limit, so only one is named.
    for (const auto& c : cases) {
        const Parsed p = parse_position(c.text);
        EXPECT_EQ(p.ok, c.value != 0) << c.text << ": " << p.error;
        // Holds for refused rows too: a refusal must leave the value at 0.
        EXPECT_EQ(p.value, c.value) << c.text;
        EXPECT_EQ(p.error, c.error) << c.text;
    }
}

TEST(ExactPosition, CountsInRange)
{
    constexpr std::uint64_t top = ~std::uint64_t{0};
    // Counts are plain decimal: leading zeros pass, but a sign or an exponent makes the text no
    // number, unlike in a position, where "-1e3" is read and found too small. 18446744073709551620
    // is 2^64 + 4 and would wrap to 4, inside 1 to 64; 18446744073709551622 would wrap to 6. With
    // the upper bound at the largest 64-bit value, no wrapped result could exceed it, so the
    // overflow has to be noticed while reading.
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
        // The last argument names the quantity and opens the error message.
        const Parsed p = parse_count(c.text, c.lo, c.hi, "digit count");
        EXPECT_EQ(p.ok, c.value != 0) << c.text << ": " << p.error;
        EXPECT_EQ(p.value, c.value) << c.text;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << ": " << p.error;
    }
}

}  // namespace
}  // namespace hexlet::digits
