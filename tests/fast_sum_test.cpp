// The integer form of the head sum against the extended-precision
// expression of series(), on sums chosen to sit on and around the
// rounding boundaries of both roundings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/extended.hpp"
#include "engine/fast.hpp"
#include "engine/series.hpp"

namespace hexlet {
namespace {

// series()'s head step, as written there.
double reference_step(double s, extended q)
{
    s = stored(q + s);
    return s - std::floor(s);
}

// Whether q + s, rounded to extended, lies halfway between two doubles: the
// case where rounding twice differs from rounding once.
bool double_rounding_tie(double s, extended q)
{
    extended x = q + s;
    double d = stored(x);
    if (x == d) return false;
    double next = std::nextafter(d, x > d ? 2.0 : 0.0);
    return 2 * (x - d) == extended(next) - d;
}

// Bit patterns with long runs of zeros and ones, so that sums land on
// exact ties and just beside them.
std::uint64_t runs(std::mt19937_64& rng)
{
    static const std::uint64_t low[] = {0, 1, 0x7ff, 0x400, 0x3ff, 0x401, 0x800, 0x7fffff, 0x800000,
                                        0x400000, 0x3fffff, 0xffffff, 0xc00000};
    std::uint64_t hi = rng(), lo = low[rng() % std::size(low)];
    int cut = static_cast<int>(rng() % 40);
    std::uint64_t mask = (std::uint64_t{1} << cut) - 1;
    // Below the cut: a run, zeros or ones, with a pattern at the bottom.
    std::uint64_t fill = rng() % 2 ? mask : 0;
    return (hi & ~mask) | ((fill ^ lo) & mask) | lo;
}

struct Cases {
    std::vector<double> s;
    std::vector<extended> q;
};

// Head sums s in [0, 1) and quotients q = m * 2^e with a 64-bit m, in
// [2^-27, 1 - 2^-27] like every head quotient t/ak.
Cases adversarial(int n)
{
    std::mt19937_64 rng(42);
    Cases c;
    while (static_cast<int>(c.q.size()) < n) {
        double s;
        switch (rng() % 8) {
        case 0: s = 0; break;
        case 1: s = std::ldexp(static_cast<double>(runs(rng) >> 11), -53 - 11 - static_cast<int>(rng() % 40)); break;
        default: s = std::ldexp(static_cast<double>(runs(rng) >> 11 | std::uint64_t{1} << 52),
                                -53 - static_cast<int>(rng() % 12));
        }
        int eq = -1 - static_cast<int>(rng() % 27);
        if (s > 0 && rng() % 4 == 0) eq = std::max(-27, std::ilogb(s) - static_cast<int>(rng() % 20));
        extended q = std::ldexp(extended(runs(rng) | std::uint64_t{1} << 63), eq - 63);
        if (q < 0x1p-27L || q > 1 - 0x1p-27L) continue;
        // Sometimes a quotient that brings the sum just to 1 or past it.
        if (rng() % 8 == 0) {
            extended to_one = 1 - extended(s);
            extended near = to_one + std::ldexp(extended(static_cast<int>(rng() % 7) - 3), -64 + static_cast<int>(rng() % 3));
            if (near >= 0x1p-27L && near <= 1 - 0x1p-27L) q = near;
        }
        // Or one that brings it just below a power of two, 2^-j, which it
        // then rounds up to.
        if (rng() % 8 == 1) {
            int j = 1 + static_cast<int>(rng() % 12);
            extended near = std::ldexp(1.0L, -j) - s - std::ldexp(extended(1 + rng() % 4), -66 - j);
            if (near >= 0x1p-27L && near <= 1 - 0x1p-27L) q = near;
        }
        c.s.push_back(s);
        c.q.push_back(q);
    }
    return c;
}

TEST(HeadSum, QuotientRoundTrip)
{
    for (extended q : {0.0L, 0x1p-63L, 0x1p-27L, 0.5L, 1 - 0x1p-64L, 0.1L, 1.0L / 3, 0x1.23456789abcdef2p-20L}) {
        Quotient f = to_quotient(q);
        EXPECT_EQ(to_extended(f), q);
    }
    EXPECT_EQ(to_quotient(0.5L).hi, std::uint64_t{1} << 62);
    Quotient f = to_quotient(0x1p-27L + 0x1p-90L);  // q * 2^127 = 2^100 + 2^37
    EXPECT_EQ(f.hi, std::uint64_t{1} << 36);
    EXPECT_EQ(f.lo, std::uint64_t{1} << 37);
}

// One step at a time, from each starting s.
TEST(HeadSum, SingleStepsOnRoundingBoundaries)
{
    const Cases c = adversarial(400000);
    int ties = 0, past_one = 0, tiny = 0, to_power = 0, faults = 0;
    for (std::size_t i = 0; i < c.q.size(); ++i) {
        double s = c.s[i];
        extended q = c.q[i];
        double want = reference_step(s, q);
        Quotient f = to_quotient(q);
        double got = add_quotients(s, &f, 1);
        double x87 = add_quotients_x87(s, &q, 1);
        if ((got != want || x87 != want) && ++faults <= 10)
            ADD_FAILURE() << std::hexfloat << "s = " << s << ", q = " << q << ": " << got << " / " << x87
                          << " instead of " << want;
        ties += double_rounding_tie(s, q);
        double up = stored(q + s);
        to_power += up > q + s && up < 1 && up == std::exp2(std::ilogb(up));
        past_one += q + s >= 1;
        tiny += q + s < 0x1p-11L;
    }
    EXPECT_EQ(faults, 0);
    // The cases that matter were there.
    EXPECT_GT(ties, 10000);
    EXPECT_GT(past_one, 10000);
    EXPECT_GT(tiny, 100);
    EXPECT_GT(to_power, 1000);
}

// A long sum of adversarial quotients, some of which steer s to just above
// 0 and just below 1, or keep it tiny for a while; with series()'s result.
struct Sequence {
    std::vector<extended> q;
    std::vector<Quotient> f;
    double want = 0;
};

Sequence steered(const Cases& c, std::uint64_t seed, std::size_t n)
{
    std::mt19937_64 rng(seed);
    Sequence seq;
    for (std::size_t i = 0; i < n; ++i) {
        extended qi;
        switch (rng() % 16) {
        case 0: qi = 1 - extended(seq.want) + 0x1p-40L; break;   // s just above 0
        case 1: qi = 1 - extended(seq.want) - 0x1p-60L; break;   // s just below 1
        case 2: qi = 0x1p-27L; break;
        default: qi = c.q[(i + seed * 7919) % c.q.size()];
        }
        if (qi < 0x1p-27L || qi > 1 - 0x1p-27L) qi = c.q[i % c.q.size()];
        seq.want = reference_step(seq.want, qi);
        seq.q.push_back(qi);
        seq.f.push_back(to_quotient(qi));
    }
    return seq;
}

// In blocks, as the engine adds them.
TEST(HeadSum, SequencesMatchSeries)
{
    const Cases c = adversarial(200000);
    const Sequence seq = steered(c, 3, 300000);
    double got = 0, x87 = 0;
    for (std::size_t i = 0; i < seq.q.size(); i += 1000) {
        got = add_quotients(got, seq.f.data() + i, 1000);
        x87 = add_quotients_x87(x87, seq.q.data() + i, 1000);
    }
    EXPECT_EQ(got, seq.want);
    EXPECT_EQ(x87, seq.want);
}

// Four sums interleaved in one loop, each with its own quotients: every one
// as if alone, whichever of them takes the exact or the x87 step.
TEST(HeadSum, InterleavedSequencesMatchSeries)
{
    const Cases c = adversarial(200000);
    Sequence seq[4];
    for (int k = 0; k < 4; ++k) seq[k] = steered(c, 10 + static_cast<std::uint64_t>(k), 100000);
    double got[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < seq[0].q.size(); i += 1000) {
        const Quotient* q[4] = {seq[0].f.data() + i, seq[1].f.data() + i, seq[2].f.data() + i, seq[3].f.data() + i};
        add_quotients4(got, q, 1000);
    }
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], seq[k].want) << "series " << k;
}

