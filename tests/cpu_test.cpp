// The kernel vocabulary of both engines: names, the HEXLET_KERNEL cap, what
// the processor runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "common/cpu.hpp"

namespace hexlet {
namespace {

TEST(KernelLevels, NamesAndCaps)
{
    for (Kernel k : {Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma})
        EXPECT_EQ(parse_kernel(kernel_name(k)), k);
    EXPECT_STREQ(kernel_name(Kernel::automatic), "automatic");
    // automatic is no value of HEXLET_KERNEL.
    EXPECT_THROW(parse_kernel("automatic"), std::invalid_argument);
    EXPECT_THROW(parse_kernel("avx3"), std::invalid_argument);
    EXPECT_THROW(parse_kernel(""), std::invalid_argument);
    // The default never goes beyond the processor, nor beyond HEXLET_KERNEL.
    EXPECT_LE(cpu::allowed_level(), cpu::processor_level());
    if (const char* env = std::getenv("HEXLET_KERNEL"); env != nullptr && *env != '\0') {
        EXPECT_LE(cpu::allowed_level(), parse_kernel(env));
    }
}

TEST(KernelLevels, AvailabilityFollowsTheFeatures)
{
    const cpu::Features& f = cpu::features();
    EXPECT_TRUE(kernel_available(Kernel::automatic));
    EXPECT_TRUE(kernel_available(Kernel::scalar));
    EXPECT_EQ(kernel_available(Kernel::avx2), f.avx2);
    EXPECT_EQ(kernel_available(Kernel::avx512), f.avx512);
    EXPECT_EQ(kernel_available(Kernel::ifma), f.ifma);
    // Each level includes the ones before it.
    EXPECT_TRUE(!f.ifma || f.avx512);
    EXPECT_TRUE(!f.avx512 || f.avx2);
}

}  // namespace
}  // namespace hexlet
