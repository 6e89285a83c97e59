// Formulas from the command line (exact/user_formula): the reader against
// a table of good and bad texts, the series it makes against the sum as
// written (MPFR, 3,200 bits) and against the constants they equal, and
// digits against MPFR and against the built-in formulas they restate.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "constants_mpfr.hpp"
#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/user_formula.hpp"
#include "run_length.hpp"

namespace hexlet::exact {
namespace {

// Options left at their defaults except for the thread count, which the digit tests vary because
// the digits must not depend on it.
RunOptions with_threads(unsigned t)
{
    RunOptions o;
    o.threads = t;
    return o;
}

TEST(UserFormulaReader, GoodFormulas)
{
    // One row: a text as typed, its canonical form, and the shape expected of the engine's
    // formula. `step` is the power of the radix that one term index k advances, so base 64 gives
    // step 6. `radix` defaults to 2, so the ternary rows alone spell it out.
    struct Good {
        const char* text;
        const char* canonical;
        int series, step;
        bool alternating;
        int radix = 2;
    };
    // The expected counts follow from bringing all the terms to one base and leaving out zero
    // coefficients. P(1,4,2,(1,0)) is one series in base 2^2; P(1,2,1,(1)) splits into two there,
    // which makes 3. For bases -8 and -2 the common step is 3: base -8 stays one series and base
    // -2 splits into three, and since 3 is odd the signs still alternate with k, giving 4 series.
    const Good good[] = {
        {"P(1, 4, 2, (1, 0))", "P(1,4,2,(1,0))", 1, 2, false},
        {"  P ( 1 ,4,2 , ( 1,0 ) ) ", "P(1,4,2,(1,0))", 1, 2, false},
        {"9/8*P(2, 64, 6, (16, -24, -8, -6, 1, 0))", "9/8*P(2,64,6,(16,-24,-8,-6,1,0))", 5, 6, false},
        {"(18/16) * P(2,64,6,(16,-24,-8,-6,1,0))", "9/8*P(2,64,6,(16,-24,-8,-6,1,0))", 5, 6, false},
        {"P(2,64,6,(16,-24,-8,-6,1,0))*9/8", "9/8*P(2,64,6,(16,-24,-8,-6,1,0))", 5, 6, false},
        {"P(1,16,4,(8,4,2,1))/16", "1/16*P(1,16,4,(8,4,2,1))", 4, 4, false},
        {"-P(1,2,1,(1)) + 2*P(1,4,2,(1,0))", "-P(1,2,1,(1))+2*P(1,4,2,(1,0))", 3, 2, false},
        {"+P(1,-2,1,(1))", "P(1,-2,1,(1))", 1, 1, true},
        // Alternating in base 4 and plain in base 2: base 8 would keep the
        // signs apart only with an odd split, so base 2^4, none alternating.
        {"P(1,-4,1,(1))+P(1,2,1,(1))", "P(1,-4,1,(1))+P(1,2,1,(1))", 6, 4, false},
        {"P(1,-8,1,(1))+P(1,-2,1,(1))", "P(1,-8,1,(1))+P(1,-2,1,(1))", 4, 3, true},
        {"P(4,16,1,(3))", "P(4,16,1,(3))", 1, 4, false},
        // Parenthesised sums, expanded into their terms.
        {"2*(P(1,4,2,(1,0)) - P(1,2,1,(1))/2)", "2*P(1,4,2,(1,0))-P(1,2,1,(1))", 3, 2, false},
        {"(2*P(1,4,2,(1,0)) - P(1,2,1,(1)))/3", "2/3*P(1,4,2,(1,0))-1/3*P(1,2,1,(1))", 3, 2, false},
        // Powers of 3: ternary formulas, one series per residue as in base 2.
        {"P(1, -3, 1, (1))", "P(1,-3,1,(1))", 1, 1, true, 3},
        {"6*P(1,-3,2,(1,0))", "6*P(1,-3,2,(1,0))", 1, 1, true, 3},
        {"P(1,9,2,(1,0))*2/3", "2/3*P(1,9,2,(1,0))", 1, 2, false, 3},
        {"-(P(1,9,2,(1,0)) - (P(1,3,1,(1))))", "-P(1,9,2,(1,0))+P(1,3,1,(1))", 3, 2, false, 3},
    };
    for (const Good& g : good) {
        const UserFormula u = parse_user_formula(g.text);
        EXPECT_EQ(canonical_text(u), g.canonical) << g.text;
        // The canonical form must be a fixed point: reading it and writing it again may change
        // nothing, or one formula could end up under two names.
        EXPECT_EQ(canonical_text(parse_user_formula(g.canonical)), g.canonical) << g.text;
        const Formula f = engine_formula(u, "user");
        EXPECT_EQ(f.count, g.series) << g.text;
        EXPECT_EQ(f.step, g.step) << g.text;
        EXPECT_EQ(f.alternating, g.alternating) << g.text;
        EXPECT_EQ(f.radix, g.radix) << g.text;
        // The same text, or its canonical form, is one constant.
        const Constant& c = user_constant(g.text);
        EXPECT_EQ(c.name, g.canonical);
        // Addresses are compared, not contents: both spellings must lead to the same Constant
        // object. The lookups by name, by hash and by formula below must come back to that object
        // too.
        EXPECT_EQ(&c, &user_constant(g.canonical));
        EXPECT_EQ(constant_named(g.canonical), &c);
        EXPECT_TRUE(is_user_constant(c));
        EXPECT_EQ(user_constant_of_hash(user_hash(c.name)), &c);
        EXPECT_EQ(user_constant_of_formula(*c.formulas[0]), &c);
    }
    // The loop above has already made the constant with this canonical text, so the null result is
    // due to the extra space alone.
    EXPECT_EQ(constant_named("P(1, 4,2,(1,0))"), nullptr) << "files carry only the canonical text";
    EXPECT_FALSE(is_user_constant(log3_constant));
}

TEST(UserFormulaReader, BadFormulasNameWhatIsWrong)
{
    // Each message is a fragment that must occur somewhere in the error, so a row may give just
    // the part that matters. The two series counts can be worked out: in base 2^12 the first
    // formula keeps its 24 series and base 8 splits four ways, 24 + 4 * 3 = 36; bases 2, 128 and
    // 32 meet at 2^35, giving 35 + 5 + 7 = 47.
    const std::pair<const char*, const char*> bad[] = {
        {"", "an empty formula"},
        {"P(1, 6, 2, (1, 0))", "term 1: b = 6 is not a power of 2"},
        {"P(1, 12, 1, (1))", "term 1: b = 12 is not a power of 2 or of 3"},
        {"P(1, 9, 2, (1, 0)) + P(1,4,2,(1,0))", "term 2: b = 4 is a power of 2, but term 1's b = 9 is a power of 3"},
        {"2*(P(1,4,2,(1,0))", "expected ')' to close the parenthesis, found the end"},
        {"(P(1,4,2,(1,0))))", "expected '+' or '-' between terms, found ')'"},
        {"((((((((((P(1,3,1,(1))))))))))", "parentheses nested more than 8 deep"},
        {"2*(P(1,4,2,(1,0)) - P(1,2,1,(1)))/0", "a zero denominator in the factor"},
        {"P(1,4,2,(1,0))*P(1,2,1,(1))", "expected a factor after P(...), found 'P'"},
        {"70001*P(1,3,1,(1))", "70001/1 times a power of 3; numerator and denominator must be below 65536"},
        {"P(1, 1, 1, (1))", "b = 1; |b| must be 2 or more"},
        {"P(1, -1, 1, (1))", "b = -1"},
        {"P(1, 0, 1, (1))", "b = 0"},
        {"P(1,4,2,(1,0)) + 1/0*P(1,2,1,(1))", "term 2: a zero denominator in the factor"},
        {"P(1,2,1,(1))/0", "a zero denominator"},
        {"0*P(1,2,1,(1))", "a factor of 0"},
        {"P(0, 2, 1, (1))", "degree s = 0; s must be 1 to 4"},
        {"P(5, 2, 1, (1))", "degree s = 5"},
        {"P(1, 4, 3, (1, 0))", "m = 3 but 2 coefficients A_j"},
        {"P(1, 4, 0, (1))", "m = 0"},
        {"P(1, 4, 2, (0, 0))", "every A_j is 0"},
        {"P(1, 4, 2, (1, 0)) x", "expected '+' or '-' between terms, found 'x' at character 20"},
        {"P(1, 4, 2, (1, 0)", "expected ')' to close P(, found the end"},
        {"Q(1, 4, 2, (1, 0))", "term 1: expected P(s, b, m, (A_1, ..., A_m)), found 'Q'"},
        {"P(1, 4, 2, (1, 0))+", "term 2: expected P("},
        {"P(1, 4, 2, (1, a))", "expected A_2, found 'a'"},
        {"P(1, 4, 2, 1, 0)", "expected '(' before A_1"},
        {"P(1, 4, 2, (1, 99999999999))", "A_2 beyond 2147483647"},
        {"70001*P(1,4,2,(1,0))", "70001/1 times a power of 2; numerator and denominator must be below 65536"},
        {"P(1,4,2,(1,0))/70001", "1/70001"},
        {"P(1,4096,24,(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1))+P(1,8,3,(1,1,1))",
         "needs 36 series in base 2^12; at most 32"},
        {"P(1,2,1,(1))+P(1,128,1,(1))+P(1,32,1,(1))", "needs 47 series in base 2^35; at most 32"},
    };
    for (const auto& [text, message] : bad) {
        try {
            // Reaching the next line means the text was accepted. ADD_FAILURE records that without
            // leaving the loop, so the remaining rows still run; an exception of another type is
            // not caught here and fails the test.
            const Constant& c = user_constant(text);
            ADD_FAILURE() << "accepted " << text << " as " << c.name;
        } catch (const FormulaError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << text << ": " << e.what();
        }
    }
}

// Degree 4 in base 16 with m = 8: the moduli (8k + j)^4 pass 2^124 near
// n = 2^31, position about 2^31 * 4 / 8 / 4.
TEST(UserFormulaReader, LargestPositionIsWhereTheModuliLeaveTheirPath)
{
    const Constant& c = user_constant("P(4,16,8,(1,1,1,1,1,1,1,1))");
    // The bounds bracket 2^31 / 8 = 2^28 = 268,435,456: the index k at which 8k + j reaches 2^31,
    // with one hex digit per k in base 16.
    EXPECT_GT(c.max_position, 200'000'000u);
    EXPECT_LT(c.max_position, 300'000'000u);
    const Formula& f = *c.formulas[0];
    // The last ten terms of the final series' head, at the largest position and with the most
    // words, must still compute without a range error.
    EXPECT_NO_THROW(partial_sum(f, 7, term_count(f, 7, c.max_position, max_limbs) - 10,
                                term_count(f, 7, c.max_position, max_limbs), c.max_position, max_limbs));
    // With degree 1 the denominators grow only as 2k + 1, so the general position limit applies
    // rather than one set by the moduli.
    EXPECT_EQ(user_constant("P(1,4,2,(1,0))").max_position, max_position);
}

// The value of a formula as written, sum_k b^-k sum_j A_j / (m k + j)^s
// times its factor, to `bits` bits.
void written_value(mpfr_t out, const UserFormula& u, long bits)
{
    // `out` must be initialised by the caller, and its precision governs the sum. The 64 spare
    // bits absorb rounding: base 2 runs to 3,264 terms at 3,200 bits, whose errors add up to
    // roughly a dozen bits.
    mpfr_t term, x;
    mpfr_inits2(bits + 64, term, x, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui(out, 0, MPFR_RNDN);
    for (const UserTerm& t : u.terms) {
        // a is log2 |b|, read off the trailing zeros: base -16 gives 4, so term k weighs 2^(-4k)
        // and the loop ends at k = 816 for 3,200 bits. This holds for powers of 2 only; an odd
        // base would give a = 0 and a loop that never ends.
        const long a = std::countr_zero(static_cast<std::uint64_t>(t.base < 0 ? -t.base : t.base));
        for (long k = 0; a * k < bits + 64; ++k) {
            for (std::size_t j = 0; j < t.A.size(); ++j) {
                // A is indexed from 0 while the written j starts at 1, hence the + 1; the number
                // of coefficients is m.
                mpfr_set_ui(x, static_cast<unsigned long>(t.A.size()) * k + j + 1, MPFR_RNDN);
                mpfr_pow_ui(x, x, static_cast<unsigned long>(t.s), MPFR_RNDN);
                mpfr_si_div(term, t.A[j] * t.num, x, MPFR_RNDN);
                mpfr_div_si(term, term, t.den, MPFR_RNDN);
                mpfr_mul_2si(term, term, -a * k, MPFR_RNDN);
                // The scaling above used |b|, so the sign of a negative base is put back here on
                // odd k.
                if (t.base < 0 && (k & 1)) mpfr_neg(term, term, MPFR_RNDN);
                mpfr_add(out, out, term, MPFR_RNDN);
            }
        }
    }
    mpfr_clears(term, x, static_cast<mpfr_ptr>(nullptr));
}

// The engine's series of a formula summed as the engine reads them.
void series_value(mpfr_t out, const Formula& f, long bits)
{
    // This reads the fields directly, independently of the kernels, as sign c 2^(shift - step k) /
    // (d (a k + b)^power). It scales by powers of 2, so it is for radix 2 formulas.
    mpfr_t term, den;
    mpfr_inits2(bits + 64, term, den, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui(out, 0, MPFR_RNDN);
    for (int j = 0; j < f.count; ++j) {
        const Series& s = f.series[j];
        for (unsigned long k = 0; static_cast<long>(f.step * k) < bits + 64; ++k) {
            mpfr_set_ui(den, s.a * k + s.b, MPFR_RNDN);
            mpfr_pow_ui(den, den, static_cast<unsigned long>(s.power), MPFR_RNDN);
            mpfr_mul_ui(den, den, s.d, MPFR_RNDN);
            mpfr_ui_div(term, s.c, den, MPFR_RNDN);
            // k is cast to a signed type because the exponent goes negative as soon as step k
            // exceeds shift.
            mpfr_mul_2si(term, term, s.shift - f.step * static_cast<long>(k), MPFR_RNDN);
            // Two minus signs cancel: in an alternating formula, a series with negative sign is
            // added at odd k and subtracted at even k.
            const bool negative = (s.sign < 0) != (f.alternating && (k & 1));
            (negative ? mpfr_sub : mpfr_add)(out, out, term, MPFR_RNDN);
        }
    }
    mpfr_clears(term, den, static_cast<mpfr_ptr>(nullptr));
}

// Each formula's series, against the sum as written and against the
// constant it equals, to 3,200 bits.
TEST(UserFormulaSeries, SumToTheFormulaAsWrittenAndToItsConstant)
{
    constexpr long bits = 3200;
    // A null constant means the series are compared with the written sum alone. As an example of
    // the others, P(1,2,1,(1)) / 2 is log 2 and P(1,4,2,(1,0)) is log 3, so their sum is log 6.
    const std::pair<const char*, const char*> cases[] = {
        {"P(1, 4, 2, (1, 0))", "log3"},
        {"P(1,2,1,(1))/2 + P(1,4,2,(1,0))", "log:6"},
        {"P(1,-2,1,(1))", "log:9/4"},                       // 2 log(3/2)
        {"P(1,-4,1,(1)) + P(1,2,1,(1))", "log:625/64"},      // 4 log(5/4) + 2 log 2
        {"P(1,-8,1,(1)) - 3*P(1,-2,1,(1))/8", nullptr},     // 8 log(9/8) - (3/4) log(3/2)
        {"9/8*P(2, 64, 6, (16, -24, -8, -6, 1, 0))", "pi2"},
        {"1/16*P(1,16,4,(8,4,2,1)) - P(1,4,2,(1,0))", "log:2/3"},
        {"P(1,16,8,(4,0,0,-2,-1,-1,0,0))", "pi"},
        {"P(4,16,1,(3))", nullptr},
    };
    for (const auto& [text, constant] : cases) {
        const UserFormula u = parse_user_formula(text);
        const Formula f = engine_formula(u, "user");
        mpfr_t want, got;
        mpfr_inits2(bits + 64, want, got, static_cast<mpfr_ptr>(nullptr));
        written_value(want, u, bits);
        series_value(got, f, bits);
        mpfr_sub(got, got, want, MPFR_RNDN);
        // Zero is tested first because MPFR's exponent has no meaning for it. Otherwise an
        // exponent below -3200 puts the difference under 2^-3200.
        EXPECT_TRUE(mpfr_zero_p(got) || mpfr_get_exp(got) < -bits) << text << ": series differ at 2^" << mpfr_get_exp(got);
        if (constant) {
            // `got` is reused for the constant, while `want` still holds the written sum. A
            // failure here alone therefore points to the formula or its constant, not to the
            // reduction to series.
            testing::mpfr_constant(got, constant);
            mpfr_sub(got, got, want, MPFR_RNDN);
            EXPECT_TRUE(mpfr_zero_p(got) || mpfr_get_exp(got) < -bits)
                << text << ": not " << constant << ", differs at 2^" << mpfr_get_exp(got);
        }
        mpfr_clears(want, got, static_cast<mpfr_ptr>(nullptr));
    }
}

// Digits of formulas that mix bases and signs against MPFR: every position
// to 1,000 and a few hundred to 10^5 (fewer under the sanitizers).
TEST(UserFormulaDigits, AgreeWithMpfr)
{
    const std::pair<const char*, const char*> cases[] = {
        {"P(1,-4,1,(1)) + P(1,2,1,(1))", "log:625/64"},
        {"P(1,2,1,(1))/2 + P(1,4,2,(1,0))", "log:6"},
    };
    // The fixed seed repeats the same positions and lengths on every run, so a failure can be
    // reproduced.
    std::mt19937_64 rng(19);
    for (const auto& [text, constant] : cases) {
        const Formula& f = *user_constant(text).formulas[0];
        auto& ref = testing::ConstantReference::of(constant);
        ref.reserve(100'000, 5);
        for (std::uint64_t p = 1; p <= hexlet::testing::run_length<std::uint64_t>(1000, 300); ++p) {
            // Lengths cycle through 1 to 64 and threads through 1 to 3; p = 64 asks for 1 digit on
            // 2 threads. As 64 and 3 share no factor, every pairing occurs within 192 positions,
            // which even the short run covers.
            const int n = 1 + static_cast<int>(p % 64);
            ASSERT_EQ(compute_digits(f, p, n, with_threads(1 + p % 3)).digits, ref.hex(p, n)) << text << " at " << p;
        }
        for (int i = 0; i < hexlet::testing::run_length(200, 50); ++i) {
            const std::uint64_t p = 1 + rng() % 100'000;
            // Lengths here range over 1 to max_digits, including those the cycle above does not
            // reach if the maximum is greater than 64.
            const int n = 1 + static_cast<int>(rng() % max_digits);
            ASSERT_EQ(compute_digits(f, p, n, with_threads(4)).digits, ref.hex(p, n)) << text << " at " << p;
        }
    }
}

// A user formula that restates a built-in one gives its digits (the last
// position 10^6 under the sanitizers).
TEST(UserFormulaDigits, SameAsTheBuiltInFormulaTheyRestate)
{
    const std::pair<const char*, const Formula*> cases[] = {
        {"P(1, 16, 8, (4, 0, 0, -2, -1, -1, 0, 0))", &bbp},
        {"P(1, 4, 2, (1, 0))", &log3_base4},
        {"1/16*P(1,16,4,(8,4,2,1))", &log2_base16},
        {"9/8*P(2,64,6,(16,-24,-8,-6,1,0))", &pi2_base64},
        {"1/672*P(3,4096,24,(2048,-11264,-1024,11776,-512,4096,256,3456,128,-704,-64,-128,-32,-176,16,216,8,64,"
         "-4,46,-2,-11,1,0))",
         &zeta3_base4096},
    };
    for (const auto& [text, builtin] : cases) {
        const Formula& f = *user_constant(text).formulas[0];
        // The built-in formula serves as the reference, so the positions can go far beyond the
        // 10^5 compared with MPFR above.
        for (std::uint64_t p : {1ULL, 1000ULL, 123'457ULL, hexlet::testing::run_length(10'000'000ULL, 1'000'000ULL)}) {
            EXPECT_EQ(compute_digits(f, p, 24, with_threads(8)).digits, compute_digits(*builtin, p, 24, with_threads(8)).digits)
                << text << " at " << p;
        }
    }
}

}  // namespace
}  // namespace hexlet::exact
