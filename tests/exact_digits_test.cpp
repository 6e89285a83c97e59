// The exact engine against pi from MPFR: digits, the error bound itself,
// the recomputation after a run of 0s or Fs, and the work units.
#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "exact/evaluation.hpp"
#include "exact_mpfr.hpp"

namespace hexlet::exact {
namespace {

using testing::PiReference;

const Formula* const formulas[] = {&bellard, &bbp};

RunOptions with_threads(unsigned t)
{
    RunOptions o;
    o.threads = t;
    return o;
}

TEST(ExactDigits, EveryPositionTo2000)
{
    const int counts[] = {1, 7, 16, 20, 33, 64};
    PiReference::instance().reserve(2000, 5);
    for (const Formula* f : formulas) {
        for (std::uint64_t p = 1; p <= 2000; ++p) {
            const int n = counts[p % 6];
            const unsigned threads = 1 + p % 3;
            const Digits d = compute_digits(*f, p, n, with_threads(threads));
            ASSERT_EQ(d.digits, PiReference::instance().hex(p, n))
                << f->name << " at " << p << ", " << n << " digits, " << threads << " threads";
        }
    }
}

TEST(ExactDigits, KnownValues)
{
    for (const Formula* f : formulas) {
        EXPECT_EQ(compute_digits(*f, 1'000'000, 14, with_threads(4)).digits, "26C65E52CB4593") << f->name;
        EXPECT_EQ(compute_digits(*f, 10'000'000, 14, with_threads(4)).digits, "17AF5863EFED8D") << f->name;
    }
}

// |true fraction - value| < bound, checked in whole ulps against MPFR's
// truncated fraction T, T <= true < T + 1: both T - value < bound (then
// true - value < T + 1 - value <= bound) and value - T < bound suffice.
void expect_within_bound(const Formula& f, std::uint64_t p, int limbs)
{
    const Evaluation ev = evaluate(f, p, limbs, with_threads(2));
    const Fixed t = PiReference::instance().fraction(p, limbs);
    Fixed diff = t;
    sub_from(diff, ev.value);  // T - value, modulo 1
    const bool negative = diff.w[limbs - 1] >> 63;
    if (negative) {
        diff = ev.value;
        sub_from(diff, t);  // value - T
    }
    for (int i = 1; i < limbs; ++i) ASSERT_EQ(diff.w[i], 0u) << f.name << " at " << p << ": far outside";
    EXPECT_LT(diff.w[0], ev.bound) << f.name << " at " << p << ", " << limbs << " limbs";
}

TEST(ExactDigits, ErrorStaysWithinBound)
{
    std::mt19937_64 rng(3);
    PiReference::instance().reserve(200'000, 4);
    for (const Formula* f : formulas) {
        for (int limbs = 1; limbs <= 4; ++limbs) {
            for (std::uint64_t p = 1; p <= 2000; p += 97) expect_within_bound(*f, p, limbs);
            for (int i = 0; i < 4; ++i) expect_within_bound(*f, 1 + rng() % 200'000, limbs);
        }
    }
}

TEST(ExactDigits, BoundCountsEveryTerm)
{
    // One ulp per computed term and two per series for the omitted rest.
    for (const Formula* f : formulas) {
        const Evaluation ev = evaluate(*f, 5000, 2, with_threads(1));
        std::uint64_t terms = 0;
        for (int j = 0; j < f->count; ++j) terms += term_count(*f, j, 5000, 2);
        EXPECT_EQ(ev.terms, terms);
        EXPECT_EQ(ev.bound, terms + omitted_bound * f->count);
        // About 2.8 (bellard) or 4 (bbp) terms per hex digit skipped.
        const double per_digit = static_cast<double>(terms) / 5000;
        EXPECT_NEAR(per_digit, f == &bellard ? 2.8 : 4.0, 0.1) << f->name;
    }
}

// A run of 0s or Fs right after the digits asked for puts the value within
// the bound of a digit boundary: one word cannot prove the digits, and the
// engine computes again with two.
TEST(ExactDigits, RunOfZerosOrFsForcesRecomputation)
{
    // From 10^5 on the bound of one word exceeds 2^16 ulps: with "0000" or
    // "FFFF" at digits n+1 .. n+4 the value is closer than that to a digit
    // boundary at n digits. A digit after n that is neither 0 nor F keeps it
    // 2^28 ulps away: proven at once.
    constexpr int n = 8;
    auto& pi = PiReference::instance();
    const std::string digits = pi.all_hex(1'000'000);
    std::vector<std::uint64_t> runs, plain;
    for (std::uint64_t q = 100'000; q + 4 <= digits.size() && runs.size() < 3; ++q) {
        const std::string_view four(digits.data() + q - 1, 4);
        if (four == "0000" || four == "FFFF") runs.push_back(q - n);  // the run starts after digit n of q - n
    }
    for (std::uint64_t q : {100'003ULL, 400'009ULL, 900'001ULL}) {
        while (digits[q - 1] == '0' || digits[q - 1] == 'F') ++q;
        plain.push_back(q - n);
    }
    ASSERT_EQ(runs.size(), 3u) << "no 0000/FFFF runs in the first 10^6 digits";
    for (const Formula* f : formulas) {
        for (std::uint64_t p : runs) {
            const std::string want = digits.substr(p - 1, n);
            const Evaluation one = evaluate(*f, p, 1, with_threads(4));
            EXPECT_LT(proven_digits(one), n) << f->name << " at " << p << ": " << digits.substr(p - 1, n + 4);
            const Digits d = compute_digits(*f, p, n, with_threads(4), 1);
            EXPECT_EQ(d.digits, want) << f->name << " at " << p;
            EXPECT_GE(d.attempts, 2) << f->name << " at " << p;
            EXPECT_EQ(d.limbs, d.attempts);  // from one word, one more per attempt
        }
        for (std::uint64_t p : plain) {
            const Digits d = compute_digits(*f, p, n, with_threads(4), 1);
            EXPECT_EQ(d.digits, digits.substr(p - 1, n)) << f->name << " at " << p;
            EXPECT_EQ(d.attempts, 1) << f->name << " at " << p;
        }
    }
}

TEST(ExactDigits, ProvenDigitsStopAtTheBound)
{
    Evaluation ev;
    ev.value.limbs = 1;
    ev.value.w[0] = 0x123456789ABCDEF0ULL;
    ev.bound = 0x0F;
    EXPECT_EQ(proven_digits(ev), 14);  // ...DEE1 to ...DEFF keeps 14 digits
    ev.bound = 0x10;
    EXPECT_EQ(proven_digits(ev), 13);  // ...DEE0 to ...DF00
    ev.bound = 0xF1;
    EXPECT_EQ(proven_digits(ev), 13);  // ...DEF0 - F1 crosses into ...DDFF
    ev.value.w[0] = 5;
    ev.bound = 6;
    EXPECT_EQ(proven_digits(ev), 0);  // the interval holds 0 = 1
    ev.value.w[0] = ~0ULL - 5;
    EXPECT_EQ(proven_digits(ev), 0);
}

TEST(ExactDigits, PartialSumsOfRangesAddUp)
{
    std::mt19937_64 rng(11);
    const std::uint64_t p = 77'777;
    for (const Formula* f : formulas) {
        for (int limbs : {1, 3}) {
            const Evaluation whole = evaluate(*f, p, limbs, with_threads(1));
            Fixed sum;
            sum.limbs = limbs;
            std::uint64_t error = 0;
            for (int j = 0; j < f->count; ++j) {
                const std::uint64_t count = term_count(*f, j, p, limbs);
                std::uint64_t k = 0;
                while (k < count) {
                    const std::uint64_t k1 = std::min(count, k + 1 + rng() % 5000);
                    const PartialSum part = partial_sum(*f, j, k, k1, p, limbs);
                    add_to(sum, part.value);
                    error += part.error;
                    k = k1;
                }
            }
            EXPECT_EQ(sum, whole.value) << f->name << ", " << limbs << " limbs";
            EXPECT_EQ(error + omitted_bound * f->count, whole.bound);
            // Terms past the head are below one ulp: zero.
            const PartialSum beyond = partial_sum(*f, 0, term_count(*f, 0, p, limbs) + 1, 1'000'000, p, limbs);
            EXPECT_EQ(beyond.value, Fixed{.limbs = limbs});
        }
    }
}

TEST(ExactDigits, SameSumForEveryThreadCountAndKernel)
{
    const Evaluation ref = evaluate(bellard, 300'001, 2, with_threads(1));
    for (unsigned t : {2u, 3u, 8u, 13u}) EXPECT_EQ(evaluate(bellard, 300'001, 2, with_threads(t)).value, ref.value) << t;
    RunOptions scalar = with_threads(3);
    scalar.kernel = Kernel::scalar;
    EXPECT_EQ(evaluate(bellard, 300'001, 2, scalar).value, ref.value);
}

TEST(ExactDigits, ProgressReachesTheTotal)
{
    RunOptions o = with_threads(3);
    std::uint64_t last_done = 0, last_total = 0;
    bool monotonic = true;
    o.progress = [&](std::uint64_t done, std::uint64_t total) {
        monotonic = monotonic && done >= last_done && done <= total;
        last_done = done;
        last_total = total;
    };
    const Evaluation ev = evaluate(bbp, 2'000'000, 2, o);
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(last_total, ev.terms);
    EXPECT_EQ(last_done, ev.terms);
}

TEST(ExactDigits, LargestPositionsStayInRange)
{
    // Moduli and exponents at 10^17 fit the scalar kernel; a few terms from
    // the start and the end of each head are computed there.
    for (const Formula* f : formulas) {
        for (int j = 0; j < f->count; ++j) {
            const std::uint64_t count = term_count(*f, j, max_position, 6);
            const Series& s = f->series[j];
            EXPECT_LT(s.a * count + s.b, scalar_modulus_limit) << f->name << " series " << j;
            const PartialSum tail = partial_sum(*f, j, count - 3, count, max_position, 6);
            const PartialSum head = partial_sum(*f, j, 0, 3, max_position, 6);
            EXPECT_EQ(tail.error + head.error, 6u);
        }
    }
    EXPECT_LE(first_limbs(bellard, max_position, max_digits), 6);
    EXPECT_LE(first_limbs(bbp, max_position, max_digits), 6);
}

TEST(ExactDigits, RejectsOutOfRange)
{
    EXPECT_THROW(compute_digits(bellard, 0, 16, with_threads(1)), std::invalid_argument);
    EXPECT_THROW(compute_digits(bellard, max_position + 1, 16, with_threads(1)), std::invalid_argument);
    EXPECT_THROW(compute_digits(bellard, 1, 0, with_threads(1)), std::invalid_argument);
    EXPECT_THROW(compute_digits(bellard, 1, max_digits + 1, with_threads(1)), std::invalid_argument);
}

}  // namespace
}  // namespace hexlet::exact
