// The fast engine's kernels against the definitions: the modular power
// against expm, the quotients against the extended division of series().
#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/expm.hpp"
#include "engine/fast.hpp"
#include "engine/series.hpp"

namespace hexlet {
namespace {

// 16^p mod ak in exact integer arithmetic, for telling the rounded results apart.
std::uint64_t exact_powmod16(std::uint64_t p, std::uint64_t ak)
{
    unsigned __int128 r = 1 % ak, b = 16 % ak;
    for (; p > 0; p >>= 1) {
        if (p & 1) r = r * b % ak;
        b = b * b % ak;
    }
    return static_cast<std::uint64_t>(r);
}

class KernelPath : public ::testing::TestWithParam<Kernel> {
protected:
    void SetUp() override
    {
        if (!kernel_available(GetParam()))
            GTEST_SKIP() << "this processor cannot run the " << kernel_name(GetParam()) << " kernel";
    }

    std::vector<double> run(const std::vector<std::uint32_t>& p, const std::vector<std::uint32_t>& ak)
    {
        std::vector<double> t(p.size(), -1);
        powmod16(GetParam(), p.data(), ak.data(), t.data(), p.size());
        return t;
    }

    // Checks every element against expm; returns how many of them differ
    // from the exact residue (the rounded odd squares).
    int expect_expm(const std::vector<std::uint32_t>& p, const std::vector<std::uint32_t>& ak)
    {
        std::vector<double> t = run(p, ak);
        int inexact = 0, faults = 0;
        for (std::size_t i = 0; i < p.size(); ++i) {
            double want = expm(p[i], ak[i]);
            if (t[i] != want && ++faults <= 10)
                ADD_FAILURE() << "p = " << p[i] << ", ak = " << ak[i] << ": " << t[i] << " instead of " << want;
            inexact += want != static_cast<double>(exact_powmod16(p[i], ak[i]));
        }
        EXPECT_EQ(faults, 0);
        return inexact;
    }
};

TEST_P(KernelPath, KnownValues)
{
    struct Case { std::uint32_t p, ak; double t; };
    const Case cases[] = {
        {1, 9, 7}, {1, 17, 16}, {1, 4, 0}, {8, 9, 4},
        {16777216, 1, 0}, {1, 1, 0}, {16777216, 4, 0}, {16777216, 5, 1},
        {16777216, 6, 4}, {16777216, 7, 2},
        {78, 94906266, 85204666},    // exact
        {78, 134217725, 33390720},   // exact residue 33390721: the last square is rounded
        {218, 94909809, 9859599},    // exact residue 9859600
    };
    std::vector<std::uint32_t> p, ak;
    for (const Case& c : cases) {
        p.push_back(c.p);
        ak.push_back(c.ak);
    }
    std::vector<double> t = run(p, ak);
    for (std::size_t i = 0; i < p.size(); ++i)
        EXPECT_EQ(t[i], cases[i].t) << "p = " << p[i] << ", ak = " << ak[i];
    expect_expm(p, ak);
}

// Whole groups sharing one exponent, with small moduli: the leading bits
// that every lane shares are taken as a power of 16, which must still be
// reduced where it reaches ak.
TEST_P(KernelPath, SharedExponentsSmallModuli)
{
    for (std::uint32_t pe : {1u, 2u, 3u, 5u, 6u, 7u, 13u, 100u, 1048581u, 16777216u}) {
        std::vector<std::uint32_t> p, ak;
        for (std::uint32_t a = 1; a <= 100; ++a) {
            p.push_back(pe);
            ak.push_back(a);
        }
        expect_expm(p, ak);
    }
}

// Random arguments over the whole range, half of them odd moduli above
// 94906266 where squares get rounded; the lengths leave partial groups.
TEST_P(KernelPath, RandomArgumentsMatchExpm)
{
    std::mt19937_64 rng(20240601);
    std::uniform_int_distribution<std::uint32_t> any_p(1, 16777216), any_ak(1, 134217726);
    std::uniform_int_distribution<std::uint32_t> high_odd(94906267 / 2, 134217725 / 2);
    std::uniform_int_distribution<int> bits(1, 25);
    int inexact = 0;
    for (std::size_t n : {1u, 3u, 31u, 33u, 100000u}) {
        std::vector<std::uint32_t> p(n), ak(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Exponents of every length, so that groups mix lengths.
            std::uint32_t pi = any_p(rng) >> (25 - bits(rng));
            p[i] = pi == 0 ? 1 : pi;
            ak[i] = i % 2 ? 2 * high_odd(rng) + 1 : any_ak(rng);
        }
        inexact += expect_expm(p, ak);
    }
    EXPECT_GT(inexact, 1000) << "the rounded squares were hardly exercised";
}

// The arguments exactly as the head of a series passes them: consecutive k
// at the top position, where they cross bit-length and rounding boundaries.
TEST_P(KernelPath, SeriesArgumentsMatchExpm)
{
    const std::int32_t ic = 16777216;
    int inexact = 0;
    for (int m : {1, 4, 5, 6}) {
        for (std::int32_t k0 : {0, 8388600, 11863270, 12000000, 16777216 - 5000}) {
            std::vector<std::uint32_t> p, ak;
            for (std::int32_t k = k0; k < k0 + 5000 && k < ic; ++k) {
                p.push_back(static_cast<std::uint32_t>(ic - k));
                ak.push_back(static_cast<std::uint32_t>(8 * k + m));
            }
            inexact += expect_expm(p, ak);
        }
    }
    EXPECT_GT(inexact, 100);
}

// Powers and quotients in one pass, and their head words, as the engine
// computes a block: against expm(p, ak) / ak rounded to extended. Head
// arguments at the top position, with rounded squares, and a length that
// leaves a partial group.
TEST_P(KernelPath, HeadQuotientsMatchDefinition)
{
    const std::int32_t ic = 16777216;
    std::vector<std::uint32_t> p, ak;
    for (int m : {1, 5, 6})
        for (std::int32_t k = 12000000 - 3001 * m; k < 12000000 + 1000; ++k) {
            p.push_back(static_cast<std::uint32_t>(ic - k));
            ak.push_back(static_cast<std::uint32_t>(8 * k + m));
        }
    std::vector<Quotient> q(p.size());
    head_quotients(GetParam(), p.data(), ak.data(), q.data(), q.size());
    // The head words alone, from a start that leaves a partial group at both ends.
    std::vector<std::uint64_t> h(p.size());
    head_words(GetParam(), p.data() + 3, ak.data() + 3, h.data() + 3, h.size() - 3);
    head_words(GetParam(), p.data(), ak.data(), h.data(), 3);
    int faults = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        Quotient want = to_quotient(static_cast<long double>(expm(p[i], ak[i])) / static_cast<double>(ak[i]));
        if ((q[i].hi != want.hi || q[i].lo != want.lo || h[i] != want.hi) && ++faults <= 10)
            ADD_FAILURE() << "p = " << p[i] << ", ak = " << ak[i];
    }
    EXPECT_EQ(faults, 0);
}

// The head words of a series' terms with the arguments made from k, as the
// engine computes a block, against expm(p, ak) / ak rounded to extended:
// ranges whose exponents cross a power of two inside a group, that start at
// k = 0 (ak = 1), that end at p = 1, that straddle the moduli whose squares
// stop being exact, and lengths that leave a partial group. Nothing outside
// the n words may be written.
TEST_P(KernelPath, SeriesHeadWordsMatchDefinition)
{
    struct Case {
        std::int32_t ic, k0;
        std::uint32_t m;
        std::size_t n;
    };
    const Case cases[] = {
        {(1 << 20) + 50, 0, 1, 300},      // p crosses 2^20 in the first group, ak from 1
        {(1 << 20) + 50, 37, 4, 256},     // the same, groups starting elsewhere
        {5000, 4000, 6, 1000},            // down to p = 1
        {16777216, 11863283 - 200, 1, 1000},  // 8k + 1 crosses the exact squares
        {16777216, 16777216 - 8192, 5, 8192}, // the last block at the top position
        {16777216, 8192 * 100, 6, 100},   // a partial group alone
    };
    for (const Case& c : cases) {
        std::vector<std::uint64_t> h(c.n + 16, 0xdeadbeef);
        std::uint64_t* out = h.data() + 8;
        series_head_words(GetParam(), c.ic, c.k0, c.m, out, c.n);
        int faults = 0;
        for (std::size_t i = 0; i < c.n; ++i) {
            const auto p = static_cast<std::uint32_t>(c.ic - c.k0 - static_cast<std::int32_t>(i));
            const auto ak = static_cast<std::uint32_t>(8 * (c.k0 + static_cast<std::int32_t>(i))) + c.m;
            const Quotient want = to_quotient(static_cast<long double>(expm(p, ak)) / static_cast<double>(ak));
            if (out[i] != want.hi && ++faults <= 5) ADD_FAILURE() << "ic = " << c.ic << ", p = " << p << ", ak = " << ak;
        }
        EXPECT_EQ(faults, 0);
        for (std::uint64_t* x = out + c.n; x < h.data() + h.size(); ++x) EXPECT_EQ(*x, 0xdeadbeef) << "written past n";
        for (std::uint64_t* x = h.data(); x < out; ++x) EXPECT_EQ(*x, 0xdeadbeef) << "written before h";
    }
}

// Quotients t/ak rounded to extended, in their integer form: the AVX2
// path's double arithmetic against the x87 division that the scalar path is.
TEST(Quotients, Avx2MatchesExtendedDivision)
{
    if (!kernel_available(Kernel::avx2)) GTEST_SKIP() << "no AVX2 and FMA here";
    std::mt19937_64 rng(5);
    std::vector<double> t;
    std::vector<std::uint32_t> ak;
    auto add = [&](std::uint32_t num, std::uint32_t den) {
        t.push_back(num);
        ak.push_back(den);
    };
    // Zero, powers of two, the extremes of the range.
    add(0, 1);
    add(0, 4);
    add(1, 2);
    add(3, 3 << 20);
    add(5, 5u << 26);
    add(1, 134217726);
    add(134217725, 134217726);
    add(67108863, 134217726);
    add(1, 3);
    for (int i = 0; i < 100003; ++i) {
        auto den = static_cast<std::uint32_t>(1 + rng() % 134217726);
        if (i % 3 == 0) den = static_cast<std::uint32_t>(94906267 + rng() % (134217726 - 94906267));
        add(static_cast<std::uint32_t>(rng() % den), den);
    }
    std::vector<Quotient> q(t.size());
    quotients(Kernel::avx2, t.data(), ak.data(), q.data(), q.size());
    int faults = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        Quotient want = to_quotient(static_cast<long double>(t[i]) / static_cast<double>(ak[i]));
        if ((q[i].hi != want.hi || q[i].lo != want.lo) && ++faults <= 10)
            ADD_FAILURE() << "t = " << t[i] << ", ak = " << ak[i] << ": " << q[i].hi << ":" << q[i].lo
                          << " instead of " << want.hi << ":" << want.lo;
    }
    EXPECT_EQ(faults, 0);
}

