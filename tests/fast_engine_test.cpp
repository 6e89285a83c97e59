// fast_fraction against the straightforward engine and its known values,
// bit for bit.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "engine/fast.hpp"
#include "engine/series.hpp"

namespace hexlet {
namespace {

std::string digits(const Fraction& f) { return std::string(f.chx.begin(), f.chx.end()); }

void expect_same(const Fraction& got, const Fraction& want, std::int32_t ic)
{
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.pid), std::bit_cast<std::uint64_t>(want.pid))
        << "ic = " << ic << ": pid " << got.pid << " instead of " << want.pid;
    EXPECT_EQ(digits(got), digits(want)) << "ic = " << ic;
}

struct Known { std::int32_t ic; const char* chx; double pid; };

// Low positions, where every square is exact, and high ones, from 11863944
// on with rounded squares; pid as the shortest decimal of the double.
const Known known[] = {
    {0, "243F6A8885A3", 0.14159265358979334},
    {1, "43F6A8885A30", 0.26548245743669185},
    {10, "A308D313198A", 0.6368534013395579},
    {6005, "A28C0F586DFF", 0.634949645127562},
    {99999, "535EA16C406C", 0.3256626977239867},
    {999999, "26C65E52CB29", 0.1514643623478706},
    {11863943, "5A9A82F25B46", 0.35392015854747694},
    {11863944, "A9A82E70A06A", 0.6627224945990879},
    {11999999, "11901540B063", 0.06860478238412648},
    {16777216, "C6EDE9BF6E24", 0.777067765460872},
};

class FastKnown : public ::testing::TestWithParam<Known> {};

TEST_P(FastKnown, MatchesTable)
{
    const Known& k = GetParam();
    Fraction want{k.pid, {}};
    std::copy(k.chx, k.chx + nhx, want.chx.begin());
    expect_same(fast_fraction(k.ic), want, k.ic);
}

INSTANTIATE_TEST_SUITE_P(Positions, FastKnown, ::testing::ValuesIn(known),
                         [](const auto& info) { return "ic" + std::to_string(info.param.ic); });

TEST(FastEngine, EveryLowPositionMatchesFraction)
{
    for (std::int32_t ic = 0; ic <= 1500; ++ic) {
        expect_same(fast_fraction(ic), fraction(ic), ic);
        if (HasFailure()) return;
    }
}

// Around the block boundaries of the pipeline and at random positions up to
// 10^6; with one thread and with all of them.
TEST(FastEngine, ScatteredPositionsMatchFraction)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> below(20000, 1000000);
    std::int32_t ics[] = {8191, 8192, 8193, 16385, 65537, below(rng), below(rng), below(rng)};
    for (std::int32_t ic : ics) {
        Fraction want = fraction(ic);
        expect_same(fast_fraction(ic, 1), want, ic);
        expect_same(fast_fraction(ic), want, ic);
    }
}

// The result does not depend on the number of threads or on the kernel.
TEST(FastEngine, ThreadsAndKernelsAgree)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> high(11863944, max_ic);
    for (std::int32_t ic : {5, 40000, 999999, high(rng)}) {
        Fraction want = fast_fraction(ic);
        for (unsigned threads : {1u, 2u, 3u})
            expect_same(fast_fraction(ic, threads), want, ic);
        if (ic < 1000000) expect_same(fast_fraction(ic, 0, Kernel::scalar), want, ic);
        if (kernel_available(Kernel::avx2)) expect_same(fast_fraction(ic, 3, Kernel::avx2), want, ic);
        if (kernel_available(Kernel::avx512)) expect_same(fast_fraction(ic, 3, Kernel::avx512), want, ic);
    }
}

// Far more threads than processors, and than blocks in flight: most of them
// find every slot taken and sleep, or find every block handed out and leave,
// while the others finish the sums.
TEST(FastEngine, ManyMoreThreadsThanProcessorsAgree)
{
    const std::int32_t ic = 999999;
    const Fraction want = fast_fraction(ic, 1);
    for (unsigned threads : {17u, 64u}) expect_same(fast_fraction(ic, threads), want, ic);
}

// Blocks whose guessed sums the fix refuses take their steps again from the
// true start, as the rare blocks near a binade's end do: the same bits, on
// enough threads that most blocks are summed from a guess.
TEST(FastEngine, RefusedGuessesGiveTheSameBits)
{
    for (std::int32_t ic : {8192 * 2 + 7, 131075}) {
        const Fraction want = fraction(ic);
        for (unsigned threads : {3u, 8u}) expect_same(fast_fraction_refusing_guesses(ic, threads), want, ic);
    }
}

// The default kernel is the fastest the processor has, unless HEXLET_KERNEL
// caps it: ctest runs this test (and the known values) again with the cap at
// each lower kernel. A kernel the processor lacks is refused, not run.
TEST(FastEngine, DefaultKernelFollowsProcessorAndCap)
{
    Kernel want = kernel_available(Kernel::avx512) ? Kernel::avx512 : kernel_available(Kernel::avx2) ? Kernel::avx2 : Kernel::scalar;
    if (const char* env = std::getenv("HEXLET_KERNEL"); env != nullptr && *env != '\0') {
        const std::string cap = env;
        if (cap == "scalar") want = Kernel::scalar;
        if (cap == "avx2" && want == Kernel::avx512) want = Kernel::avx2;
    }
    EXPECT_EQ(kernel_name(best_kernel()), std::string(kernel_name(want)));
    for (Kernel k : {Kernel::avx2, Kernel::avx512}) {
        if (!kernel_available(k)) {
            EXPECT_THROW(fast_fraction(100, 1, k), std::invalid_argument);
        }
    }
}

}  // namespace
}  // namespace hexlet
