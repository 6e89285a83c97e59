// The batch kernels behind pow2mod and pow2mod128, for their dispatcher
// (exact/modpow.cpp) only, one file per instruction set in this folder.
// Each computes r[i] = 2^e[i] mod n[i] for i < count within its own
// modulus limit and on a processor that has its instructions, and returns
// the squarings spent.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace hexlet::exact::kernels {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

inline int floor_log2(u64 x) { return 63 - std::countl_zero(x); }

// Smallest shift s with 2^(e >> s) < n, so that an exponentiation can start
// from 2^(e >> s) without a reduction and run the last s bits of e. For a
// group, e may be an upper bound of its exponents (their OR) and n a lower
// bound of its moduli (their AND, at least 1): the shift then holds for all.
// It reaches 64 (start from 2^0, run every bit) only for e >= 2^63 and
// n = 1, where e >> 64 would be undefined; the kernels' vector shifts by 64
// give 0, as the start needs.
inline int start_shift(u64 e, u64 n)
{
    const u64 top = static_cast<u64>(floor_log2(n));  // 2^top <= n, and < n for odd n >= 3
    if (e <= top) return 0;
    int s = std::bit_width(e) - std::bit_width(top);
    if (s < 64 && (e >> s) > top) ++s;
    return s;
}

// floor(log3 x) for x >= 1: 3^t <= x, and 3^t < x for x not a power of 3
// (every modulus of a ternary series is prime to 3).
inline int floor_log3(u64 x)
{
    int t = 0;
    for (u64 p = 3; p <= x; p *= 3) {
        ++t;
        if (p > ~u64(0) / 3) break;
    }
    return t;
}

// Smallest shift s with (e >> s) <= top, for a start from base^(e >> s)
// that needs no reduction when base^top is below every modulus.
inline int start_shift_below(u64 e, int top)
{
    int s = 0;
    while (s < 64 && (e >> s) > static_cast<u64>(top)) ++s;
    return s;
}

// Runs `group` over whole groups of `width` inputs and once more on the
// rest, padded with copies of its first input.
template <std::size_t width, class Group>
u64 by_groups(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count, Group group)
{
    u64 steps = 0;
    std::size_t i = 0;
    for (; i + width <= count; i += width) steps += group(e + i, n + i, inv + i, r + i);
    if (i < count) {
        const std::size_t c = count - i;
        alignas(64) u64 pe[width], pn[width], pi[width], pr[width];
        for (std::size_t j = 0; j < width; ++j) {
            const std::size_t k = i + (j < c ? j : 0);
            pe[j] = e[k];
            pn[j] = n[k];
            pi[j] = inv[k];
        }
        steps += group(pe, pn, pi, pr) / width * c;
        std::copy(pr, pr + c, r + i);
    }
    return steps;
}

// scalar.cpp: 64-bit Montgomery arithmetic, any x86-64. scalar3 computes
// r[i] = 3^e[i] mod n[i] instead (n[i] prime to 3).
u64 scalar(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count);
u64 scalar3(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count);
// avx2.cpp and avx512.cpp: the floating-point kernels. They take moduli
// below 2^52 when `wide` is set, below 2^50 (with a shorter step) when not.
// With inv not null, avx2 also sets inv[i] = inverse64(n[i]).
u64 avx2(const u64* e, const u64* n, u64* r, std::size_t count, bool wide, u64* inv = nullptr);
u64 avx512(const u64* e, const u64* n, u64* r, std::size_t count, bool wide);
// The same for 3^e[i] mod n[i] (n[i] prime to 3): below 2^51, with the
// shorter step below 2^49.
u64 avx2_3(const u64* e, const u64* n, u64* r, std::size_t count, bool wide);
u64 avx512_3(const u64* e, const u64* n, u64* r, std::size_t count, bool wide);

// avx512.cpp: inv[i] = n[i]^-1 mod 2^64 for odd n[i], eight at a time (AVX-512 DQ).
void inverses_avx512(const u64* n, u64* inv, std::size_t count);

// ifma.cpp: Montgomery arithmetic on two 52-bit limbs, n[i] < 2^61; ifma3
// the same for 3^e[i] mod n[i] (n[i] prime to 3).
u64 ifma(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count);
u64 ifma3(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count);

// The kernels for wide moduli, as pow2mod128 (inv[i] the inverse of the low
// word). scalar128.cpp: 128-bit Montgomery arithmetic, any x86-64,
// n[i] < 2^124. ifma_wide.cpp: on two 52-bit limbs for 2^52 < n[i] < 2^100,
// on three for 2^72 <= n[i] < 2^124.
u64 scalar128(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count);
u64 scalar128_3(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count);  // 3^e[i]
u64 ifma_wide(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, int limbs);
// The same for 3^e[i] mod n[i] (n[i] prime to 3), two limbs for
// 2^52 < n[i] < 2^98, three for 2^72 <= n[i] < 2^124.
u64 ifma_wide3(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, int limbs);

}  // namespace hexlet::exact::kernels
