// The other constants: each formula's series against MPFR's constant, and
// proven digits against MPFR, with the bound and the retry after a 0/F run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "constants_mpfr.hpp"
#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/general.hpp"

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
// formula, to `bits` bits (over 1,000 decimal digits), against the
// constant: the vectors and the engine's reading of them (powers of two
// out, c/d reduced) both checked.
TEST(ConstantFormulas, SeriesSumToTheConstant)
{
    constexpr long bits = 3400;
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

// ---- digits against MPFR ----

TEST(ConstantDigits, FirstDigits)
{
    // As the issue lists them: the start of each fraction.
    const std::pair<const Constant*, const char*> first[] = {{&log2_constant, "B17217F7D1CF79AB"},
                                                             {&pi2_constant, "DE9E64DF22EF2D25"},
                                                             {&catalan_constant, "EA7CB89F409AE845"},
                                                             {&zeta3_constant, "33BA004F00621383"},
                                                             {&log3_constant, "193EA7AAD030A976"},
                                                             {&pisqrt3_constant, "70FF7724ACB762F7"},
                                                             {&log2sq_constant, "7AFEF7FE0B163AA1"}};
    for (const auto& [c, digits] : first)
        for (int i = 0; i < c->count; ++i)
            EXPECT_EQ(compute_digits(*c->formulas[i], 1, 16, with_threads(2)).digits, digits) << c->name;
}

TEST(ConstantDigits, EveryPositionTo1000)
{
    const int counts[] = {1, 7, 16, 20, 33, 64};
    for (const Case& c : cases()) {
        auto& ref = ConstantReference::of(std::string(c.constant->name));
        ref.reserve(1000, 5);
        for (std::uint64_t p = 1; p <= 1000; ++p) {
            const int n = counts[p % 6];
            const unsigned threads = 1 + p % 3;
            const Digits d = compute_digits(*c.formula, p, n, with_threads(threads));
            ASSERT_EQ(d.digits, ref.hex(p, n)) << label(c) << " at " << p << ", " << n << " digits";
        }
    }
}

// |true fraction - value| < bound, as for pi: in whole ulps against MPFR's
// truncated fraction.
void expect_within_bound(const Case& c, std::uint64_t p, int limbs)
{
    const Evaluation ev = evaluate(*c.formula, p, limbs, with_threads(2));
    const Fixed t = ConstantReference::of(std::string(c.constant->name)).fraction(p, limbs);
    Fixed diff = t;
    sub_from(diff, ev.value);
    if (diff.w[limbs - 1] >> 63) {
        diff = ev.value;
        sub_from(diff, t);
    }
    for (int i = 1; i < limbs; ++i) ASSERT_EQ(diff.w[i], 0u) << label(c) << " at " << p << ": far outside";
    EXPECT_LT(diff.w[0], ev.bound) << label(c) << " at " << p << ", " << limbs << " limbs";
}

TEST(ConstantDigits, ErrorStaysWithinBound)
{
    std::mt19937_64 rng(5);
    for (const Case& c : cases()) {
        ConstantReference::of(std::string(c.constant->name)).reserve(20'000, 4);
        for (int limbs = 1; limbs <= 4; ++limbs) {
            for (std::uint64_t p = 1; p <= 2000; p += 331) expect_within_bound(c, p, limbs);
            for (int i = 0; i < 2; ++i) expect_within_bound(c, 1 + rng() % 20'000, limbs);
        }
        // One ulp per computed term and two per series for the rest.
        const Evaluation ev = evaluate(*c.formula, 5000, 2, with_threads(1));
        std::uint64_t terms = 0;
        for (int j = 0; j < c.formula->count; ++j) terms += term_count(*c.formula, j, 5000, 2);
        EXPECT_EQ(ev.bound, terms + omitted_bound * c.formula->count) << label(c);
        EXPECT_NEAR(static_cast<double>(terms) / 5000, terms_per_digit(*c.formula), 0.1) << label(c);
    }
}

// The 0/F retry for log 2, as for pi: "0000" or "FFFF" right after the
// digits asked for leaves one word short of proving them.
TEST(ConstantDigits, RunOfZerosOrFsForcesRecomputation)
{
    constexpr int n = 8;
    auto& ref = ConstantReference::of("log2");
    const std::string digits = ref.all_hex(400'000);
    std::vector<std::uint64_t> runs, plain;
    for (std::uint64_t q = 100'000; q + 4 <= digits.size() && runs.size() < 2; ++q) {
        const std::string_view four(digits.data() + q - 1, 4);
        if (four == "0000" || four == "FFFF") runs.push_back(q - n);
    }
    for (std::uint64_t q : {100'003ULL, 300'001ULL}) {
        while (digits[q - 1] == '0' || digits[q - 1] == 'F') ++q;
        plain.push_back(q - n);
    }
    ASSERT_EQ(runs.size(), 2u) << "no 0000/FFFF runs in log 2's first 4*10^5 digits";
    for (const Formula* f : {&log2_base16, &log2_base2}) {
        for (std::uint64_t p : runs) {
            EXPECT_LT(proven_digits(evaluate(*f, p, 1, with_threads(4))), n) << f->name << " at " << p;
            const Digits d = compute_digits(*f, p, n, with_threads(4), 1);
            EXPECT_EQ(d.digits, digits.substr(p - 1, n)) << f->name << " at " << p;
            EXPECT_GE(d.attempts, 2) << f->name << " at " << p;
        }
        for (std::uint64_t p : plain) {
            const Digits d = compute_digits(*f, p, n, with_threads(4), 1);
            EXPECT_EQ(d.digits, digits.substr(p - 1, n)) << f->name << " at " << p;
            EXPECT_EQ(d.attempts, 1) << f->name << " at " << p;
        }
    }
}

// Every term a partial sum may compute at a constant's largest position
// (with the most words) has a modulus below 2^124; ten times further some
// has not, so the documented limit is the arithmetic's, not a guess.
TEST(ConstantDigits, ModuliFitUpToTheLargestPosition)
{
    auto fits = [](const Formula& f, std::uint64_t position) {
        for (int j = 0; j < f.count; ++j) {
            const std::int64_t top = term_exponent(f, j, position, max_limbs, 0) + 16;
            u128 m;
            int v;
            if (!term_modulus(f.series[j], static_cast<std::uint64_t>(top) / f.step + 1, m, v)) return false;
        }
        return true;
    };
    for (const Case& c : cases()) {
        EXPECT_LE(c.constant->max_position, max_position);
        EXPECT_TRUE(fits(*c.formula, c.constant->max_position)) << label(c);
        if (c.constant->max_position < max_position) {
            EXPECT_FALSE(fits(*c.formula, 10 * c.constant->max_position)) << label(c);
        }
    }
}

}  // namespace
}  // namespace hexlet::exact
