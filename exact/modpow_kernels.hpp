// The batch kernels behind pow2mod, for its dispatch only. Each computes
// r[i] = 2^e[i] mod n[i] for i < count within its own modulus limit and on
// a processor that has its instructions, and returns the squarings spent.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace hexlet::exact::kernels {

using u64 = std::uint64_t;

inline int floor_log2(u64 x) { return 63 - std::countl_zero(x); }

// Smallest shift s with 2^(e >> s) < n, so that an exponentiation can start
// from 2^(e >> s) without a reduction and run the last s bits of e. For a
// group, e may be an upper bound of its exponents (their OR) and n a lower
// bound of its moduli (their AND, at least 1): the shift then holds for all.
inline int start_shift(u64 e, u64 n)
{
    const u64 top = static_cast<u64>(floor_log2(n));  // 2^top <= n, and < n for odd n >= 3
    if (e <= top) return 0;
    int s = std::bit_width(e) - std::bit_width(top);
    if ((e >> s) > top) ++s;
    return s;
}

u64 scalar(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count);
// The floating-point kernels take moduli below 2^52 when `wide` is set,
// below 2^50 (with a shorter step) when not. With inv not null, avx2 also
// sets inv[i] = inverse64(n[i]).
u64 avx2(const u64* e, const u64* n, u64* r, std::size_t count, bool wide, u64* inv = nullptr);
u64 avx512(const u64* e, const u64* n, u64* r, std::size_t count, bool wide);
u64 ifma(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count);

// The ifma kernels for wide moduli, as pow2mod128: on two 52-bit limbs for
// 2^52 < n[i] < 2^100, on three for 2^72 <= n[i] < 2^124.
u64 ifma_wide(const u64* e, const unsigned __int128* n, const u64* inv, unsigned __int128* r, std::size_t count,
              int limbs);

// inv[i] = n[i]^-1 mod 2^64 for odd n[i], eight at a time (AVX-512 DQ).
void inverses_avx512(const u64* n, u64* inv, std::size_t count);

}  // namespace hexlet::exact::kernels