// Sums that the roundings move below the total of their quotients, which
// then lies in the next binade. In units of 2^-63: 2^61 + 200 and
// 2^49 + 200 both round down by 200, and the third quotient brings the
// total to 2^62 while the sum is 2^62 - 400, which rounds at 512 in its own
// binade, to 2^62 - 512, where the total's binade would round at 1024, to
// 2^62. Likewise 2^62 + 500 and 2^49 + 500, then a total of 2^63 + 100
// with the sum at 2^63 - 900: 2^63 - 1024 in its binade, 2^63 (then 0
// after the floor) in the total's. Each in one sum and in the four added
// at once, from each position in a block of four steps.
TEST(HeadSum, SumsBesideTheBinadeOfTheirQuotientsTotal)
{
    const std::uint64_t one = std::uint64_t{1};
    struct Fixture {
        std::uint64_t h[3];
        double after;  // the sum after the three steps
    };
    const Fixture fixtures[] = {
        {{(one << 61) + 200, (one << 49) + 200, (one << 61) - (one << 49) - 400}, 0.5 - 0x1p-54},
        {{(one << 62) + 500, (one << 49) + 500, (one << 63) - (one << 62) - (one << 49) - 900}, 1 - 0x1p-53},
    };
    for (const Fixture& fx : fixtures) {
        std::vector<Quotient> alone;
        for (std::uint64_t h : fx.h) alone.push_back(to_quotient(static_cast<extended>(h) * 0x1p-63L));
        EXPECT_EQ(add_quotients(0, alone.data(), alone.size()), fx.after);
        double by_series = 0;
        for (const Quotient& x : alone) by_series = reference_step(by_series, to_extended(x));
        EXPECT_EQ(by_series, fx.after);

        // In four sums added at once, lane c with the fixture at step
        // (at + c) % 4: quotients of 1/8 that bring s from 1 - k/8 to 0,
        // the fixture, and zero quotients, which keep the sum as it is.
        for (std::size_t at = 0; at < 4; ++at) {
            constexpr std::size_t n = 8;
            std::vector<Quotient> f[4];
            double start[4], want[4], four[4];
            for (std::size_t c = 0; c < 4; ++c) {
                const std::size_t k = (at + c) % 4;
                start[c] = k > 0 ? 1 - 0.125 * static_cast<double>(k) : 0;
                std::vector<extended> q(k, 0.125L);
                for (std::uint64_t h : fx.h) q.push_back(static_cast<extended>(h) * 0x1p-63L);
                q.resize(n, 0.0L);
                want[c] = start[c];
                for (extended x : q) want[c] = reference_step(want[c], x);
                EXPECT_EQ(want[c], fx.after);
                for (extended x : q) f[c].push_back(to_quotient(x));
                four[c] = start[c];
                EXPECT_EQ(add_quotients(start[c], f[c].data(), n), want[c]) << "at " << k;
            }
            const Quotient* p[4] = {f[0].data(), f[1].data(), f[2].data(), f[3].data()};
            add_quotients4(four, p, n);
            for (int c = 0; c < 4; ++c) EXPECT_EQ(four[c], want[c]) << "at " << at << ", series " << c;
        }
    }
}

