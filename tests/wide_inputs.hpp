// Wide moduli and exponents for the tests of the 128-bit arithmetic, and
// their conversion to GMP's integers.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "exact/modpow.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::exact::testing {

inline void to_mpz(mpz_t z, u128 x)
{
    mpz_set_ui(z, static_cast<unsigned long>(x >> 64));
    mpz_mul_2exp(z, z, 64);
    mpz_add_ui(z, z, static_cast<unsigned long>(static_cast<std::uint64_t>(x)));
}

// Odd moduli just below and above 2^52, 2^61, 2^64, 2^72, 2^98 and 2^100
// (the ifma kernels' limits, 2^98 for powers of 3), near 2^124 (all wide kernels') and of every width between,
// with random exponents and the small ones (below and at the ifma kernel's
// offset of 104).
struct WideInputs {
    std::vector<std::uint64_t> e;
    std::vector<u128> n;
};

inline WideInputs wide_inputs()
{
    WideInputs in;
    std::mt19937_64 rng(127);
    auto add = [&](u128 n) {
        n |= 1;
        for (std::uint64_t e : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(103), std::uint64_t(104),
                                std::uint64_t(127), std::uint64_t(128), (std::uint64_t(1) << 59) - 1,
                                std::uint64_t(rng() >> 4), std::uint64_t(rng() >> (4 + rng() % 56))}) {
            in.e.push_back(e);
            in.n.push_back(n);
        }
    };
    for (int edge : {52, 61, 64, 72, 98, 100, 124}) {
        const u128 p = u128(1) << edge;
        for (std::uint64_t d = 1; d < 200; d += 2) {
            if (edge < 124) add(p + d);
            add(p - d);
            add(p - (u128(rng()) << (edge - 70 > 0 ? edge - 70 : 0)) % (p >> 4));
        }
    }
    // Moduli n close to 2^142 / q for whole q, and exponents 194 (that is,
    // 2^38 from the start of the three-limb ifma kernel, 2^(38 + 156) mod n):
    // a kernel that estimates the start's quotient q in doubles is one off
    // for about half of them, once each way.
    for (int i = 0; i < 400; ++i) {
        const u128 q = (u128(1) << 19) + rng() % (u128(1) << 31);
        const u128 p = u128(1) << 127, t = p / q * 32 + (p % q) * 32 / q;  // floor(2^132 / q)
        // 2^142 / q rounded down, or up by up to 2^55: the remainder of a
        // quotient one too large is then from tiny to about 2^-22 n.
        const u128 n = (t << 10) + (i % 2 ? rng() >> 9 : 0);
        in.e.push_back(194);
        in.n.push_back(n | 1);
    }
    for (int bits = 62; bits <= 124; ++bits)
        for (int i = 0; i < 10; ++i) {
            const u128 r = (u128(rng()) << 64) | rng();
            add((r >> (128 - bits)) | (u128(1) << (bits - 1)));
        }
    return in;
}

// inverse64 of each modulus' low word, as pow2mod128 takes them.
inline std::vector<std::uint64_t> low_inverses(const std::vector<u128>& n)
{
    std::vector<std::uint64_t> inv;
    for (const u128 m : n) inv.push_back(inverse64(static_cast<std::uint64_t>(m)));
    return inv;
}

}  // namespace hexlet::exact::testing
