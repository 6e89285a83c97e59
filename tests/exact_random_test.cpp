// A few hundred random positions up to 10^6 against MPFR, fewer under the
// sanitizers.
#include <gtest/gtest.h>

#include <random>

#include "exact/evaluation.hpp"
#include "exact_mpfr.hpp"
#include "run_length.hpp"

namespace hexlet::exact {
namespace {

TEST(ExactRandomPositions, AgreeWithMpfr)
{
    constexpr std::uint64_t last = 1'000'000;
    auto& pi = testing::PiReference::instance();
    pi.reserve(last, 5);
    // The fixed seed repeats the same positions, digit counts and thread counts on each run, so a
    // failure can be reproduced.
    std::mt19937_64 rng(20240601);
    for (int i = 0; i < hexlet::testing::run_length(200, 60); ++i) {
        // The remainder is 0 to 999999; adding 1 gives 1 to 10^6, since positions start at 1.
        const std::uint64_t p = 1 + rng() % last;
        const int n = 1 + static_cast<int>(rng() % max_digits);
        RunOptions o;
        o.threads = 1 + static_cast<unsigned>(rng() % 4);
        // Both formulas get the same draw, so a mismatch in just one points to that formula.
        for (const Formula* f : {&bellard, &bbp})
            ASSERT_EQ(compute_digits(*f, p, n, o).digits, pi.hex(p, n))
                << f->name << " at " << p << ", " << n << " digits, " << o.threads << " threads";
    }
}

}  // namespace
}  // namespace hexlet::exact