// The whole quotient from its head word, for the divisors and dividends at
// the ends of their ranges and in between.
TEST(HeadWords, FromHeadGivesTheWholeQuotient)
{
    std::mt19937_64 rng(5);
    std::vector<std::uint32_t> aks = {1, 2, 3, 5, 7, 8191, 1u << 26, (1u << 26) + 1, 134217721, 134217726};
    for (int i = 0; i < 200; ++i) aks.push_back(1 + static_cast<std::uint32_t>(rng() % 134217726));
    int faults = 0;
    for (std::uint32_t ak : aks) {
        std::vector<std::uint32_t> ts = {0, 1, 2, ak / 3, ak / 2, ak - 2, ak - 1};
        for (int i = 0; i < 50; ++i) ts.push_back(static_cast<std::uint32_t>(rng() % ak));
        for (std::uint32_t t : ts) {
            if (t >= ak) continue;
            const Quotient want = to_quotient(static_cast<extended>(t) / static_cast<double>(ak));
            const Quotient got = from_head(want.hi, ak);
            if ((got.hi != want.hi || got.lo != want.lo) && ++faults <= 10)
                ADD_FAILURE() << "t = " << t << ", ak = " << ak;
        }
    }
    EXPECT_EQ(faults, 0);
}

// A sum over head words of the quotients t/ak of one series, ak = ak0 + 8i,
// with t chosen now and then to bring the sum just to 1 or just past it, or
// to keep it tiny, where the rare steps need the whole quotient.
struct HeadSequence {
    std::uint32_t ak0;
    std::vector<std::uint64_t> h;
    std::vector<Quotient> f;
    double want = 0;
};

