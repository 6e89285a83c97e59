// The self-check's comparison of the kernels with the references
// (exact/selfcheck): every check passes with the kernels as they are, and
// one wrong power from one kernel path, of either base, fails that check
// alone, which names the kernel and the power.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "exact/selfcheck.hpp"

namespace {

using namespace hexlet::exact;

int bit_width(u128 n) { return n >> 64 ? 128 - std::countl_zero(static_cast<std::uint64_t>(n >> 64)) : std::bit_width(static_cast<std::uint64_t>(n)); }

constexpr const char* wide2 = "128-bit powers of two against the reference";
constexpr const char* narrow2 = "kernels against the reference";
constexpr const char* wide3 = "128-bit powers of three against the reference";
constexpr const char* narrow3 = "kernels' powers of three against the reference";

TEST(SelfCheck, KernelsPassAsTheyAre)
{
    const std::vector<Check> checks = kernel_self_check();
    std::vector<std::string> names;
    for (const Check& c : checks) {
        names.push_back(c.name);
        EXPECT_TRUE(c.passed) << c.name << ": " << c.detail;
    }
    EXPECT_EQ(names, (std::vector<std::string>{wide2, narrow2, wide3, narrow3}));
}

TEST(SelfCheck, AWrongPowerOfEitherBaseIsReported)
{
    // A fault on the first power of `base` that `kernel` returns for a
    // modulus of lo to hi bits: the two-limb and three-limb ifma paths are
    // told apart by the width.
    const struct {
        int base;
        Kernel kernel;
        int lo, hi;
        const char* check;
        const char* says;
    } cases[] = {
        {3, Kernel::scalar, 2, 50, narrow3, "scalar: 3^"},
        {3, Kernel::avx2, 2, 50, narrow3, "avx2: 3^"},
        {3, Kernel::avx512, 2, 50, narrow3, "avx512: 3^"},
        {3, Kernel::ifma, 2, 50, narrow3, "ifma: 3^"},
        {3, Kernel::scalar, 61, 124, wide3, "scalar: 3^"},
        {3, Kernel::ifma, 61, 97, wide3, "ifma: 3^"},
        {3, Kernel::ifma, 98, 124, wide3, "ifma: 3^"},
        {2, Kernel::avx512, 2, 50, narrow2, "avx512: 2^"},
        {2, Kernel::automatic, 61, 124, wide2, "2^"},
        {2, Kernel::scalar, 100, 124, wide2, "scalar: 2^"},
    };
    for (const auto& c : cases) {
        if (c.kernel != Kernel::automatic && !kernel_available(c.kernel)) continue;
        const std::string name = std::to_string(c.base) + " " + kernel_name(c.kernel) + " " + std::to_string(c.lo);
        int hits = 0;
        std::uint64_t exponent = 0;
        const std::vector<Check> checks = kernel_self_check([&](int base, Kernel k, u128 n, std::uint64_t e, u128& r) {
            const int bits = bit_width(n);
            if (base != c.base || k != c.kernel || bits < c.lo || bits > c.hi || hits++ > 0) return;
            exponent = e;
            r = (r + 1) % n;
        });
        ASSERT_GT(hits, 0) << name;
        for (const Check& k : checks) {
            if (k.name != c.check) {
                EXPECT_TRUE(k.passed) << name << ": " << k.name << ": " << k.detail;
                continue;
            }
            EXPECT_FALSE(k.passed) << name;
            EXPECT_EQ(k.detail.rfind(c.says + std::to_string(exponent) + " mod ", 0), 0u) << name << ": " << k.detail;
        }
    }
}

}  // namespace
