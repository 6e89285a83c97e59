// The exact engine's kernels for wide moduli (scalar128, the ifma ones on
// two and three limbs) against GMP, through pow2mod128's choice of them.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exact/modpow.hpp"
#include "exact/modpow128.hpp"
#include "edge_exponents.hpp"
#include "wide_inputs.hpp"

namespace hexlet::exact {
namespace {

using testing::low_inverses;
using testing::to_mpz;
using testing::wide_inputs;
using testing::WideInputs;

TEST(Modpow128, MatchesGmp)
{
    // The reference itself, on values small enough to check by hand.
    EXPECT_EQ(pow2mod128_reference(10, 1000), u128(24));
    EXPECT_EQ(pow2mod128_reference(124, (u128(1) << 124) - 1), u128(1));

    const WideInputs all = wide_inputs();
    mpz_t base, m, got, want;
    mpz_inits(base, m, got, want, nullptr);
    // Each kernel on the moduli of each of its ranges (the ifma kernel's
    // two-limb one, then its three-limb one, which takes every batch with
    // a modulus from 2^100 on, from 2^98 on for powers of 3), in batches of
    // uneven length so that padded groups are run too; powers of 3 on the
    // moduli prime to 3.
    struct Pass {
        Kernel kernel;
        u128 from, below;
        int base;
    };
    const u128 top = wide_modulus_limit;
    const Pass passes[] = {{Kernel::scalar, 0, top, 2},
                           {Kernel::ifma, (u128(1) << 52) + 1, ifma_wide_modulus_limit, 2},
                           {Kernel::ifma, u128(1) << 72, top, 2},
                           {Kernel::automatic, 0, top, 2},
                           {Kernel::ifma, (u128(1) << 52) + 1, ifma_wide3_modulus_limit, 3},
                           {Kernel::ifma, u128(1) << 72, top, 3},
                           {Kernel::automatic, 0, top, 3}};
    for (const Pass& pass : passes) {
        const Kernel k = pass.kernel;
        if (!kernel_available(k)) {
            std::printf("[  SKIPPED ] the %s kernel: this processor lacks its instructions\n", kernel_name(k));
            continue;
        }
        WideInputs in;
        for (std::size_t i = 0; i < all.n.size(); ++i)
            if (all.n[i] >= pass.from && all.n[i] < pass.below && (pass.base == 2 || all.n[i] % 3 != 0)) {
                in.e.push_back(all.e[i]);
                in.n.push_back(all.n[i]);
            }
        std::vector<u128> r(in.e.size());
        const std::vector<std::uint64_t> inv = low_inverses(in.n);
        auto run = pass.base == 2 ? pow2mod128 : pow3mod128;
        for (std::size_t i = 0, len = 1; i < in.e.size(); i += len, len = len * 3 % 200 + 1)
            run(&in.e[i], &in.n[i], &inv[i], &r[i], std::min(len, in.e.size() - i), k);
        mpz_set_ui(base, static_cast<unsigned long>(pass.base));
        for (std::size_t i = 0; i < in.e.size(); ++i) {
            to_mpz(m, in.n[i]);
            mpz_set_ui(want, in.e[i]);
            mpz_powm(want, base, want, m);
            to_mpz(got, r[i]);
            ASSERT_EQ(mpz_cmp(got, want), 0) << kernel_name(k) << ": " << pass.base << "^" << in.e[i] << " mod "
                                             << mpz_get_str(nullptr, 10, m);
        }
    }
    mpz_clears(base, m, got, want, nullptr);
}

// Single powers whose start, in the three-limb ifma kernel, has a second
// quotient estimated two above the true one (an error of 1.02 in 2^52),
// found among the moduli of zeta(3)'s series near position 10^9.
TEST(Modpow128, IfmaStartsWithQuotientsTwoOff)
{
    if (!kernel_available(Kernel::ifma)) GTEST_SKIP() << "this processor lacks IFMA";
    const std::pair<std::uint64_t, u128> cases[] = {
        {2014006466, (u128(0x000000109c1905ebULL) << 64) | 0xcd9b40dbc015e895ULL},
        {1472008178, (u128(0x0000002241f12b70ULL) << 64) | 0x7408e7982dba52f5ULL},
        {1200010490, (u128(0x0000002e8c3b4cbcULL) << 64) | 0xd2b4fd967f258c05ULL},
        {794011862, (u128(0x00000045dfbd2ffbULL) << 64) | 0xb285c18aebac967dULL},
        {552012074, (u128(0x00000056ebe4112eULL) << 64) | 0xc849ba6fcd60e465ULL}};
    mpz_t two, m, got, want;
    mpz_inits(two, m, got, want, nullptr);
    mpz_set_ui(two, 2);
    for (const auto& [e, n] : cases) {
        u128 r;
        const std::uint64_t inv = inverse64(static_cast<std::uint64_t>(n));
        pow2mod128(&e, &n, &inv, &r, 1, Kernel::ifma);
        to_mpz(m, n);
        mpz_set_ui(want, e);
        mpz_powm(want, two, want, m);
        to_mpz(got, r);
        EXPECT_EQ(mpz_cmp(got, want), 0) << "2^" << e << " mod " << mpz_get_str(nullptr, 10, m);
    }
    mpz_clears(two, m, got, want, nullptr);
}

// Every wide kernel takes every 64-bit exponent: exponents from 2^63 up on
// moduli just above each range's start (where a group's bound on the
// moduli's high part is 1) and near its top.
TEST(Modpow128, ExponentsWithTheTopBitSet)
{
    struct Range {
        Kernel kernel;
        u128 from, below;
        int base;
    };
    const Range ranges[] = {{Kernel::scalar, 3, wide_modulus_limit, 2},
                            {Kernel::ifma, (u128(1) << 52) + 1, ifma_wide_modulus_limit, 2},
                            {Kernel::ifma, u128(1) << 72, wide_modulus_limit, 2},
                            {Kernel::scalar, 5, wide_modulus_limit, 3},
                            {Kernel::ifma, (u128(1) << 52) + 1, ifma_wide3_modulus_limit, 3},
                            {Kernel::ifma, u128(1) << 72, wide_modulus_limit, 3}};
    std::mt19937_64 rng(63);
    mpz_t base, m, got, want;
    mpz_inits(base, m, got, want, nullptr);
    for (const Range& range : ranges) {
        if (!kernel_available(range.kernel)) continue;
        std::vector<std::uint64_t> e;
        std::vector<u128> n;
        while (n.size() < 200) {
            const int i = static_cast<int>(n.size());
            const u128 x =
                (i % 2 ? range.below - 1 - 2 * static_cast<u128>(rng() % 1000) : range.from + 2 * (rng() % 1000)) | 1;
            if (range.base == 3 && x % 3 == 0) continue;
            n.push_back(x);
            e.push_back(i % 7 == 6 ? rng() >> 8 : ~std::uint64_t(0) - rng() % (1ULL << 62));
        }
        std::vector<u128> r(n.size());
        const std::vector<std::uint64_t> inv = low_inverses(n);
        (range.base == 2 ? pow2mod128 : pow3mod128)(e.data(), n.data(), inv.data(), r.data(), n.size(), range.kernel);
        mpz_set_ui(base, static_cast<unsigned long>(range.base));
        for (std::size_t i = 0; i < n.size(); ++i) {
            to_mpz(m, n[i]);
            mpz_set_ui(want, e[i]);
            mpz_powm(want, base, want, m);
            to_mpz(got, r[i]);
            ASSERT_EQ(mpz_cmp(got, want), 0) << kernel_name(range.kernel) << ": " << range.base << "^" << e[i]
                                             << " mod " << mpz_get_str(nullptr, 10, m);
        }
    }
    mpz_clears(base, m, got, want, nullptr);
}

// The wide ifma steps hold their lower limbs with what is above 52 bits
// and carry without multiplying out, on bounds that are tightest at the
// edges of each range: just over 2^52 and under the two-limb limit (2^100,
// 2^98 for powers of 3), just over 2^72 and 2^100 and under 2^124 (three
// limbs), limbs of all ones or a low limb of 1, and 2^k +- 1, whose powers
// of 2 are +- powers of two (zero limbs, carries of 0, limbs of all ones).
// Random exponents with 0, 1, 2 and 2^59 among them, every other group of
// 64 on one exponent (steps that double or triple in all lanes or none).
// Powers of 2 and of 3 (on moduli prime to 3), against the scalar 128-bit
// kernel.
TEST(Modpow128, IfmaAtTheEdgesOfItsBounds)
{
    if (!kernel_available(Kernel::ifma)) GTEST_SKIP() << "this processor lacks IFMA";
    // A modulus of the family for a two-limb limit of 2^top.
    using Modulus = u128 (*)(std::mt19937_64&, int top);
    struct Family {
        const char* name;
        Modulus modulus;
    };
    static const Family families[] = {
        {"just over 2^52", [](std::mt19937_64& g, int) { return (u128(1) << 52) + 1 + 2 * (g() % (1 << 20)); }},
        {"just under the two-limb limit",
         [](std::mt19937_64& g, int top) { return (u128(1) << top) - 1 - 2 * (g() % (1 << 20)); }},
        {"two limbs, low one all ones",
         [](std::mt19937_64& g, int top) {
             return u128(1 + g() % ((1ULL << (top - 52)) - 1)) << 52 | ((u128(1) << 52) - 1);
         }},
        {"two limbs, low one 1",
         [](std::mt19937_64& g, int top) { return u128(1 + g() % ((1ULL << (top - 52)) - 1)) << 52 | 1; }},
        {"two limbs, 2^k + 1", [](std::mt19937_64& g, int top) { return (u128(1) << (53 + g() % (top - 53))) + 1; }},
        {"two limbs, 2^k - 1", [](std::mt19937_64& g, int top) { return (u128(1) << (53 + g() % (top - 53))) - 1; }},
        {"just over the two-limb limit",
         [](std::mt19937_64& g, int top) { return (u128(1) << top) + 1 + 2 * (g() % (1 << 20)); }},
        {"just over 2^100", [](std::mt19937_64& g, int) { return (u128(1) << 100) + 1 + 2 * (g() % (1 << 20)); }},
        {"just under 2^124", [](std::mt19937_64& g, int) { return (u128(1) << 124) - 1 - 2 * (g() % (1 << 20)); }},
        {"three limbs, low two all ones",
         [](std::mt19937_64& g, int) { return u128(1 + g() % ((1ULL << 20) - 1)) << 104 | ((u128(1) << 104) - 1); }},
        {"three limbs, low one 1",
         [](std::mt19937_64& g, int) {
             return u128(1 + g() % ((1ULL << 20) - 1)) << 104 | u128(g() >> 12) << 52 | 1;
         }},
        {"three limbs, 2^k + 1", [](std::mt19937_64& g, int) { return (u128(1) << (100 + g() % 24)) + 1; }},
        {"three limbs, 2^k - 1", [](std::mt19937_64& g, int) { return (u128(1) << (101 + g() % 23)) - 1; }},
    };
    static_assert(ifma_wide_modulus_limit == u128(1) << 100 && ifma_wide3_modulus_limit == u128(1) << 98);
    std::mt19937_64 rng(100);
    mpz_t base, m, want;
    mpz_inits(base, m, want, nullptr);
    for (const int b : {2, 3}) {
        const int top = b == 2 ? 100 : 98;
        mpz_set_ui(base, static_cast<unsigned long>(b));
        for (const Family& f : families) {
            SCOPED_TRACE(std::string(f.name) + ", powers of " + std::to_string(b));
            std::vector<std::uint64_t> e;
            std::vector<u128> n;
            auto exponent = [&rng] { return testing::edge_exponent(rng); };
            for (int group = 0; group < 256; ++group) {
                const std::uint64_t shared = exponent();
                for (int i = 0; i < 64; ++i) {
                    u128 x = f.modulus(rng, top);
                    while (b == 3 && x % 3 == 0) x = f.modulus(rng, top);
                    e.push_back(group % 2 ? shared : exponent());
                    n.push_back(x);
                }
            }
            auto run = b == 2 ? pow2mod128 : pow3mod128;
            std::vector<u128> r(n.size()), want128(n.size());
            const std::vector<std::uint64_t> inv = low_inverses(n);
            run(e.data(), n.data(), inv.data(), r.data(), n.size(), Kernel::ifma);
            run(e.data(), n.data(), inv.data(), want128.data(), n.size(), Kernel::scalar);
            for (std::size_t i = 0; i < n.size(); ++i) {
                if (r[i] == want128[i]) continue;
                // Which one is wrong, by GMP.
                to_mpz(m, n[i]);
                mpz_set_ui(want, e[i]);
                mpz_powm(want, base, want, m);
                FAIL() << b << "^" << e[i] << " mod " << mpz_get_str(nullptr, 10, m)
                       << ": ifma and scalar differ; GMP gives " << mpz_get_str(nullptr, 10, want);
            }
        }
    }
    mpz_clears(base, m, want, nullptr);
}

TEST(Modpow128, IfmaRefusesModuliBeyondItsRanges)
{
    if (!kernel_available(Kernel::ifma)) GTEST_SKIP() << "this processor lacks IFMA";
    const std::uint64_t e[2] = {1000, 1000};
    u128 r[2];
    // A batch that neither range holds whole; for powers of 3 the two-limb
    // range ends at 2^98, where that of powers of 2 goes on.
    for (u128 bad : {u128(1) << 100, (u128(1) << 52) - 1}) {
        const u128 n[2] = {(u128(1) << 70) + 1, bad | 1};
        const std::uint64_t inv[2] = {inverse64(static_cast<std::uint64_t>(n[0])),
                                      inverse64(static_cast<std::uint64_t>(n[1]))};
        EXPECT_THROW(pow2mod128(e, n, inv, r, 2, Kernel::ifma), std::invalid_argument);
    }
    const u128 n[2] = {(u128(1) << 70) + 3, (u128(1) << 98) + 3};  // both prime to 3
    const std::uint64_t inv[2] = {inverse64(static_cast<std::uint64_t>(n[0])),
                                  inverse64(static_cast<std::uint64_t>(n[1]))};
    EXPECT_THROW(pow3mod128(e, n, inv, r, 2, Kernel::ifma), std::invalid_argument);
    EXPECT_NO_THROW(pow2mod128(e, n, inv, r, 2, Kernel::ifma));
}

}  // namespace
}  // namespace hexlet::exact
