// Ternary formulas: the base-3 kernels and check ladders against GMP, the
// series against MPFR's constants, ternary digits against MPFR's, the bound
// of the error, and the retry after a run of 0s or 2s.
#include <gtest/gtest.h>
#include <gmp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "constants_mpfr.hpp"
#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/kernel_check.hpp"
#include "exact/modpow128.hpp"
#include "exact/ternary.hpp"
#include "exact/user_formula.hpp"

namespace hexlet::exact {
namespace {

using testing::ConstantReference;

struct Case {
    const Constant* constant;
    const Formula* formula;
};

// Every ternary formula: the ternary forms of the built-in constants.
std::vector<Case> cases()
{
    std::vector<Case> out;
    for (const Constant* c : constants)
        if (c->ternary)
            for (int i = 0; i < c->ternary->count; ++i) out.push_back({c->ternary, c->ternary->formulas[i]});
    return out;
}

std::string label(const Case& c) { return std::string(c.constant->name) + " " + std::string(c.formula->name); }

RunOptions with_threads(unsigned t)
{
    RunOptions o;
    o.threads = t;
    return o;
}

u128 gmp_pow3(std::uint64_t e, u128 n)
{
    mpz_t b, x, m;
    mpz_inits(b, x, m, static_cast<mpz_ptr>(nullptr));
    mpz_set_ui(b, 3);
    mpz_import(x, 1, -1, sizeof e, 0, 0, &e);
    const std::uint64_t words[2] = {static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(n >> 64)};
    mpz_import(m, 2, -1, 8, 0, 0, words);
    mpz_powm(x, b, x, m);
    u128 r = mpz_getlimbn(x, 0);
    if (mpz_size(x) > 1) r |= static_cast<u128>(mpz_getlimbn(x, 1)) << 64;
    mpz_clears(b, x, m, static_cast<mpz_ptr>(nullptr));
    return r;
}

// Moduli prime to 6 of every width from 3 bits to `bits`, the edges among
// them, and exponents from 0 to the top bit set.
template <class U>
void inputs(int low, int bits, std::vector<std::uint64_t>& e, std::vector<U>& n)
{
    std::mt19937_64 rng(static_cast<unsigned>(bits));
    auto add = [&](std::uint64_t x, U m) {
        while (m % 2 == 0 || m % 3 == 0) ++m;
        e.push_back(x);
        n.push_back(m);
    };
    for (int b = low; b <= bits; ++b)
        for (int i = 0; i < 24; ++i) {
            U m = (static_cast<U>(rng()) << 64 | rng()) >> (128 - b);
            m |= U(1) << (b - 1);
            add(rng() >> (i % 64), m);
        }
    const U top = (U(1) << bits) - 1;
    for (std::uint64_t x : {0ULL, 1ULL, 2ULL, 40ULL, 41ULL, 64ULL, ~0ULL, 1ULL << 63})
        for (U m : {U(5), U(7), top - 6, top - 2}) add(x, m);
}

TEST(TernaryKernels, PowersOfThreeMatchGmp)
{
    // Each kernel that runs here up to its base-3 limit and at both steps
    // of the floating-point ones (below 2^49 and up to 2^51); beyond its
    // limit a kernel asked for by name refuses.
    for (const int bits : {49, 51, 61}) {
        std::vector<std::uint64_t> e;
        std::vector<u128> wide;
        inputs<u128>(3, bits, e, wide);
        std::vector<std::uint64_t> n(wide.size()), inv(wide.size()), r(wide.size()), want(wide.size());
        for (std::size_t i = 0; i < n.size(); ++i) {
            n[i] = static_cast<std::uint64_t>(wide[i]);
            inv[i] = inverse64(n[i]);
            want[i] = static_cast<std::uint64_t>(gmp_pow3(e[i], n[i]));
        }
        for (Kernel k : {Kernel::automatic, Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma}) {
            if (!kernel_available(k)) continue;
            if (k != Kernel::automatic && (std::uint64_t(1) << (bits - 1)) >= modulus_limit(k, 3)) {
                EXPECT_THROW(pow3mod(e.data(), n.data(), inv.data(), r.data(), n.size(), k), std::invalid_argument)
                    << kernel_name(k) << " below 2^" << bits;
                continue;
            }
            // Partial groups as well as whole ones.
            for (std::size_t count : {n.size(), std::size_t(1), std::size_t(13), std::size_t(131)}) {
                std::fill(r.begin(), r.end(), ~0ULL);
                pow3mod(e.data(), n.data(), inv.data(), r.data(), count, k);
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(r[i], want[i]) << kernel_name(k) << ": 3^" << e[i] << " mod " << n[i];
            }
        }
        std::vector<std::uint64_t> b(n.size());
        pow3mod_barrett(e.data(), n.data(), b.data(), n.size());
        for (std::size_t i = 0; i < n.size(); ++i) {
            ASSERT_EQ(b[i], want[i]) << "Barrett: 3^" << e[i] << " mod " << n[i];
            if (i % 7 == 0) {
                ASSERT_EQ(pow3mod_reference(e[i], n[i]), want[i]) << "3^" << e[i] << " mod " << n[i];
            }
        }
    }
}

// A series' neighbouring terms near the floating-point limits, as the
// engine hands them over: every lane's exponent close to the others'.
TEST(TernaryKernels, SeriesNearTheFloatingPointLimits)
{
    for (const std::uint64_t top : {narrow_fp3_modulus_limit, fp3_modulus_limit}) {
        std::vector<std::uint64_t> e, n, inv;
        for (std::uint64_t k = 0; n.size() < 300; ++k) {
            const std::uint64_t m = top - 1 - 2 * k;
            if (m % 3 == 0) continue;
            e.push_back(6'000'000'000'000ULL - 6 * k);
            n.push_back(m);
            inv.push_back(inverse64(m));
        }
        for (Kernel k : {Kernel::automatic, Kernel::avx2, Kernel::avx512}) {
            if (!kernel_available(k)) continue;
            std::vector<std::uint64_t> r(n.size());
            pow3mod(e.data(), n.data(), inv.data(), r.data(), n.size(), k);
            for (std::size_t i = 0; i < n.size(); ++i)
                ASSERT_EQ(r[i], static_cast<std::uint64_t>(gmp_pow3(e[i], n[i]))) << kernel_name(k) << ": mod " << n[i];
        }
    }
}

TEST(TernaryKernels, WidePowersOfThreeMatchGmp)
{
    std::vector<std::uint64_t> e;
    std::vector<u128> n;
    inputs<u128>(60, 124, e, n);
    std::vector<std::uint64_t> inv(n.size());
    std::vector<u128> r(n.size()), b(n.size());
    for (std::size_t i = 0; i < n.size(); ++i) inv[i] = inverse64(static_cast<std::uint64_t>(n[i]));
    for (std::size_t count : {n.size(), std::size_t(3)}) {
        pow3mod128(e.data(), n.data(), inv.data(), r.data(), count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(r[i], gmp_pow3(e[i], n[i])) << "3^" << e[i] << " mod a " << (n[i] >> 64 ? 128 : 64) << "-bit n";
    }
    pow3mod128_barrett(e.data(), n.data(), b.data(), n.size());
    for (std::size_t i = 0; i < n.size(); ++i) {
        ASSERT_EQ(b[i], gmp_pow3(e[i], n[i])) << "Barrett: 3^" << e[i];
        if (i % 31 == 0) {
            ASSERT_EQ(pow3mod128_reference(e[i], n[i]), b[i]) << "3^" << e[i];
        }
    }
}

// A faulty base-3 kernel is found by the check, said as a power of 3, and
// the digits stay those of the clean pass.
TEST(TernaryKernels, CheckFindsAWrongPowerOfThree)
{
    RunOptions o = with_threads(2);
    o.check.every = 16;
    o.check.inject = [](u128 n, std::uint64_t e, u128& r) {
        if (e % 97 == 5) r = (r + 1) % n;
    };
    const Evaluation bad = evaluate(pi2_base729, 3000, 2, o);
    const Evaluation good = evaluate(pi2_base729, 3000, 2, with_threads(2));
    ASSERT_GT(bad.fault_count, 0u);
    EXPECT_EQ(bad.faults[0].base, 3);
    EXPECT_NE(fault_text(bad.faults[0]).find("returned 3^"), std::string::npos) << fault_text(bad.faults[0]);
    EXPECT_EQ(bad.value, good.value);
}

// floor(2^W frac(term)) summed with signs modulo 2^W, each term exactly by
// GMP: c 3^e mod D for e >= 0, c 2^W / (3^-e D) for e < 0, D = d n^s.
Fixed exact_range(const Formula& f, int series, std::uint64_t k0, std::uint64_t k1, std::uint64_t p, int limbs)
{
    const Series& s = f.series[series];
    const unsigned long W = 64 * static_cast<unsigned long>(limbs);
    mpz_t sum, D, x, t, three;
    mpz_inits(sum, D, x, t, three, static_cast<mpz_ptr>(nullptr));
    mpz_set_ui(three, 3);
    for (std::uint64_t k = k0; k < k1; ++k) {
        const std::int64_t e = static_cast<std::int64_t>(p - 1) + s.shift - static_cast<std::int64_t>(f.step * k);
        mpz_set_ui(D, s.a * k + s.b);
        mpz_pow_ui(D, D, static_cast<unsigned long>(s.power));
        mpz_mul_ui(D, D, s.d);
        if (e >= 0) {
            mpz_set_ui(t, static_cast<unsigned long>(e));
            mpz_powm(x, three, t, D);
            mpz_mul_ui(x, x, s.c);
            mpz_mod(x, x, D);
            mpz_mul_2exp(x, x, W);
        } else {
            mpz_pow_ui(t, three, static_cast<unsigned long>(-e));
            mpz_mul(D, D, t);
            mpz_set_ui(x, s.c);
            mpz_mul_2exp(x, x, W);
        }
        mpz_fdiv_q(x, x, D);
        const bool negative = (s.sign < 0) != (f.alternating && (k & 1));
        (negative ? mpz_sub : mpz_add)(sum, sum, x);
    }
    mpz_fdiv_r_2exp(sum, sum, W);
    Fixed out;
    out.limbs = limbs;
    for (int i = 0; i < limbs; ++i) out.w[i] = mpz_getlimbn(sum, i);
    mpz_clears(sum, D, x, t, three, static_cast<mpz_ptr>(nullptr));
    return out;
}

// Partial sums are exact sums of exact floors: equal to GMP's, term for
// term, on every path: odd and even denominators, 64-bit and 128-bit
// moduli, a denominator with 2^84 in it, terms with e < 0, one to three
// words.
TEST(TernaryFormulas, PartialSumsAreExact)
{
    // sum_k (-1/3)^k / (4 (k + 1)^2) and sum_k 9^-k / (2k + 1)^4, whose
    // moduli pass 2^61 from about position 3 * 10^4.
    static constexpr Formula quarter = bbp_type<1>("quarter", 2, 1, {1}, 1, 4, true, 3);
    static constexpr Formula fourth = bbp_type<2>("fourth", 4, 2, {1, 0}, 1, 1, false, 3);
    // Term k of pi^2's base-729 series 3 (12k + 4) with 3k + 1 = 7 2^40.
    const std::uint64_t k84 = (7 * (std::uint64_t(1) << 40) - 1) / 3;
    struct Range {
        const Formula* f;
        int series;
        std::uint64_t p, k0, k1;
    };
    std::vector<Range> ranges{{&quarter, 0, 1, 0, 60}, {&quarter, 0, 2000, 1900, 2100}, {&fourth, 0, 100'000, 49'800, 50'100},
                              {&pi2_base729, 2, 6 * k84 + 100, k84 - 40, k84 + 40},
                              {&pi2_base729, 5, 1'000'000'000'000ULL, 166'666'666'600ULL, 166'666'666'700ULL}};
    for (const Case& c : cases())
        for (int j = 0; j < c.formula->count; ++j) {
            const std::uint64_t head = term_count(*c.formula, j, 5000, 2);
            ranges.push_back({c.formula, j, 5000, 0, 50});
            ranges.push_back({c.formula, j, 5000, head - 50, head + 5});
        }
    ASSERT_EQ(pi2_base729.series[2].b, 4u);
    for (const Range& r : ranges)
        for (int limbs = 1; limbs <= 3; ++limbs) {
            const PartialSum got = partial_sum(*r.f, r.series, r.k0, r.k1, r.p, limbs);
            EXPECT_EQ(got.value, exact_range(*r.f, r.series, r.k0, r.k1, r.p, limbs))
                << r.f->name << " series " << r.series << " at " << r.p << ", terms " << r.k0 << " to " << r.k1 << ", "
                << limbs << " words";
        }
}

// The 128-bit powers of 3 are checked too: a wrong one is found on the
// 128-bit ladder, and the range computed again without kernels is exact.
TEST(TernaryKernels, CheckFindsAWrongWidePowerOfThree)
{
    KernelCheck check;
    check.every = 4;
    check.inject = [](u128 n, std::uint64_t, u128& r) {
        if (n >> 64) r = (r + 1) % n;
    };
    constexpr std::uint64_t p = 1'000'000'000'000ULL, k0 = 166'666'666'600ULL, k1 = k0 + 100;
    const PartialSum got = partial_sum(pi2_base729, 5, k0, k1, p, 2, Kernel::automatic, check);
    ASSERT_FALSE(got.faults.empty());
    EXPECT_NE(got.faults[0].kernel.find("(128-bit)"), std::string::npos) << got.faults[0].kernel;
    EXPECT_EQ(got.faults[0].base, 3);
    EXPECT_EQ(got.value, exact_range(pi2_base729, 5, k0, k1, p, 2));
}

// sum_j sign c 3^(shift - step k) / (d (a k + b)^s) to 3,200 bits against
// the constant: the vectors and their reduction to series both checked.
TEST(TernaryFormulas, SeriesSumToTheConstant)
{
    constexpr long bits = 3200;
    for (const Case& c : cases()) {
        const Formula& f = *c.formula;
        mpfr_t sum, term, den, want, three;
        mpfr_inits2(bits + 64, sum, term, den, want, three, static_cast<mpfr_ptr>(nullptr));
        mpfr_set_ui(sum, 0, MPFR_RNDN);
        for (int j = 0; j < f.count; ++j) {
            const Series& s = f.series[j];
            EXPECT_NE(s.c % 3, 0u) << label(c);
            EXPECT_NE(s.d % 3, 0u) << label(c);
            for (unsigned long k = 0; static_cast<long>(f.step * k) * 1585 / 1000 < bits + 64; ++k) {
                mpfr_set_ui(den, s.a * k + s.b, MPFR_RNDN);
                mpfr_pow_ui(den, den, static_cast<unsigned long>(s.power), MPFR_RNDN);
                mpfr_mul_ui(den, den, s.d, MPFR_RNDN);
                mpfr_set_ui(three, 3, MPFR_RNDN);
                mpfr_pow_si(three, three, s.shift - f.step * static_cast<long>(k), MPFR_RNDN);
                mpfr_mul_ui(term, three, s.c, MPFR_RNDN);
                mpfr_div(term, term, den, MPFR_RNDN);
                const bool negative = (s.sign < 0) != (f.alternating && (k & 1));
                (negative ? mpfr_sub : mpfr_add)(sum, sum, term, MPFR_RNDN);
            }
        }
        testing::mpfr_constant(want, std::string(c.constant->name));
        mpfr_sub(want, want, sum, MPFR_RNDN);
        EXPECT_TRUE(mpfr_zero_p(want) || mpfr_get_exp(want) < -bits) << label(c) << ": differs at 2^"
                                                                      << mpfr_get_exp(want);
        mpfr_clears(sum, term, den, want, three, static_cast<mpfr_ptr>(nullptr));
    }
}

TEST(TernaryDigits, FirstDigitsOfPiSquared)
{
    // pi^2 = 100.212110221102..._3, as the formula notes give it.
    EXPECT_EQ(compute_digits(pi2_base729, 1, 12, with_threads(2)).digits, "212110221102");
}

TEST(TernaryDigits, EveryPositionTo1000)
{
    const int counts[] = {1, 7, 16, 25, 40, 64};
    for (const Case& c : cases()) {
        auto& ref = ConstantReference::of(std::string(c.constant->name));
        const std::string all = ref.ternary(1, 1100);
        for (std::uint64_t p = 1; p <= 1000; ++p) {
            const int n = counts[p % 6];
            const Digits d = compute_digits(*c.formula, p, n, with_threads(1 + p % 3));
            ASSERT_EQ(d.digits, all.substr(p - 1, static_cast<std::size_t>(n)))
                << label(c) << " at " << p << ", " << n << " digits";
        }
    }
}

TEST(TernaryDigits, RandomPositionsTo100000)
{
    std::mt19937_64 rng(19);
    for (const Case& c : cases()) {
        auto& ref = ConstantReference::of(std::string(c.constant->name));
        for (int i = 0; i < 100; ++i) {
            const std::uint64_t p = 1 + rng() % 100'000;
            const int n = 1 + static_cast<int>(rng() % 40);
            const Digits d = compute_digits(*c.formula, p, n, with_threads(2));
            ASSERT_EQ(d.digits, ref.ternary(p, static_cast<std::uint64_t>(n))) << label(c) << " at " << p;
        }
    }
}

// |true fraction - value| < bound in ulps, against MPFR's fraction.
TEST(TernaryDigits, ErrorStaysWithinBound)
{
    std::mt19937_64 rng(3);
    for (const Case& c : cases()) {
        auto& ref = ConstantReference::of(std::string(c.constant->name));
        for (int limbs = 1; limbs <= 4; ++limbs) {
            for (int i = 0; i < 6; ++i) {
                const std::uint64_t p = i < 3 ? 1 + static_cast<std::uint64_t>(i) * 997 : 1 + rng() % 20'000;
                const Evaluation ev = evaluate(*c.formula, p, limbs, with_threads(2));
                const Fixed t = ref.ternary_fraction(p, limbs);
                Fixed diff = t;
                sub_from(diff, ev.value);
                if (diff.w[limbs - 1] >> 63) {
                    diff = ev.value;
                    sub_from(diff, t);
                }
                for (int w = 1; w < limbs; ++w) ASSERT_EQ(diff.w[w], 0u) << label(c) << " at " << p << ": far outside";
                EXPECT_LT(diff.w[0], ev.bound) << label(c) << " at " << p << ", " << limbs << " limbs";
            }
        }
        const Evaluation ev = evaluate(*c.formula, 5000, 2, with_threads(1));
        std::uint64_t terms = 0;
        for (int j = 0; j < c.formula->count; ++j) terms += term_count(*c.formula, j, 5000, 2);
        EXPECT_EQ(ev.bound, terms + omitted_bound * c.formula->count) << label(c);
        EXPECT_NEAR(static_cast<double>(terms) / 5000, terms_per_digit(*c.formula), 0.1) << label(c);
    }
}

// A run of 0s or 2s right after the digits asked for leaves one word short
// of proving them, and one more word settles them; digits followed by a 1
// are proven at once. 24 digits in one word leave room for about 8 more
// at log 2's bound near 10^4, so a run of nine decides it.
TEST(TernaryDigits, RunOfZerosOrTwosForcesRecomputation)
{
    constexpr int n = 24, run = 9;
    auto& ref = ConstantReference::of("log2");
    const std::string digits = ref.ternary(1, 100'000);
    std::vector<std::uint64_t> runs, plain;
    for (std::uint64_t q = 5'000; q + run <= digits.size() && runs.size() < 2; ++q) {
        const std::string stretch = digits.substr(q - 1, run);
        if (stretch == std::string(run, '0') || stretch == std::string(run, '2')) {
            runs.push_back(q - n);
            q += run;
        }
    }
    for (std::uint64_t q : {10'003ULL, 40'001ULL}) {
        while (digits[q - 1] != '1') ++q;
        plain.push_back(q - n);
    }
    ASSERT_EQ(runs.size(), 2u) << "no run of " << run << " 0s or 2s in log 2's first 10^5 ternary digits";
    for (std::uint64_t p : runs) {
        EXPECT_LT(proven_digits(evaluate(log2_base9, p, 1, with_threads(2))), n) << "at " << p;
        const Digits d = compute_digits(log2_base9, p, n, with_threads(2), 1);
        EXPECT_EQ(d.digits, digits.substr(p - 1, n)) << "at " << p;
        EXPECT_GE(d.attempts, 2) << "at " << p;
    }
    for (std::uint64_t p : plain) {
        const Digits d = compute_digits(log2_base9, p, n, with_threads(2), 1);
        EXPECT_EQ(d.digits, digits.substr(p - 1, n)) << "at " << p;
        EXPECT_EQ(d.attempts, 1) << "at " << p;
    }
}

// A user formula in a power of 3 gives the digits of the built-in
// ternary formula it restates, and its own against MPFR's.
TEST(TernaryUserFormulas, SameDigitsAsTheBuiltInOnesAndMpfr)
{
    const std::pair<const char*, const Formula*> same[] = {
        {"6*P(1,-3,2,(1,0))", &pisqrt3_base3},
        {"2/3*P(1, 9, 2, (1, 0))", &log2_base9},
        {"2/27*P(2,729,12,(243,-405,0,-81,-27,-72,-9,-9,0,-5,1,0))", &pi2_base729},
    };
    for (const auto& [text, builtin] : same) {
        const Formula& f = *user_constant(text).formulas[0];
        EXPECT_EQ(f.radix, 3) << text;
        for (std::uint64_t p : {1ULL, 1000ULL, 123'457ULL, 3'000'000ULL})
            EXPECT_EQ(compute_digits(f, p, 30, with_threads(4)).digits, compute_digits(*builtin, p, 30, with_threads(4)).digits)
                << text << " at " << p;
    }
    // sum_k (-1/3)^k / (k + 1) = 3 log(4/3); with (2/3) P(1,9,2,(1,0)) =
    // log 2, a parenthesised difference of bases -3 and 9 is 2 log(32/27).
    const std::pair<const char*, const char*> mpfr[] = {{"P(1,-3,1,(1))", "log:64/27"},
                                                        {"2*(P(1,-3,1,(1)) - 2/3*P(1,9,2,(1,0)))", "log:1024/729"}};
    for (const auto& [text, constant] : mpfr) {
        const Formula& f = *user_constant(text).formulas[0];
        const std::string all = ConstantReference::of(constant).ternary(1, 400);
        for (std::uint64_t p = 1; p <= 300; ++p)
            ASSERT_EQ(compute_digits(f, p, 20, with_threads(2)).digits, all.substr(p - 1, 20)) << text << " at " << p;
    }
}

// Every denominator a pass may meet at a constant's largest position, with
// the most words, stays below 2^124.
TEST(TernaryDigits, DenominatorsFitAtTheLargestPosition)
{
    for (const Case& c : cases()) {
        const Formula& f = *c.formula;
        for (int j = 0; j < f.count; ++j) {
            const Series& s = f.series[j];
            const std::uint64_t k = term_count(f, j, c.constant->max_position, max_limbs);
            u128 d = s.d;
            for (int i = 0; i < s.power; ++i) d *= static_cast<u128>(s.a * k + s.b);
            EXPECT_LT(d, u128(1) << 124) << label(c) << " series " << j;
        }
        // The last terms of the head compute without a range error.
        const std::uint64_t p = c.constant->max_position;
        const std::uint64_t k = term_count(f, 0, p, 2);
        EXPECT_NO_THROW(partial_sum(f, 0, k - 300, k + 1, p, 2)) << label(c);
    }
}

}  // namespace
}  // namespace hexlet::exact
