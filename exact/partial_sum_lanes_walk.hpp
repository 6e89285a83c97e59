// The group walk of partial_sum's hot loop in vector lanes, for the files
// that run it in one instruction set each (partial_sum_avx2.cpp,
// partial_sum_ifma.cpp; the AVX-512 lanes of partial_sum_avx512.cpp take
// its per-lane sums and walk blocks of groups themselves) and nothing else: exponents and moduli of a kernel
// group, their inverses, the kernel's powers, the exact quotients word by
// word and the per-lane sums with their carries apart, and at the end the
// carries added and the lanes summed by parity (partial_sum_lanes.hpp has
// the arithmetic and its bounds).
//
// The instruction set comes in two parts. The includer defines
// HEXLET_LANES_TARGET, the target attribute that the walk is compiled
// with, before it includes this file; and it hands the walk a class V of
// always-inlined operations on its vectors:
//
//   I, D, Mask            a vector of 64-bit integers, of doubles, a lane mask
//   width, vectors        lanes of a vector, vectors of a kernel group
//   kernel                the kernel whose powers these are (for the check)
//   set1(u64), lane_multiples(d)   d in every lane; l d in lane l
//   add, sub              lane by lane, modulo 2^64
//   valid(count, v)       the lanes of the first `count` terms of vector v
//   blend(mask, a, b)     b in the lanes of mask, a in the others
//   negate(mask, r)       -r in the lanes of mask, 0 in the others
//   load, store           aligned
//   mul(x, inv)           x inv mod 2^64 (inv one of those inverses)
//   to_double(I)          integers below 2^52, exactly
//   scale(D, double), add_pd   products and sums of doubles
//   F, factors(m, a, f)   what next_word needs of the moduli m[v] of each
//                         vector (rising by width a from one to the next):
//                         DoubleFactors from double_factors below, for the
//                         high word from doubles
//   next_word(q, f)       -(h + 1), h the high word of q n
//   sum_zero(), sum_value(s)   a word of the sums as kept, and its value
//   add_carry(sum, carry, q)   sum += q, carry += 1 where that wraps
//   add_word(sum, q)           sum += q, in the top word
//   powers(m, inv, E, n, r, wide)   the kernel on one group (E, n stored,
//                         m the moduli's vectors), r its powers, and
//                         inv[v] = m[v]^-1 mod 2^64; returns the squarings
#pragma once

#ifndef HEXLET_LANES_TARGET
#error "define HEXLET_LANES_TARGET, the walk's target attribute, first"
#endif

#include <algorithm>
#include <cstdint>

#include "common/intrinsics.hpp"
#include "exact/formula.hpp"
#include "exact/kernel_check.hpp"
#include "exact/modpow.hpp"