HeadSequence head_sequence(std::uint32_t ak0, std::uint64_t seed, std::size_t n)
{
    std::mt19937_64 rng(seed);
    HeadSequence seq{ak0, {}, {}, 0};
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t ak = ak0 + 8 * static_cast<std::uint32_t>(i);
        const auto rest = static_cast<std::int64_t>((1 - extended(seq.want)) * ak);  // t/ak just below 1 - s
        std::int64_t t;
        switch (rng() % 16) {
        case 0: t = rest + static_cast<std::int64_t>(rng() % 3); break;  // s to just about 0 or 1
        case 1: t = rest - static_cast<std::int64_t>(rng() % 3); break;
        case 2: t = static_cast<std::int64_t>(rng() % 3); break;
        default: t = static_cast<std::int64_t>(rng() % ak);
        }
        t = std::clamp<std::int64_t>(t, 0, ak - 1);
        const extended q = static_cast<extended>(t) / static_cast<double>(ak);
        seq.want = reference_step(seq.want, q);
        seq.f.push_back(to_quotient(q));
        seq.h.push_back(seq.f.back().hi);
    }
    return seq;
}

TEST(HeadWords, SumsMatchWholeQuotients)
{
    constexpr std::size_t n = 100000, block = 8192;
    HeadSequence seq[4];
    const std::uint32_t offsets[4] = {1, 4, 5, 6};
    for (int c = 0; c < 4; ++c) seq[c] = head_sequence(8 * 15000000 + offsets[c], 20 + static_cast<std::uint64_t>(c), n);
    double one = 0, whole = 0, four[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < n; i += block) {
        const std::size_t m = std::min(block, n - i);
        const auto ak0 = [&](int c) { return seq[c].ak0 + 8 * static_cast<std::uint32_t>(i); };
        one = add_heads(one, seq[0].h.data() + i, ak0(0), m);
        whole = add_quotients(whole, seq[0].f.data() + i, m);
        const std::uint64_t* h[4] = {seq[0].h.data() + i, seq[1].h.data() + i, seq[2].h.data() + i, seq[3].h.data() + i};
        const std::uint32_t a[4] = {ak0(0), ak0(1), ak0(2), ak0(3)};
        add_heads4(four, h, a, m);
    }
    EXPECT_EQ(whole, seq[0].want);
    EXPECT_EQ(one, seq[0].want);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(four[c], seq[c].want) << "series " << c;
}

// Blocks of four series summed from a guess of their start, then fixed from
// the true start (the rest taken by add_heads where fix_sum gives up), give
// the sums taken from the true start. The guesses are off by a little, as
// the sums without their roundings are, or by more than fix_sum allows.
// Returns the (block, guess) cases fix_sum settled itself, of those whose
// guess was off by less than 2^30 and not near a binade's end.
struct GuessedCounts {
    int small = 0, fixed = 0;
};

