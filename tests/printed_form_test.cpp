#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "dialogue/printed_form.hpp"

namespace {

using hexlet::printed_form;

TEST(PrintedForm, Table)
{
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {0.5, "0.5"},
        {0.1, "0.10000000000000001"},
        {0.0001, "0.0001"},                                         // smallest in fixed notation
        {std::nextafter(1.0, 0.0), "0.99999999999999989"},
        {0.00009999999999999999, "9.9999999999999991e-05"},        // largest in exponent notation
        {1.2345e-5, "1.2345e-05"},
        {0.8879200528699694, "0.88792005286996944"},               // correct rounding gives ...45
        {0.961883587195361, "0.96188358719536104"},                // ...05 correctly rounded
        {0.0007404113704310118, "0.00074041137043101178"},         // ...77
        {8.094505930311914e-06, "8.0945059303119142e-06"},         // ...43
        {9.100219261418507e-10, "9.1002192614185068e-10"},         // ...69
        {0.634949645127562, "0.63494964512756202"},
        {0.14159265358979334, "0.14159265358979334"},
        {0.6368534013395579, "0.63685340133955792"},
        {0.777067765460872, "0.77706776546087197"},
        {0.06860478238412648, "0.068604782384126484"},             // zero after the point kept
        {1.0, "1"},
        {0.0, "0"},
        {-0.0, "0"},
        {-0.5, "-0.5"},
        {1e16, "10000000000000000"},
        {123456789012345678.0, "1.2345678901234568e+17"},          // exponent notation from 1e17
        {0.25, "0.25"},
    };
    for (const Case& c : cases) EXPECT_EQ(printed_form(c.v), c.text) << c.text;
}

// The significant digits of a decimal text, padded with zeros to 17.
long long seventeen_digits(const std::string& text)
{
    std::string digits;
    for (char c : text.substr(0, text.find('e'))) {
        if (c >= '0' && c <= '9' && !(digits.empty() && c == '0')) digits += c;
    }
    digits.resize(17, '0');
    return std::stoll(digits);
}

// Every printed value reads back as itself, and its 17 digits are those of
// the correctly rounded conversion or one unit off in the last of them.
TEST(PrintedForm, RoundTripsAndStaysWithinOneUnitOfCorrectRounding)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int off_by_one = 0;
    const int count = 200000;
    for (int i = 0; i < count; ++i) {
        double v = i % 4 == 0 ? std::ldexp(unit(rng), -int(rng() % 30)) : unit(rng);
        std::string text = printed_form(v);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;

        char correct[40];
        std::snprintf(correct, sizeof correct, "%.16e", v);
        long long difference = seventeen_digits(text) - seventeen_digits(correct);
        ASSERT_LE(std::llabs(difference), 1) << text << " against " << correct;
        off_by_one += difference != 0;
    }
    // About one value in 400 takes the other 17th digit.
    EXPECT_GT(off_by_one, count / 2000);
    EXPECT_LT(off_by_one, count / 100);
}

}  // namespace
