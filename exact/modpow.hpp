// Powers of two modulo odd 64-bit numbers, in batches.
//
// The exact engine spends nearly all of its time here: every term of a
// digit-extraction series needs 2^e mod n for an exponent e of up to 59 bits.
// The base is two, so a left-to-right exponentiation needs only squarings and
// doublings. Four kernels compute the same thing:
//
//   scalar  64-bit Montgomery arithmetic with unsigned __int128, eight
//           independent exponentiations interleaved; any x86-64, n < 2^61.
//   avx2    double-precision residues with an error-free product (FMA),
//           four lanes per vector, twelve vectors interleaved; n < 2^52,
//           and three operations a step fewer for n < 2^50.
//   avx512  the same in eight lanes per vector, sixteen vectors.
//   ifma    Montgomery arithmetic on two 52-bit limbs with AVX-512's 52-bit
//           integer multiply-add, eight lanes, eight vectors; n < 2^61.
//
// Every kernel takes every 64-bit exponent (the engine's stay below 2^59);
// the limits that differ, and that a kernel asked for by name enforces, are
// the moduli's.
//
// The automatic choice takes the fastest kernel that the processor has, that
// HEXLET_KERNEL allows (see common/cpu.hpp, which names the kernels) and that is wide enough for the
// largest modulus of the batch; the scalar kernel is the last resort. A
// kernel asked for by name is used as it is, or refused with an error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/cpu.hpp"

namespace hexlet::exact {

// The kernels' names, availability and cap are the common ones.
using hexlet::Kernel;
using hexlet::kernel_available;
using hexlet::kernel_name;

// Largest modulus (exclusive) each kernel accepts.
inline constexpr std::uint64_t scalar_modulus_limit = std::uint64_t(1) << 61;
inline constexpr std::uint64_t avx2_modulus_limit = std::uint64_t(1) << 52;
inline constexpr std::uint64_t avx512_modulus_limit = std::uint64_t(1) << 52;
// Below it the floating-point kernels take a shorter step.
inline constexpr std::uint64_t narrow_fp_modulus_limit = std::uint64_t(1) << 50;
inline constexpr std::uint64_t ifma_modulus_limit = std::uint64_t(1) << 61;

// The limit of a named kernel (automatic: the scalar one, the widest).
std::uint64_t modulus_limit(Kernel k);

// The same for powers of three: the floating-point kernels' products are
// up to 3n^2, so they stop at 2^51 (their shorter step at 2^49); the ifma
// kernel's tripled residues stay within its bounds up to 2^61, as the
// scalar kernel's do (kernels/ifma.cpp).
inline constexpr std::uint64_t fp3_modulus_limit = std::uint64_t(1) << 51;
inline constexpr std::uint64_t narrow_fp3_modulus_limit = std::uint64_t(1) << 49;
std::uint64_t modulus_limit(Kernel k, int base);

// The kernel used for a batch of powers of `base` (2, or 3) whose moduli
// are at most `max_modulus`: `requested` itself unless it is automatic.
// Throws std::invalid_argument
// if the requested kernel cannot run here or max_modulus is beyond its
// limit, or if HEXLET_KERNEL names no kernel.
Kernel select_kernel(Kernel requested, std::uint64_t max_modulus, int base = 2);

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

// inv[i] = inverse64(n[i]) for i < count, odd n[i]; in AVX-512 lanes where
// the processor has them and HEXLET_KERNEL allows them.
void inverses(const std::uint64_t* n, std::uint64_t* inv, std::size_t count);

// r[i] = 2^e[i] mod n[i] for i < count. Preconditions: n[i] odd,
// 3 <= n[i] < scalar_modulus_limit, inv[i] = inverse64(n[i]). The kernel is
// chosen by select_kernel from the largest n[i] (and throws as it does).
// Returns the number of modular squarings performed, for speed figures.
std::uint64_t pow2mod(const std::uint64_t* e, const std::uint64_t* n, const std::uint64_t* inv,
                      std::uint64_t* r, std::size_t count, Kernel kernel = Kernel::automatic);

// The same when the caller knows a bound: every n[i] <= max_modulus (the
// engine's moduli rise with k, so the last one is the largest). No scan.
std::uint64_t pow2mod_below(std::uint64_t max_modulus, const std::uint64_t* e, const std::uint64_t* n,
                            const std::uint64_t* inv, std::uint64_t* r, std::size_t count, Kernel kernel);

// The same, and inv[i] = inverse64(n[i]) as well (an output here): the
// avx2 kernel works them out on the integer units while its vector work
// runs, the other kernels take them from `inverses` first.
std::uint64_t pow2mod_below_and_inverses(std::uint64_t max_modulus, const std::uint64_t* e, const std::uint64_t* n,
                                         std::uint64_t* inv, std::uint64_t* r, std::size_t count, Kernel kernel);

// The same for one input, by plain square-and-multiply with a 128-bit
// remainder: slow, simple, the reference the kernels are tested against.
std::uint64_t pow2mod_reference(std::uint64_t e, std::uint64_t n);

// Powers of three, for the ternary series: r[i] = 3^e[i] mod n[i] with the
// preconditions of pow2mod and n[i] prime to 3, by the kernel that
// select_kernel(kernel, max n[i], 3) chooses.
std::uint64_t pow3mod(const std::uint64_t* e, const std::uint64_t* n, const std::uint64_t* inv, std::uint64_t* r,
                      std::size_t count, Kernel kernel = Kernel::automatic);

// 3^e mod n by plain square-and-multiply, the reference.
std::uint64_t pow3mod_reference(std::uint64_t e, std::uint64_t n);

}  // namespace hexlet::exact