GuessedCounts expect_fixed_sums(const std::vector<std::uint64_t> (&h)[4], const std::uint32_t (&ak0)[4])
{
    const std::int64_t offsets[] = {0, 1, 2047, 2048, -2048, 6144 + 5, (1 << 20) + 3, -(1 << 30),
                                    (std::int64_t{1} << 31) + 7, std::int64_t{1} << 40};
    const std::size_t total = h[0].size();
    GuessedCounts counts;
    double start[4] = {0, 0, 0, 0};
    std::size_t i = 0;
    // Whole blocks, and short ones about the early steps' count.
    for (std::size_t m : {std::size_t{8192}, std::size_t{10}, std::size_t{16}, std::size_t{17}, std::size_t{8192},
                          std::size_t{100}, std::size_t{8192}}) {
        if (i + m > total) break;
        const std::uint64_t* hb[4];
        std::uint32_t a[4];
        double want[4];
        for (int c = 0; c < 4; ++c) {
            hb[c] = h[c].data() + i;
            a[c] = ak0[c] + 8 * static_cast<std::uint32_t>(i);
            want[c] = add_heads(start[c], hb[c], a[c], m);
        }
        for (std::int64_t off : offsets) {
            std::uint64_t g[4];
            for (int c = 0; c < 4; ++c)
                g[c] = (static_cast<std::uint64_t>(std::floor(start[c] * 0x1p63)) + static_cast<std::uint64_t>(off)) &
                       ((std::uint64_t{1} << 63) - 1);
            GuessedSum gs[4];
            guess_sums4(g, hb, a, m, gs);
            for (int c = 0; c < 4; ++c) {
                double s = start[c];
                const bool settled = fix_sum(s, gs[c], a[c], m);
                if (!settled) {
                    const std::size_t e = GuessedSum::early;
                    s = add_heads(s, hb[c] + e, a[c] + 8 * static_cast<std::uint32_t>(e), m - e);
                }
                EXPECT_EQ(s, want[c]) << "block at " << i << " of " << m << ", series " << c << ", guess off by " << off;
                if (std::abs(off) < std::int64_t{1} << 30 && !gs[c].near && m > GuessedSum::early) {
                    ++counts.small;
                    counts.fixed += settled;
                }
                if (std::abs(off) > std::int64_t{1} << 32 && m > GuessedSum::early) {
                    EXPECT_FALSE(settled) << "a guess off by " << off << " taken";
                }
            }
        }
        for (int c = 0; c < 4; ++c) start[c] = want[c];
        i += m;
    }
    return counts;
}

// On the head words of the top position the sums are not near a binade's
// end but now and then, and the fix settles the blocks itself, ties in
// [1, 2) and all.
TEST(GuessedSums, FixedBlocksMatchTrueSums)
{
    const std::int32_t ic = max_ic, k0 = 9000000;
    const std::uint32_t offsets[4] = {1, 4, 5, 6};
    std::vector<std::uint64_t> h[4];
    std::uint32_t ak0[4];
    for (int c = 0; c < 4; ++c) {
        h[c].resize(3 * 8192 + 143);
        series_head_words(best_kernel(), ic, k0, offsets[c], h[c].data(), h[c].size());
        ak0[c] = 8 * static_cast<std::uint32_t>(k0) + offsets[c];
    }
    const GuessedCounts counts = expect_fixed_sums(h, ak0);
    EXPECT_GT(counts.small, 0);
    EXPECT_EQ(counts.fixed, counts.small);
}

// Sums brought just to 0 and 1 and kept tiny, often: the unrounded sums come
// near a binade's end in nearly every block, where a shifted sum would round
// or wrap otherwise, and the fix must leave those blocks to add_heads.
TEST(GuessedSums, BlocksNearBinadeEndsMatchTrueSums)
{
    std::vector<std::uint64_t> h[4];
    std::uint32_t ak0[4];
    const std::uint32_t offsets[4] = {1, 4, 5, 6};
    for (int c = 0; c < 4; ++c) {
        HeadSequence seq = head_sequence(8 * 15000000 + offsets[c], 40 + static_cast<std::uint64_t>(c), 3 * 8192 + 143);
        h[c] = seq.h;
        ak0[c] = seq.ak0;
    }
    expect_fixed_sums(h, ak0);
}

}  // namespace
}  // namespace hexlet