namespace hexlet::exact::lanes {

namespace {

using u64 = std::uint64_t;

template <int L>
inline void add_words(u64* acc, const u64* q)
{
    unsigned char cy = 0;
    for (int j = 0; j < L; ++j) cy = _addcarry_u64(cy, acc[j], q[j], reinterpret_cast<unsigned long long*>(&acc[j]));
}

// Each lane's words and carries (stored), into the sum of its parity: the
// carries out of word j - 1 go into word j, those out of the top word are
// gone modulo 2^W. Lane l holds terms of the parity of k0 + l alone, as a
// group and a vector are even.
template <int L, int width>
inline void sum_lanes(const u64 (&words)[L][width], const u64 (&carries)[L][width], u64 k0, u64 (&even)[L],
                      u64 (&odd)[L])
{
    static_assert(width % 2 == 0);
    for (int l = 0; l < width; ++l) {
        u64 w[L], c[L];
        for (int j = 0; j < L; ++j) {
            w[j] = words[j][l];
            c[j] = j == 0 ? 0 : carries[j - 1][l];
        }
        add_words<L>(w, c);
        add_words<L>(((k0 + static_cast<u64>(l)) & 1) ? odd : even, w);
    }
}

// n 2^-32 and n 2^-64 as doubles, exact (n < 2^52), for every vector's
// moduli: the first vector's converted, the others' from it by adding.
template <class V>
struct DoubleFactors {
    typename V::D hi, lo;
};

template <class V>
[[gnu::always_inline]] HEXLET_LANES_TARGET inline void double_factors(const typename V::I (&m)[V::vectors], u64 a,
                                                                       DoubleFactors<V> (&f)[V::vectors])
{
    const double step_n = static_cast<double>(V::width * a);  // exact: below 2^52
    const typename V::D dn_hi = V::set1_pd(step_n * 0x1p-32), dn_lo = V::set1_pd(step_n * 0x1p-64);
    const typename V::D m0 = V::to_double(m[0]);
    f[0] = {V::scale(m0, 0x1p-32), V::scale(m0, 0x1p-64)};
    for (int v = 1; v < V::vectors; ++v) f[v] = {V::add_pd(f[v - 1].hi, dn_hi), V::add_pd(f[v - 1].lo, dn_lo)};
}

// Terms k0 <= k < k1 of s (simple_series, n below the kernel's limit,
// E >= 64 L for all), added into even and odd; returns the squarings.
template <class V, int L>
HEXLET_LANES_TARGET u64 high_terms(const Series& s, u64 step, std::int64_t top, u64 k0, u64 k1, u64 (&even)[L],
                                   u64 (&odd)[L], KernelChecker& checker)
{
    using I = typename V::I;
    constexpr int width = V::width, vectors = V::vectors, group = width * vectors;
    static_assert(group % 2 == 0);
    alignas(64) u64 E[group], n[group], r[group];
    I sum[L], carry[L];  // carry[L - 1] stays 0: what leaves the top word is gone modulo 2^W
    for (int j = 0; j < L; ++j) {
        sum[j] = V::sum_zero();
        carry[j] = V::set1(0);
    }
    const I e_lane = V::lane_multiples(step), n_lane = V::lane_multiples(s.a);
    const I de = V::set1(width * step), dn = V::set1(width * s.a);
    u64 squarings = 0;
    for (u64 k = k0; k < k1; k += group) {
        const int count = static_cast<int>(std::min<u64>(group, k1 - k));
        const u64 E0 = static_cast<u64>(top) - step * k, n0 = s.a * k + s.b;
        // Exponents and moduli; the lanes past the range repeat the first
        // term, as the kernel pads a group.
        const I first_e = V::set1(E0), first_n = V::set1(n0);
        I ev = V::sub(first_e, e_lane), nv = V::add(first_n, n_lane);
        I m[vectors], inv[vectors];
        for (int v = 0; v < vectors; ++v) {
            const auto valid = V::valid(count, v);
            m[v] = V::blend(valid, first_n, nv);
            V::store(E + width * v, V::blend(valid, first_e, ev));
            V::store(n + width * v, m[v]);
            ev = V::sub(ev, de);
            nv = V::add(nv, dn);
        }
        // Moduli rise with k: the last term's is the largest.
        const bool wide = n[count - 1] >= narrow_fp_modulus_limit;
        squarings += V::powers(m, inv, E, n, r, wide) / group * static_cast<u64>(count);
        checker.batch(V::kernel, k, count, E, n, r);
        // Word by word, all vectors side by side. x_0 = -r; 0 in the lanes
        // past the range, whose words are then all 0.
        I x[vectors];
        for (int v = 0; v < vectors; ++v) x[v] = V::negate(V::valid(count, v), V::load(r + width * v));
        typename V::F f[vectors];
        if constexpr (L > 1) V::factors(m, s.a, f);
        for (int i = 0; i < L; ++i) {
            for (int v = 0; v < vectors; ++v) {
                const I q = V::mul(x[v], inv[v]);
                if (i + 1 < L) {
                    V::add_carry(sum[i], carry[i], q);
                    x[v] = V::next_word(q, f[v]);
                } else {
                    V::add_word(sum[i], q);
                }
            }
        }
    }
    alignas(64) u64 words[L][width], carries[L][width];
    for (int j = 0; j < L; ++j) {
        V::store(words[j], V::sum_value(sum[j]));
        V::store(carries[j], carry[j]);
    }
    sum_lanes<L, width>(words, carries, k0, even, odd);
    return squarings;
}

}  // namespace

}  // namespace hexlet::exact::lanes
