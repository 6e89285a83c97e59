// The decimal engine against pi from MPFR: digits, the error bound itself,
// the recomputation after a run of 9s or 0s, and the walk's kernels
// against the term-by-term definition (the longer cases are in
// exact_decimal_slow_test.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "exact/decimal.hpp"
#include "exact/decimal_walk.hpp"
#include "decimal_mpfr.hpp"
#include "decimal_test_helpers.hpp"
#include "run_length.hpp"

namespace hexlet::exact::decimal {
namespace {

using exact::testing::DecimalPiReference;
using testing::runnable_kernels;
using testing::with_threads;

std::vector<u64> primes_upto(u64 top)
{
    std::vector<u64> out;
    for (u64 n = 2; n <= top; ++n) {
        bool prime = true;
        for (u64 d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
        if (prime) out.push_back(n);
    }
    return out;
}

// Every prime the walk takes, alone (below 1024) and in groups, at powers of
// ten where the valuation of 10^m matters nowhere and where the terms
// outnumber m: each kernel gives the term-by-term residue.
TEST(DecimalWalk, EveryKernelMatchesTheDefinition)
{
    struct Case {
        u64 m, terms;
    } cases[] = {{0, 40}, {999, 900}, {12345, 2100}, {99999, 1500}};
    for (const Case& c : cases) {
        std::vector<u64> primes;
        for (u64 p : primes_upto(3 * c.terms))
            if (p >= walk_min_prime) primes.push_back(p);
        std::vector<u64> want(primes.size());
        for (std::size_t i = 0; i < primes.size(); ++i) {
            const PrimePart r = reference_part(primes[i], c.m, c.terms);
            want[i] = static_cast<u64>(r.residue);
        }
        for (Kernel k : runnable_kernels()) {
            std::vector<u64> res(primes.size()), mod(primes.size());
            walk_parts(primes.data(), primes.size(), c.m, c.terms, res.data(), mod.data(), k);
            for (std::size_t i = 0; i < primes.size(); ++i) {
                ASSERT_EQ(res[i], want[i]) << kernel_name(k) << ": p = " << primes[i] << ", m = " << c.m
                                           << ", N = " << c.terms;
                ASSERT_EQ(mod[i], static_cast<u64>(reference_part(primes[i], c.m, c.terms).modulus));
            }
        }
    }
}

// Every position to 2000 (to 600 under the sanitizers).
TEST(DecimalDigits, EveryLowPosition)
{
    const int counts[] = {1, 7, 16, 20, 33, 64};
    for (u64 p = 1; p <= hexlet::testing::run_length<u64>(2000, 600); ++p) {
        const int n = counts[p % 6];
        const unsigned threads = 1 + p % 3;
        ASSERT_EQ(compute_digits(p, n, with_threads(threads)).digits, DecimalPiReference::instance().digits(p, n))
            << "at " << p << ", " << n << " digits, " << threads << " threads";
    }
}

TEST(DecimalDigits, KnownValues)
{
    struct Case {
        u64 position;
        const char* digits;
    } cases[] = {{1, "1415926535"}, {1000, "938095257201"}, {100'000, "641260024379"}};
    for (const Case& c : cases) {
        const int n = static_cast<int>(std::string(c.digits).size());
        EXPECT_EQ(compute_digits(c.position, n, with_threads(0)).digits, c.digits) << c.position;
    }
}

// The fraction is in [value, value + bound): in whole ulps against MPFR's
// truncated fraction T (T <= true < T + 1), 0 <= T - value < bound.
TEST(DecimalDigits, TheBoundHolds)
{
    for (u64 p : {u64(1), u64(2), u64(50), u64(761), u64(4321), u64(77'777)})
        for (int limbs : {1, 2, 3, 6}) {
            const Evaluation ev = evaluate(p, limbs, with_threads(2));
            Fixed diff = DecimalPiReference::instance().fraction(p, limbs);
            sub_from(diff, ev.value);
            bool small = true;
            for (int i = 1; i < limbs; ++i) small = small && diff.w[i] == 0;
            EXPECT_TRUE(small && diff.w[0] < ev.bound)
                << "at " << p << " with " << limbs << " words: T - value = " << diff.w[limbs - 1] << "... (high word), "
                << "bound " << ev.bound;
        }
}

// The longest run of 9s or 0s in MPFR's first 10000 digits (the six 9s
// from position 762): for some digit count the digits that end just before
// it are not proven by the first attempt, and are by a later one.
TEST(DecimalDigits, RunOfNinesOrZerosTakesMoreWords)
{
    const std::string all = DecimalPiReference::instance().digits(1, 10'000);
    std::size_t best = 0, best_len = 0;
    for (std::size_t i = 0; i < all.size();) {
        std::size_t j = i;
        while (j < all.size() && all[j] == all[i]) ++j;
        if ((all[i] == '9' || all[i] == '0') && j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    ASSERT_GE(best_len, 6u);
    const u64 run_start = best + 1;  // its position
    int retried = 0;
    for (int n = 1; n <= max_digits && static_cast<u64>(n) < run_start; ++n) {
        const u64 position = run_start - static_cast<u64>(n);
        if (proven_digits(evaluate(position, first_limbs(position, n), with_threads(2)), n) >= n) continue;
        const Digits d = compute_digits(position, n, with_threads(2));
        EXPECT_GT(d.attempts, 1);
        EXPECT_EQ(d.digits, DecimalPiReference::instance().digits(position, n)) << position << ", " << n << " digits";
        ++retried;
    }
    EXPECT_GT(retried, 0) << "no digit count before the run at " << run_start << " of " << best_len << " needed more words";
}

TEST(DecimalDigits, RefusesWhatItCannotDo)
{
    EXPECT_THROW(compute_digits(0, 16, with_threads(1)), std::invalid_argument);
    EXPECT_THROW(compute_digits(max_position + 1, 16, with_threads(1)), std::invalid_argument);
    EXPECT_THROW(compute_digits(10, 0, with_threads(1)), std::invalid_argument);
    EXPECT_THROW(compute_digits(10, max_digits + 1, with_threads(1)), std::invalid_argument);
}

}  // namespace
}  // namespace hexlet::exact::decimal
