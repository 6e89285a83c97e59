// Powers of two modulo odd numbers of up to 124 bits, for the series whose
// moduli d * n^s pass the 64-bit kernels' limit (2^61). Two kernels:
//
//   scalar  128-bit Montgomery arithmetic (R = 2^128, reduced by two 64-bit
//           rounds) on two 64-bit words, four exponentiations interleaved;
//           any x86-64, moduli below 2^124.
//   ifma    Montgomery arithmetic on 52-bit limbs with AVX-512's 52-bit
//           multiply-add, eight lanes, eight vectors: two limbs (R = 2^104)
//           for moduli from 2^52 to below 2^100, three (R = 2^156) for
//           moduli from 2^72 to below 2^124.
//
// Both take every 64-bit exponent.
//
// The automatic choice takes the ifma kernel where the processor has it,
// HEXLET_KERNEL allows it and every modulus of the batch is within one of
// its ranges; a batch of moduli below 2^100 takes the two-limb one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exact/modpow.hpp"

namespace hexlet::exact {

using u128 = unsigned __int128;

// Largest modulus (exclusive) of the 128-bit path: below R / 16, residues
// kept in [0, 4n) never need a conditional subtraction (kernels/scalar128.cpp).
inline constexpr u128 wide_modulus_limit = u128(1) << 124;

// Largest modulus (exclusive) of the two-limb ifma kernel; for powers of
// 3, whose tripled residues need more room (kernels/ifma_wide.cpp), 2^98.
inline constexpr u128 ifma_wide_modulus_limit = u128(1) << 100;
inline constexpr u128 ifma_wide3_modulus_limit = u128(1) << 98;

// Cost of one squaring of the scalar wide kernel in squarings of the 64-bit
// scalar kernel, for the cost model: exact_bench measured about 4.4 ns
// against 0.77 ns (pow2mod128/scalar against pow2mod/scalar), rounded. The
// ifma kernel's squarings cost about what its 64-bit ones do, but the cut of
// an evaluation must not depend on the machine, so the model keeps the
// portable kernel's weight.
inline constexpr std::uint64_t wide_squaring_weight = 6;

// n^-1 mod 2^128 for odd n.
u128 inverse128(u128 n);

// r[i] = 2^e[i] mod n[i] for i < count. Preconditions: n[i] odd,
// 3 <= n[i] < wide_modulus_limit, inv[i] = inverse64 of the low word of
// n[i] (n[i]^-1 mod 2^64, which the callers need for their quotients too).
// Returns the modular squarings performed.
// Kernel::ifma asks for the ifma kernel, and throws std::invalid_argument
// where the processor lacks it or the moduli are in neither of its ranges; any other
// kernel but the automatic choice means the scalar one (there is no other
// kernel for these widths).
std::uint64_t pow2mod128(const std::uint64_t* e, const u128* n, const std::uint64_t* inv, u128* r,
                         std::size_t count, Kernel kernel = Kernel::automatic);

// The same when the caller knows bounds of the moduli, lo <= n[i] <= hi
// (a series' moduli rise with k: its first and last): no scan for them.
std::uint64_t pow2mod128_within(u128 lo, u128 hi, const std::uint64_t* e, const u128* n, const std::uint64_t* inv,
                                u128* r, std::size_t count, Kernel kernel = Kernel::automatic);

// The scalar kernel itself, for any batch within its limit.
std::uint64_t pow2mod128_scalar(const std::uint64_t* e, const u128* n, const std::uint64_t* inv, u128* r,
                                std::size_t count);

// r[i] = 3^e[i] mod n[i], for the ternary series (n[i] prime to 3), with
// the preconditions and the kernels of pow2mod128, but the two-limb ifma
// kernel only for moduli below ifma_wide3_modulus_limit.
std::uint64_t pow3mod128(const std::uint64_t* e, const u128* n, const std::uint64_t* inv, u128* r,
                         std::size_t count, Kernel kernel = Kernel::automatic);

// 3^e mod n, a reference for pow3mod128.
u128 pow3mod128_reference(std::uint64_t e, u128 n);

// (x * y) mod n for x, y < n < wide_modulus_limit, by Montgomery
// multiplication; for tests and the small factors of the terms.
u128 mulmod128(u128 x, u128 y, u128 n);

// The same as pow2mod128 for one input by plain square-and-multiply with
// shifts and subtractions only: slow, simple, a reference.
u128 pow2mod128_reference(std::uint64_t e, u128 n);

}  // namespace hexlet::exact
