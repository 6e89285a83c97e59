// The decimal walk's kernels, for decimal_walk.cpp only: a group of primes
// side by side, one lane each, stepped from k down to k - count + 1 between
// events (see decimal_walk.hpp).
//
// Arithmetic modulo m < 2^32 in 64-bit lanes, every value reduced to
// [0, m). Montgomery multiplication with R = 2^32: for a, b < m, t = a b,
// q = (t mod 2^32) m^-1 mod 2^32; then t - q m is a multiple of 2^32 whose
// low halves cancel, so (t - q m) / 2^32 = hi(t) - hi(q m), which lies in
// (-m, m) (both halves are below m) and is a b / R modulo m: one addition of
// m where it is negative. Additions and subtractions are reduced with one
// compare (or an unsigned minimum: of s and s - m, the one that did not
// wrap).
#pragma once

#include <algorithm>
#include <cstdint>

#include "exact/decimal_walk.hpp"

namespace hexlet::exact::decimal::kernels {

// State of a group, one lane per prime, in Montgomery form (x R mod m):
//   num, den  the Horner fraction;
//   P, dP     P_k and P_k - P_(k-1) = 108 (k - 1); c108 = 108 R
//   Q, dQ     Q_k and Q_k - Q_(k-1) = 8k - 6;      c8 = 8 R
//   Z, dz     Y_k on the polynomial (25k - 3) f and its step 25 f, f the
//             power of p for the current valuation (0 where the terms
//             vanish at this prime).
struct alignas(64) Lanes {
    u64 m[group_lanes], minv[group_lanes];
    u64 num[group_lanes], den[group_lanes];
    u64 P[group_lanes], dP[group_lanes], Q[group_lanes], dQ[group_lanes];
    u64 Z[group_lanes], dz[group_lanes];
    u64 c108[group_lanes], c8[group_lanes];
};

inline u64 mont(u64 a, u64 b, u64 m, u64 minv)
{
    const u64 t = a * b;
    const u64 q = static_cast<std::uint32_t>(static_cast<std::uint32_t>(t) * static_cast<std::uint32_t>(minv));
    const u64 u = (t >> 32) - ((q * m) >> 32);
    return std::min(u, u + m);
}
// Without branches (the compiler's conditional moves): which way a step
// goes is as good as random.
inline u64 addm(u64 a, u64 b, u64 m)
{
    const u64 s = a + b;
    return std::min(s, s - m);
}
inline u64 subm(u64 a, u64 b, u64 m)
{
    const u64 d = a - b;
    return std::min(d, d + m);
}

// One step of lane i (decimal_walk.hpp): the product uses P, Q and Z as
// they are, then all three move to k - 1.
inline void step_lane(Lanes& s, int i)
{
    const u64 m = s.m[i], minv = s.minv[i];
    const u64 t = addm(mont(s.den[i], s.Z[i], m, minv), s.num[i], m);
    s.num[i] = mont(s.Q[i], t, m, minv);
    s.den[i] = mont(s.den[i], s.P[i], m, minv);
    s.P[i] = subm(s.P[i], s.dP[i], m);
    s.dP[i] = subm(s.dP[i], s.c108[i], m);
    s.Q[i] = subm(s.Q[i], s.dQ[i], m);
    s.dQ[i] = subm(s.dQ[i], s.c8[i], m);
    s.Z[i] = subm(s.Z[i], s.dz[i], m);
}

// `count` steps of the first `width` lanes (scalar) or of all lanes.
void steps_scalar(Lanes& s, int width, u64 count);
void steps_avx2(Lanes& s, u64 count);
void steps_avx512(Lanes& s, u64 count);

}  // namespace hexlet::exact::decimal::kernels
