// A few hundred random positions up to 10^5 for every formula of the other
// constants against MPFR (zeta(3) to 4*10^5 bits takes MPFR several
// seconds alone), a quarter of them under the sanitizers.
#include <gtest/gtest.h>

#include <random>

#include "constants_mpfr.hpp"
#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "run_length.hpp"

namespace hexlet::exact {
namespace {

TEST(ConstantRandomPositions, AgreeWithMpfr)
{
    constexpr std::uint64_t last = 100'000;
    for (const Constant* c : constants) {
        if (c == &pi_constant) continue;
        auto& ref = testing::ConstantReference::of(std::string(c->name));
        ref.reserve(last, 5);
        std::mt19937_64 rng(c->name.size() * 1000 + 7);
        for (int i = 0; i < hexlet::testing::run_length(200, 50); ++i) {
            const std::uint64_t p = 1 + rng() % last;
            const int n = 1 + static_cast<int>(rng() % max_digits);
            RunOptions o;
            o.threads = 1 + static_cast<unsigned>(rng() % 4);
            for (int j = 0; j < c->count; ++j)
                ASSERT_EQ(compute_digits(*c->formulas[j], p, n, o).digits, ref.hex(p, n))
                    << c->name << " " << c->formulas[j]->name << " at " << p << ", " << n << " digits";
        }
    }
}

}  // namespace
}  // namespace hexlet::exact