// The vector kernels against the scalar one, element for element, powers
// and quotients, on what lies between the cases above: random runs of
// consecutive head arguments at random positions (the groups the engine
// forms, sharing their leading exponent bits), and random single arguments
// with moduli on the edges: tiny, powers of two and their neighbours, just
// below and above 94906266, the top of the range, odd ones above 94906266.
class VectorKernelPath : public KernelPath {};

TEST_P(VectorKernelPath, MatchesScalarKernel)
{
    std::mt19937_64 rng(77);
    std::vector<std::uint32_t> p, ak;
    for (int run = 0; run < 60; ++run) {
        auto ic = static_cast<std::int32_t>(1 + rng() % max_ic);
        auto len = static_cast<std::int32_t>(1 + rng() % 700);
        auto k0 = static_cast<std::int32_t>(rng() % static_cast<std::uint64_t>(ic));
        int m = std::array{1, 4, 5, 6}[rng() % 4];
        for (std::int32_t k = k0; k < std::min(ic, k0 + len); ++k) {
            p.push_back(static_cast<std::uint32_t>(ic - k));
            ak.push_back(static_cast<std::uint32_t>(8 * k + m));
        }
    }
    // Runs at the top position whose groups end just below, at and just
    // above the largest modulus with exact squares, 94906265 (the avx512
    // kernel keeps balanced residues in groups below it alone), and a run
    // well above it, where many squares round.
    for (int m : {1, 4, 5, 6})
        for (std::int32_t k0 : {(94906265 - m) / 8 - 300, 13000000})
            for (std::int32_t k = k0; k < k0 + 600; ++k) {
                p.push_back(static_cast<std::uint32_t>(max_ic - k));
                ak.push_back(static_cast<std::uint32_t>(8 * k + m));
            }
    std::vector<std::uint32_t> edges = {1, 2, 3, 4, 5, 15, 16, 17, 255, 256, 257, 94906265, 94906266,
                                        94906267, 94906269, 134217725, 134217726};
    for (int b = 1; b <= 26; ++b)
        for (int d : {-1, 0, 1}) edges.push_back(static_cast<std::uint32_t>((std::int64_t{1} << b) + d));
    for (int i = 0; i < 30000; ++i) {
        std::uint32_t a = i % 3 == 0   ? edges[rng() % edges.size()]
                          : i % 3 == 1 ? static_cast<std::uint32_t>(94906267 + 2 * (rng() % 19655729))
                                       : static_cast<std::uint32_t>(1 + rng() % 134217726);
        p.push_back(std::max<std::uint32_t>(1, static_cast<std::uint32_t>(1 + rng() % max_ic) >> (rng() % 25)));
        ak.push_back(a);
    }
    std::vector<double> want(p.size()), got(p.size(), -1);
    powmod16(Kernel::scalar, p.data(), ak.data(), want.data(), p.size());
    powmod16(GetParam(), p.data(), ak.data(), got.data(), p.size());
    std::vector<Quotient> qwant(p.size()), qgot(p.size());
    head_quotients(Kernel::scalar, p.data(), ak.data(), qwant.data(), p.size());
    head_quotients(GetParam(), p.data(), ak.data(), qgot.data(), p.size());
    int faults = 0, inexact = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        if ((got[i] != want[i] || qgot[i].hi != qwant[i].hi || qgot[i].lo != qwant[i].lo) && ++faults <= 10)
            ADD_FAILURE() << "p = " << p[i] << ", ak = " << ak[i] << ": " << got[i] << " instead of " << want[i];
        inexact += want[i] != static_cast<double>(exact_powmod16(p[i], ak[i]));
    }
    EXPECT_EQ(faults, 0);
    EXPECT_GT(inexact, 1000) << "the rounded squares were hardly exercised";
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPath, ::testing::Values(Kernel::scalar, Kernel::avx2, Kernel::avx512),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });
INSTANTIATE_TEST_SUITE_P(Kernels, VectorKernelPath, ::testing::Values(Kernel::avx2, Kernel::avx512),
                         [](const auto& info) { return std::string(kernel_name(info.param)); });

}  // namespace
}  // namespace hexlet
