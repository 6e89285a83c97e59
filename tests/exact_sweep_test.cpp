// Every kernel against the scalar ones on the moduli and exponents of whole
// series at large positions: a kernel whose rare path is wrong (a quotient
// estimate off by more than its correction allows, say) shows there where
// random inputs seldom reach. Sampled blocks of every series, a few million
// powers in all: slow, so kept out of the sanitizer builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/general.hpp"
#include "exact/kernel_check.hpp"
#include "exact/modpow.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::exact {
namespace {

struct Deep {
    const Formula* formula;
    std::uint64_t position;
};

// Calls `batch(e, n)` on `blocks` blocks of 256 terms spread over the head
// of every series, with the exponents and odd moduli of their terms.
template <class Batch>
void sample_series(const Deep& d, int blocks, Batch batch)
{
    const Formula& f = *d.formula;
    for (int j = 0; j < f.count; ++j) {
        const Series& s = f.series[j];
        const std::uint64_t head = term_count(f, j, d.position, 2);
        for (std::uint64_t kb = 0; kb + 256 < head; kb += std::max<std::uint64_t>(1, head / blocks)) {
            std::vector<std::uint64_t> e;
            std::vector<u128> n;
            for (std::uint64_t k = kb; k < kb + 256; ++k) {
                u128 m;
                int v;
                if (!term_modulus(s, k, m, v) || m < 3) continue;
                const std::int64_t x = term_exponent(f, j, d.position, 2, k) - v;
                if (x < 0) continue;
                e.push_back(static_cast<std::uint64_t>(x));
                n.push_back(m);
            }
            if (!e.empty()) batch(e, n);
        }
    }
}

TEST(KernelSweep, WideKernelsMatchScalarOnTheSeries)
{
    if (!kernel_available(Kernel::ifma)) GTEST_SKIP() << "this processor lacks IFMA: only the scalar wide kernel";
    const Deep deep[] = {{&zeta3_base4096, 100'000'000},         {&zeta3_base4096, 1'000'000'000},
                         {&zeta3_base4096, 90'000'000'000},      {&catalan_base4096, 1'000'000'000'000},
                         {&catalan_base4096, 10'000'000'000'000'000}, {&pi2_base64, 1'000'000'000'000'000},
                         {&pi2_base16, 90'000'000'000'000'000}};
    for (const Deep& d : deep) {
        std::uint64_t count = 0;
        sample_series(d, 400, [&](const std::vector<std::uint64_t>& e, std::vector<u128> n) {
            // The wide moduli only, as the partial sums hand them over.
            std::vector<std::uint64_t> we;
            std::vector<u128> wn;
            for (std::size_t i = 0; i < n.size(); ++i)
                if (n[i] >= scalar_modulus_limit) {
                    we.push_back(e[i]);
                    wn.push_back(n[i]);
                }
            if (we.empty()) return;
            std::vector<std::uint64_t> inv;
            for (const u128 m : wn) inv.push_back(inverse64(static_cast<std::uint64_t>(m)));
            std::vector<u128> got(we.size()), want(we.size());
            pow2mod128(we.data(), wn.data(), inv.data(), got.data(), we.size(), Kernel::automatic);
            pow2mod128_scalar(we.data(), wn.data(), inv.data(), want.data(), we.size());
            for (std::size_t i = 0; i < we.size(); ++i)
                ASSERT_TRUE(got[i] == want[i]) << d.formula->name << " at " << d.position << ": 2^" << we[i];
            count += we.size();
        });
        EXPECT_GT(count, 100'000u) << d.formula->name << " at " << d.position;
    }
}

TEST(KernelSweep, NarrowKernelsMatchScalarOnPi)
{
    for (const Formula* f : {&bellard, &bbp}) {
        // The floating-point kernels' longer step from 2^50 on: the moduli of
        // the last terms at 3*10^14 and 10^15.
        for (std::uint64_t position : {10'000'000'000'000ULL, 300'000'000'000'000ULL, 1'000'000'000'000'000ULL,
                                       100'000'000'000'000'000ULL}) {
            sample_series({f, position}, 400, [&](const std::vector<std::uint64_t>& e, const std::vector<u128>& wide) {
                std::vector<std::uint64_t> n(wide.begin(), wide.end()), inv(n.size()), want(n.size()), got(n.size());
                inverses(n.data(), inv.data(), n.size());
                pow2mod(e.data(), n.data(), inv.data(), want.data(), n.size(), Kernel::scalar);
                const std::uint64_t top = *std::max_element(n.begin(), n.end());
                for (Kernel k : {Kernel::automatic, Kernel::avx2, Kernel::avx512, Kernel::ifma}) {
                    if (!kernel_available(k) || (k != Kernel::automatic && top >= modulus_limit(k))) continue;
                    pow2mod(e.data(), n.data(), inv.data(), got.data(), n.size(), k);
                    for (std::size_t i = 0; i < n.size(); ++i)
                        ASSERT_EQ(got[i], want[i]) << kernel_name(k) << ", " << f->name << " at " << position;
                }
            });
        }
    }
}

// The ternary series' powers of 3 the same way: the floating-point
// kernels against the scalar one below 2^51 (both of their steps), the
// scalar 128-bit kernel against the 128-bit Barrett ladder above 2^61, on
// the exponents and moduli (n without its 3s and 2s, times d) of 400
// blocks of 256 terms spread over the head of every series.
TEST(KernelSweep, PowersOfThreeMatchOnTheTernarySeries)
{
    const Deep deep[] = {{&log2_base9, 1'000'000'000'000'000ULL},    {&pisqrt3_base3, 100'000'000'000'000ULL},
                         {&pisqrt3_base3, 1'000'000'000'000'000ULL}, {&pi2_base729, 1'000'000'000'000ULL},
                         {&pi2_base729, 100'000'000'000'000'000ULL}};
    for (const Deep& d : deep) {
        const Formula& f = *d.formula;
        std::uint64_t count = 0;
        for (int j = 0; j < f.count; ++j) {
            const Series& s = f.series[j];
            const std::uint64_t head = term_count(f, j, d.position, 2);
            for (std::uint64_t kb = 0; kb + 256 < head; kb += std::max<std::uint64_t>(1, head / 400)) {
                std::vector<std::uint64_t> e, n, we;
                std::vector<u128> wn;
                for (std::uint64_t k = kb; k < kb + 256; ++k) {
                    std::uint64_t o = s.a * k + s.b;
                    int v = 0;
                    while (o % 3 == 0) o /= 3, ++v;
                    u128 m = s.d;
                    for (int i = 0; i < s.power; ++i) m *= o;
                    while (m % 2 == 0) m /= 2;
                    const std::int64_t x = term_exponent(f, j, d.position, 2, k) - static_cast<std::int64_t>(v) * s.power;
                    if (x < 0 || m < 5) continue;
                    (m < scalar_modulus_limit ? e : we).push_back(static_cast<std::uint64_t>(x));
                    if (m < scalar_modulus_limit)
                        n.push_back(static_cast<std::uint64_t>(m));
                    else
                        wn.push_back(m);
                }
                if (!n.empty()) {
                    std::vector<std::uint64_t> inv(n.size()), want(n.size()), got(n.size());
                    inverses(n.data(), inv.data(), n.size());
                    pow3mod(e.data(), n.data(), inv.data(), want.data(), n.size(), Kernel::scalar);
                    const std::uint64_t top = *std::max_element(n.begin(), n.end());
                    for (Kernel k : {Kernel::automatic, Kernel::avx2, Kernel::avx512}) {
                        if (!kernel_available(k) || (k != Kernel::automatic && top >= modulus_limit(k, 3))) continue;
                        pow3mod(e.data(), n.data(), inv.data(), got.data(), n.size(), k);
                        for (std::size_t i = 0; i < n.size(); ++i)
                            ASSERT_EQ(got[i], want[i]) << kernel_name(k) << ", " << f.name << " at " << d.position;
                    }
                }
                if (!wn.empty()) {
                    std::vector<std::uint64_t> inv;
                    for (const u128 m : wn) inv.push_back(inverse64(static_cast<std::uint64_t>(m)));
                    std::vector<u128> got(wn.size()), want(wn.size());
                    pow3mod128(we.data(), wn.data(), inv.data(), got.data(), wn.size());
                    pow3mod128_barrett(we.data(), wn.data(), want.data(), wn.size());
                    for (std::size_t i = 0; i < wn.size(); ++i)
                        ASSERT_TRUE(got[i] == want[i]) << f.name << " at " << d.position << ": 3^" << we[i];
                }
                count += n.size() + wn.size();
            }
        }
        EXPECT_GT(count, 100'000u) << f.name << " at " << d.position;
    }
}

}  // namespace
}  // namespace hexlet::exact
