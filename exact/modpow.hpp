// Powers of two modulo odd 64-bit numbers, in batches.
//
// The exact engine spends nearly all of its time here: every term of a
// digit-extraction series needs 2^e mod n for an exponent e of up to 59 bits.
// The base is two, so a left-to-right exponentiation needs only squarings and
// doublings. Two kernels compute the same thing:
//
//   scalar  64-bit Montgomery arithmetic with unsigned __int128, eight
//           independent exponentiations interleaved; any x86-64, n < 2^62.
//   avx2    double-precision residues with an error-free product (FMA),
//           four lanes per vector, four vectors interleaved; n < 2^50.
//
// The automatic choice takes avx2 where the processor has AVX2 and FMA and
// every modulus of a group is small enough, the scalar kernel otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hexlet::exact {

enum class Kernel { automatic, scalar, avx2 };

// Largest modulus (exclusive) each kernel accepts.
inline constexpr std::uint64_t scalar_modulus_limit = std::uint64_t(1) << 62;
inline constexpr std::uint64_t avx2_modulus_limit = std::uint64_t(1) << 50;

// Whether this processor can run the avx2 kernel.
bool avx2_available();

// Human-readable kernel name: "scalar", "avx2" or "automatic".
const char* kernel_name(Kernel k);

// n^-1 mod 2^64 for odd n.
constexpr std::uint64_t inverse64(std::uint64_t n)
{
    std::uint64_t x = (3 * n) ^ 2;  // right to 5 bits
    for (int i = 0; i < 4; ++i) x *= 2 - n * x;  // 10, 20, 40, 80 bits
    return x;
}

// r[i] = 2^e[i] mod n[i] for i < count. Preconditions: n[i] odd,
// 3 <= n[i] < scalar_modulus_limit, inv[i] = inverse64(n[i]). With
// Kernel::avx2 every n[i] must be below avx2_modulus_limit and the processor
// must have AVX2 and FMA; Kernel::automatic picks per group of inputs.
void pow2mod(const std::uint64_t* e, const std::uint64_t* n, const std::uint64_t* inv,
             std::uint64_t* r, std::size_t count, Kernel kernel = Kernel::automatic);

// The same for one input, by plain square-and-multiply with a 128-bit
// remainder: slow, simple, the reference the kernels are tested against.
std::uint64_t pow2mod_reference(std::uint64_t e, std::uint64_t n);

// Number of modular squarings the kernels perform for 2^e mod n when the
// input is processed alone (groups may add a few). For speed figures.
int squarings(std::uint64_t e, std::uint64_t n);

}  // namespace hexlet::exact
