// Powers of two modulo odd 64-bit numbers, in batches.
//
// The exact engine spends nearly all of its time here: every term of a
// digit-extraction series needs 2^e mod n for an exponent e of up to 59 bits.
// The base is two, so a left-to-right exponentiation needs only squarings and
// doublings. Two kernels compute the same thing:
//
//   scalar  64-bit Montgomery arithmetic with unsigned __int128, eight
//           independent exponentiations interleaved; any x86-64, n < 2^61.
//   avx2    double-precision residues with an error-free product (FMA),
//           four lanes per vector, eight vectors interleaved; n < 2^49.
//
// The automatic choice takes avx2 where the processor has AVX2 and FMA and
// every modulus of a group is small enough, the scalar kernel otherwise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hexlet::exact {

enum class Kernel { automatic, scalar, avx2 };

// Largest modulus (exclusive) each kernel accepts.
inline constexpr std::uint64_t scalar_modulus_limit = std::uint64_t(1) << 61;
inline constexpr std::uint64_t avx2_modulus_limit = std::uint64_t(1) << 49;

// Whether this processor can run the avx2 kernel.
bool avx2_available();

// Human-readable kernel name: "scalar", "avx2" or "automatic".
const char* kernel_name(Kernel k);

// n^-1 mod 2^64 for odd n.
namespace detail {
// Inverses of the odd numbers modulo 2^8, indexed by (n >> 1) & 127.
inline constexpr auto inverse8 = [] {
    std::array<std::uint8_t, 128> t{};
    for (unsigned n = 1; n < 256; n += 2)
        for (unsigned x = 1; x < 256; x += 2)
            if ((n * x) % 256 == 1) t[n >> 1] = static_cast<std::uint8_t>(x);
    return t;
}();
}  // namespace detail

constexpr std::uint64_t inverse64(std::uint64_t n)
{
    std::uint64_t x = detail::inverse8[(n >> 1) & 127];  // right to 8 bits
    for (int i = 0; i < 3; ++i) x *= 2 - n * x;  // 16, 32, 64 bits
    return x;
}

// r[i] = 2^e[i] mod n[i] for i < count. Preconditions: n[i] odd,
// 3 <= n[i] < scalar_modulus_limit, inv[i] = inverse64(n[i]). With
// Kernel::avx2 every n[i] must be below avx2_modulus_limit and the processor
// must have AVX2 and FMA; Kernel::automatic picks per group of inputs.
// Returns the number of modular squarings performed, for speed figures.
std::uint64_t pow2mod(const std::uint64_t* e, const std::uint64_t* n, const std::uint64_t* inv,
             std::uint64_t* r, std::size_t count, Kernel kernel = Kernel::automatic);

// The same for one input, by plain square-and-multiply with a 128-bit
// remainder: slow, simple, the reference the kernels are tested against.
std::uint64_t pow2mod_reference(std::uint64_t e, std::uint64_t n);

}  // namespace hexlet::exact
