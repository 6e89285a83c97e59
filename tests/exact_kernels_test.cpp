// The modular kernels against a plain 128-bit square-and-multiply.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "exact/modpow.hpp"

namespace hexlet::exact {
namespace {

struct Inputs {
    std::vector<std::uint64_t> e, n, inv;
    void add(std::uint64_t ei, std::uint64_t ni)
    {
        e.push_back(ei);
        n.push_back(ni);
        inv.push_back(inverse64(ni));
    }
};

// Random odd moduli of every size up to `max_bits` (at least 3), random
// exponents up to 2^60, and the edges: smallest and largest moduli, tiny
// and zero exponents, a run of neighbours like a series has.
Inputs make_inputs(int max_bits)
{
    Inputs in;
    std::mt19937_64 rng(max_bits);
    for (int bits = 2; bits <= max_bits; ++bits) {
        for (int i = 0; i < 40; ++i) {
            std::uint64_t n = (rng() >> (64 - bits)) | 1 | (std::uint64_t(1) << (bits - 1));
            if (n < 3) n = 3;
            in.add(rng() >> (4 + i % 60), n);
        }
    }
    const std::uint64_t top = (std::uint64_t(1) << max_bits) - 1;
    for (std::uint64_t e : {0ULL, 1ULL, 2ULL, 63ULL, 64ULL, 65ULL, (1ULL << 59) + 12345})
        for (std::uint64_t n : {std::uint64_t(3), std::uint64_t(5), top, top - 2}) in.add(e, n);
    for (std::uint64_t k = 0; k < 100; ++k) in.add(4'000'000'000'000ULL - 10 * k, top - 2 - 10 * k);
    return in;
}

void expect_reference(const Inputs& in, Kernel kernel)
{
    std::vector<std::uint64_t> r(in.e.size());
    // Odd counts exercise the padding of partial groups.
    for (std::size_t count : {in.e.size(), std::size_t(1), std::size_t(7), std::size_t(33)}) {
        std::fill(r.begin(), r.end(), ~0ULL);
        pow2mod(in.e.data(), in.n.data(), in.inv.data(), r.data(), count, kernel);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_EQ(r[i], pow2mod_reference(in.e[i], in.n[i]))
                << kernel_name(kernel) << ": 2^" << in.e[i] << " mod " << in.n[i];
        }
        if (count < r.size()) {
            EXPECT_EQ(r[count], ~0ULL) << "wrote past the batch";
        }
    }
}

TEST(ExactKernels, InverseModulo2To64)
{
    std::mt19937_64 rng(7);
    for (int i = 0; i < 10000; ++i) {
        const std::uint64_t n = rng() | 1;
        EXPECT_EQ(n * inverse64(n), 1u) << n;
    }
}

TEST(ExactKernels, ReferenceOnSmallCases)
{
    // 2^10 = 1024 = 3*341 + 1; 2^64 mod (2^61 - 1) = 8 (2^61 = 1 there).
    EXPECT_EQ(pow2mod_reference(10, 3), 1u);
    EXPECT_EQ(pow2mod_reference(64, (1ULL << 61) - 1), 8u);
    EXPECT_EQ(pow2mod_reference(0, 7), 1u);
}

TEST(ExactKernels, ScalarMatchesReference) { expect_reference(make_inputs(61), Kernel::scalar); }

TEST(ExactKernels, Avx2MatchesReference)
{
    if (!avx2_available()) GTEST_SKIP() << "no AVX2/FMA here";
    expect_reference(make_inputs(48), Kernel::avx2);
}

TEST(ExactKernels, AutomaticSplitsMixedSizes)
{
    // Small moduli first, then ones too large for the avx2 kernel.
    Inputs in = make_inputs(48);
    const Inputs big = make_inputs(61);
    for (std::size_t i = 0; i < big.e.size(); ++i) in.add(big.e[i], big.n[i]);
    expect_reference(in, Kernel::automatic);
}

}  // namespace
}  // namespace hexlet::exact
