// The other constants: each formula's series against MPFR's constant.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "constants_mpfr.hpp"
#include "exact/constants.hpp"
#include "exact/engine.hpp"

namespace hexlet::exact {
namespace {

using testing::ConstantReference;

struct Case {
    const Constant* constant;
    const Formula* formula;
};

// Every formula of every constant but pi (whose own tests cover it).
std::vector<Case> cases()
{
    std::vector<Case> out;
    for (const Constant* c : constants)
        if (c != &pi_constant)
            for (int i = 0; i < c->count; ++i) out.push_back({c, c->formulas[i]});
    return out;
}

std::string label(const Case& c) { return std::string(c.constant->name) + " " + std::string(c.formula->name); }

RunOptions with_threads(unsigned t)
{
    RunOptions o;
    o.threads = t;
    return o;
}

// ---- the formulas, as the engine holds them ----

// sum_j sign c 2^(shift - step k) / (d (a k + b)^s) over the series of a
// formula, to `bits` bits, against the constant: the vectors and the
// engine's reading of them (powers of two out, c/d reduced) both checked.
TEST(ConstantFormulas, SeriesSumToTheConstant)
{
    constexpr long bits = 3200;
    for (const Constant* c : constants) {
        for (int i = 0; i < c->count; ++i) {
            const Formula& f = *c->formulas[i];
            mpfr_t sum, term, den, want;
            mpfr_inits2(bits + 64, sum, term, den, want, static_cast<mpfr_ptr>(nullptr));
            mpfr_set_ui(sum, 0, MPFR_RNDN);
            for (int j = 0; j < f.count; ++j) {
                const Series& s = f.series[j];
                for (unsigned long k = 0; static_cast<long>(f.step * k) < bits + 64; ++k) {
                    mpfr_set_ui(den, s.a * k + s.b, MPFR_RNDN);
                    mpfr_pow_ui(den, den, static_cast<unsigned long>(s.power), MPFR_RNDN);
                    mpfr_mul_ui(den, den, s.d, MPFR_RNDN);
                    mpfr_set_ui(term, s.c, MPFR_RNDN);
                    mpfr_div(term, term, den, MPFR_RNDN);
                    mpfr_mul_2si(term, term, s.shift - f.step * static_cast<long>(k), MPFR_RNDN);
                    const bool negative = (s.sign < 0) != (f.alternating && (k & 1));
                    (negative ? mpfr_sub : mpfr_add)(sum, sum, term, MPFR_RNDN);
                }
            }
            testing::mpfr_constant(want, std::string(c->name));
            mpfr_sub(want, want, sum, MPFR_RNDN);
            const bool close = mpfr_zero_p(want) || mpfr_get_exp(want) < -bits;
            EXPECT_TRUE(close) << c->name << " " << f.name << ": differs at 2^" << mpfr_get_exp(want);
            mpfr_clears(sum, term, den, want, static_cast<mpfr_ptr>(nullptr));
        }
    }
}

TEST(ConstantFormulas, SeriesTakeTheExpectedForm)
{
    // Powers of two out of c and d, c/d in lowest terms, and only pi's
    // series on the fast path.
    for (const Constant* c : constants) {
        for (int i = 0; i < c->count; ++i) {
            const Formula& f = *c->formulas[i];
            for (int j = 0; j < f.count; ++j) {
                const Series& s = f.series[j];
                EXPECT_EQ(s.c % 2, 1u) << c->name << " " << f.name << " " << j;
                EXPECT_EQ(s.d % 2, 1u) << c->name << " " << f.name << " " << j;
                EXPECT_EQ(std::gcd(s.c, s.d), 1u) << c->name << " " << f.name << " " << j;
                EXPECT_FALSE(s.a % 2 == 0 && s.b % 2 == 0) << c->name << " " << f.name << " " << j;
            }
        }
    }
    // zeta(3): 11264/672 = 2^5 * 11/21; 3456/672 = 2^2 * 9/7 (series 2 and 8).
    EXPECT_EQ(zeta3_base4096.series[1].c, 11u);
    EXPECT_EQ(zeta3_base4096.series[1].d, 21u);
    EXPECT_EQ(zeta3_base4096.series[7].c, 9u);
    EXPECT_EQ(zeta3_base4096.series[7].d, 7u);
    EXPECT_EQ(catalan_base4096.count, 21);
    EXPECT_EQ(zeta3_base4096.count, 23);
    EXPECT_TRUE(simple_series(log2_base16.series[0]));  // 8/(4k+1)
    EXPECT_FALSE(simple_series(log2_base16.series[3])); // 1/(4k+4) = 2^-2/(k+1)
}

}  // namespace
}  // namespace hexlet::exact
