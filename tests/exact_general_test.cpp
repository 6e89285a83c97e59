// The general series' arithmetic (exact/general): 128-bit products and
// exact quotients against GMP, and partial sums deep in the series, where
// the moduli pass 2^61, against GMP term by term.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/general.hpp"
#include "wide_inputs.hpp"

namespace hexlet::exact {
namespace {

using testing::to_mpz;
using testing::wide_inputs;
using testing::WideInputs;

// ---- 128-bit arithmetic against GMP (the kernels: exact_kernels128_test) ----

TEST(Modpow128, ProductsAndExactQuotientsMatchGmp)
{
    std::mt19937_64 rng(64);
    const WideInputs in = wide_inputs();
    mpz_t x, y, m, want, got, num;
    mpz_inits(x, y, m, want, got, num, nullptr);
    for (std::size_t i = 0; i < in.n.size(); i += 3) {
        const u128 n = in.n[i];
        to_mpz(m, n);
        const u128 a = ((u128(rng()) << 64) | rng()) % n, b = ((u128(rng()) << 64) | rng()) % n;
        to_mpz(x, a);
        to_mpz(y, b);
        mpz_mul(want, x, y);
        mpz_mod(want, want, m);
        to_mpz(got, mulmod128(a, b, n));
        ASSERT_EQ(mpz_cmp(got, want), 0) << i;

        // floor(c 2^E / M) mod 2^W from r = c 2^E mod M, E below, at and
        // beyond W.
        const int limbs = 1 + static_cast<int>(rng() % 5);
        const std::uint64_t c = (rng() % 30000) | 1;
        const std::uint64_t W = 64 * static_cast<std::uint64_t>(limbs);
        for (std::uint64_t E : {std::uint64_t(0), rng() % W, W - 1, W, W + rng() % 300}) {
            mpz_set_ui(num, c);
            mpz_mul_2exp(num, num, E);
            mpz_mod(x, num, m);  // r
            u128 r = 0;
            for (int w = 1; w >= 0; --w) r = (r << 64) | mpz_getlimbn(x, w);
            if (mpz_size(x) < 2) r = mpz_size(x) == 1 ? mpz_getlimbn(x, 0) : 0;
            mpz_fdiv_q(want, num, m);
            mpz_fdiv_r_2exp(want, want, W);
            std::uint64_t q[max_limbs];
            exact_quotient_wide(E, c, r, n, limbs, q);
            mpz_set_ui(got, 0);
            for (int w = limbs - 1; w >= 0; --w) {
                mpz_mul_2exp(got, got, 64);
                mpz_add_ui(got, got, q[w]);
            }
            ASSERT_EQ(mpz_cmp(got, want), 0) << "c " << c << ", E " << E << ", limbs " << limbs;
        }
    }
    mpz_clears(x, y, m, want, got, num, nullptr);
}

// ---- the general partial sums ----

// A range deep in a series at a large position, where the moduli pass 2^61
// (pi^2 and Catalan from about 10^9, zeta(3) from 10^5), against the sum of
// floor(2^W frac(c 2^E / M)) done by GMP term by term.
TEST(GeneralPartialSum, MatchesGmpOnWideModuli)
{
    struct Deep {
        const Formula* f;
        std::uint64_t position;
    };
    const Deep deep[] = {{&catalan_base4096, 1'000'000'000'000ULL},
                         {&pi2_base64, 3'000'000'000'000ULL},
                         {&pi2_base16, 1'000'000'000'000ULL},
                         {&zeta3_base4096, 90'000'000'000ULL},
                         {&log2_base2, 90'000'000'000'000'000ULL}};
    mpz_t num, den, q, sum;
    mpz_inits(num, den, q, sum, nullptr);
    for (const Deep& d : deep) {
        for (int j = 0; j < d.f->count; j += 3) {
            const int limbs = 2 + j % 2;
            const std::uint64_t W = 64 * static_cast<std::uint64_t>(limbs);
            const std::uint64_t head = term_count(*d.f, j, d.position, limbs);
            for (std::uint64_t k0 : {head / 3, head - 200}) {
                const std::uint64_t k1 = k0 + 200;
                const PartialSum ps = partial_sum(*d.f, j, k0, k1, d.position, limbs);
                const Series& s = d.f->series[j];
                mpz_set_ui(sum, 0);
                for (std::uint64_t k = k0; k < k1; ++k) {
                    const std::int64_t e = term_exponent(*d.f, j, d.position, limbs, k);
                    // floor(c 2^e / D) modulo 2^W, D = d n^s; for e >= W:
                    // (c 2^e - r) / D with r = c 2^e mod D, and c 2^e = 0
                    // modulo 2^W, so the quotient is -r / D modulo 2^W;
                    // D may be even (its factor 2^v cancels against 2^e).
                    // Near the end of the head e is small: divide directly.
                    ASSERT_GE(e, 0);
                    mpz_set_ui(den, s.a * k + s.b);
                    mpz_pow_ui(den, den, static_cast<unsigned long>(s.power));
                    mpz_mul_ui(den, den, s.d);
                    if (e < 100'000) {
                        mpz_set_ui(num, s.c);
                        mpz_mul_2exp(num, num, static_cast<mp_bitcnt_t>(e));
                        mpz_fdiv_q(q, num, den);
                        (s.sign < 0 ? mpz_sub : mpz_add)(sum, sum, q);
                        continue;
                    }
                    const mp_bitcnt_t v = mpz_scan1(den, 0);
                    mpz_fdiv_q_2exp(den, den, v);
                    mpz_set_ui(num, 2);
                    mpz_set_ui(q, static_cast<unsigned long>(e) - v);
                    mpz_powm(num, num, q, den);
                    mpz_mul_ui(num, num, s.c);
                    mpz_mod(num, num, den);  // r
                    mpz_neg(num, num);
                    mpz_set_ui(q, 1);
                    mpz_mul_2exp(q, q, W);
                    mpz_invert(den, den, q);
                    mpz_mul(num, num, den);
                    mpz_fdiv_r_2exp(q, num, W);
                    (s.sign < 0 ? mpz_sub : mpz_add)(sum, sum, q);
                }
                mpz_fdiv_r_2exp(sum, sum, W);
                Fixed want;
                want.limbs = limbs;
                for (int w = 0; w < limbs; ++w) want.w[w] = mpz_getlimbn(sum, w);
                // Each term is floored alone in both, the factor 2^v out or
                // not: the same integers.
                EXPECT_EQ(ps.value, want) << d.f->name << " series " << j << " at " << d.position << ", k " << k0;
            }
        }
    }
    mpz_clears(num, den, q, sum, nullptr);
}

}  // namespace
}  // namespace hexlet::exact
