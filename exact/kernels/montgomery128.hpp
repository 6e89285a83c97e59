// 128-bit Montgomery arithmetic on two 64-bit words, for the scalar
// 128-bit kernel (scalar128.cpp) and mulmod128 (exact/modpow128.cpp).
#pragma once

#include <cstdint>

namespace hexlet::exact::kernels::montgomery128 {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

inline u64 lo64(u128 x) { return static_cast<u64>(x); }
inline u64 hi64(u128 x) { return static_cast<u64>(x >> 64); }

// The high 128 bits of a * b.
struct Wide {
    u128 hi, lo;
};

inline Wide mul_full(u128 a, u128 b)
{
    const u128 p00 = static_cast<u128>(lo64(a)) * lo64(b);
    const u128 p01 = static_cast<u128>(lo64(a)) * hi64(b);
    const u128 p10 = static_cast<u128>(hi64(a)) * lo64(b);
    const u128 p11 = static_cast<u128>(hi64(a)) * hi64(b);
    // Middle column: high word of p00 plus the low words of p01 and p10.
    const u128 mid = static_cast<u128>(hi64(p00)) + lo64(p01) + lo64(p10);
    Wide w;
    w.lo = (mid << 64) | lo64(p00);
    w.hi = p11 + hi64(p01) + hi64(p10) + hi64(mid);
    return w;
}

// The low 128 bits of a * b.
inline u128 mul_low(u128 a, u128 b)
{
    const u128 p00 = static_cast<u128>(lo64(a)) * lo64(b);
    const u64 cross = lo64(a) * hi64(b) + hi64(a) * lo64(b);
    return p00 + (static_cast<u128>(cross) << 64);
}

// Montgomery reduction (t.hi : t.lo) / 2^128 mod n, for t < 16 n^2,
// n < 2^124, nneg = -n^-1 mod 2^128: the result is below 2n, since
// (t + m n) / 2^128 < n (16n / 2^128 + 1) <= 2n.
// m = t.lo * nneg makes t + m n a multiple of 2^128; its low half is zero,
// so the carry out of t.lo + (m n).lo is 1 exactly when t.lo is not 0.
inline u128 redc_lazy(const Wide& t, u128 n, u128 nneg)
{
    const u128 m = mul_low(t.lo, nneg);
    const Wide mn = mul_full(m, n);
    return t.hi + mn.hi + (t.lo != 0 ? 1 : 0);
}

// The same, fully reduced: below n, for t < n 2^128.
inline u128 redc(const Wide& t, u128 n, u128 nneg)
{
    const u128 x = redc_lazy(t, n, nneg);
    return x >= n ? x - n : x;
}

inline u128 twice_mod(u128 x, u128 n)
{
    const u128 y = x << 1;  // x < n < 2^124: no overflow
    return y >= n ? y - n : y;
}

}  // namespace hexlet::exact::kernels::montgomery128
