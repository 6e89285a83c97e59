#include "exact/partial_sum.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <utility>

#include "exact/general.hpp"
#include "exact/partial_sum_lanes.hpp"
#include "exact/ternary.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// Exponent of two of term k, scaled to ulps: the term is 2^exponent / n ulps.
// A ternary formula's is the exponent of three, not scaled (ternary.hpp).
std::int64_t term_exponent(const Formula& f, const Series& s, u64 position, int limbs, u64 k)
{
    if (f.radix == 3)
        return static_cast<std::int64_t>(position - 1) + s.shift - static_cast<std::int64_t>(f.step * k);
    const std::int64_t d = static_cast<std::int64_t>(4 * (position - 1));
    return d + s.shift + 64 * limbs - static_cast<std::int64_t>(f.step * k);
}

// Whether term k is at least one ulp.
bool reaches_last_place(const Formula& f, const Series& s, u64 position, int limbs, u64 k)
{
    const std::int64_t e = term_exponent(f, s, position, limbs, k);
    if (!simple_series(s)) return general_reaches_last_place(s, e, k);  // c 2^e >= d n^s
    if (e < 0) return false;
    if (e >= 63) return true;
    return (u64(1) << e) >= s.a * k + s.b;
}

// floor(2^W * frac(2^e / n)) modulo 2^W, W = 64 L, in ulps of 2^-W, for an
// odd n, from r = 2^E mod n with E = e + W >= 0 and inv = n^-1 mod 2^64.
// X = 2^E - r is a multiple of n and X / n is the wanted value modulo 2^W:
// exact division, one word at a time from the bottom, by multiplying with
// the inverse (each step clears the lowest word of X).
//
// For E >= W, X = -r modulo 2^W: words -r, then all ones. No borrow ever
// propagates, since every high product word is below n. r is never 0 there
// for n >= 3 (odd), which is all this takes.
template <int L>
inline void exact_quotient_high(u64 r, u64 n, u64 inv, u64* q)
{
    u64 x = 0 - r;
    for (int i = 0; i < L; ++i) {
        q[i] = x * inv;
        if (i + 1 < L) x = ~static_cast<u64>((static_cast<u128>(q[i]) * n) >> 64);
    }
}

// The same for any E >= 0, n = 1 (r = 0) included.
template <int L>
inline void exact_quotient(u64 E, u64 r, u64 n, u64 inv, u64* q)
{
    if (E >= 64 * L) {
        if (r == 0) {
            for (int i = 0; i < L; ++i) q[i] = 0;
        } else {
            exact_quotient_high<L>(r, n, inv, q);
        }
        return;
    }
    u64 x[L] = {};
    x[E / 64] = u64(1) << (E % 64);
    // 2^E >= r: subtract r with borrow.
    unsigned char b = _subborrow_u64(0, x[0], r, reinterpret_cast<unsigned long long*>(&x[0]));
    for (int i = 1; i < L; ++i) b = _subborrow_u64(b, x[i], 0, reinterpret_cast<unsigned long long*>(&x[i]));
    for (int i = 0; i < L; ++i) {
        q[i] = x[i] * inv;
        const u64 hi = static_cast<u64>((static_cast<u128>(q[i]) * n) >> 64);
        b = 0;
        u64 sub = hi;
        for (int j = i + 1; j < L; ++j) {
            b = _subborrow_u64(b, x[j], sub, reinterpret_cast<unsigned long long*>(&x[j]));
            sub = 0;
        }
    }
}

template <int L>
inline void add_words(u64* acc, const u64* q)
{
    unsigned char cy = 0;
    for (int j = 0; j < L; ++j) cy = _addcarry_u64(cy, acc[j], q[j], reinterpret_cast<unsigned long long*>(&acc[j]));
}

// With `independent` set, no kernel: every power comes from the checking
// path (kernel_check.hpp), which is how a range is computed again after a
// kernel fault.
template <int L>
PartialSum partial_sum_words(const Formula& f, int series, u64 k0, u64 k1, u64 position, Kernel kernel,
                             const KernelCheck& check, bool independent)
{
    const Series& s = f.series[series];
    constexpr int block = 512;
    constexpr u64 W = 64 * L;
    alignas(64) u64 E[block], n[block], inv[block], r[block];
    // The terms of even and of odd k, each summed modulo 2^W: the sign of a
    // term depends on the series and, in an alternating formula, on the
    // parity of k only.
    u64 even[L] = {}, odd[L] = {};
    u64 squarings = 0;
    // E(k) = top - step k falls with k; terms with E < 0 are below one ulp,
    // zero, and so are all after them.
    const std::int64_t top = term_exponent(f, s, position, L, 0);
    const u64 step = static_cast<u64>(f.step);
    const u64 kend = top < 0 ? k0 : std::min(k1, static_cast<u64>(top) / step + 1);
    KernelChecker checker(check, s, series, k0);
    u64 kstart = k0, lane_terms = 0;
    if (kstart == 0 && s.b == 1 && kend > 0) {
        // n = 1 (the first term of a series with b = 1): r = 2^E mod 1 = 0,
        // and the term is 2^(E - W) modulo 1, not 0 when E < W. No kernel
        // takes this modulus.
        u64 q[L];
        exact_quotient<L>(static_cast<u64>(top), 0, 1, 1, q);
        add_words<L>(even, q);
        kstart = 1;
    }
    if (!independent && kend > kstart && top >= static_cast<std::int64_t>(W)) {
        // The terms whose exponents reach 2^W and whose moduli the avx512
        // (or avx2) kernel takes, where it is the kernel's choice: in its lanes.
        static_assert(avx2_modulus_limit == avx512_modulus_limit);
        u64 klanes = std::min(kend, (static_cast<u64>(top) - W) / step + 1);
        if (s.a * (klanes - 1) + s.b >= avx512_modulus_limit)
            klanes = (avx512_modulus_limit - s.b + s.a - 1) / s.a;  // the first k beyond it
        const Kernel lanes_kernel = klanes > kstart ? select_kernel(kernel, s.a * (klanes - 1) + s.b) : Kernel::scalar;
        if (lanes_kernel == Kernel::avx512) {
            squarings += lanes::high_terms_avx512<L>(s, step, top, kstart, klanes, even, odd, checker);
            lane_terms = klanes - kstart;
            kstart = klanes;
        } else if (lanes_kernel == Kernel::avx2) {
            squarings += lanes::high_terms_avx2<L>(s, step, top, kstart, klanes, even, odd, checker);
            lane_terms = klanes - kstart;
            kstart = klanes;
        }
        // Those after them (moduli from 2^52) that the ifma kernel takes.
        u64 kifma = std::min(kend, (static_cast<u64>(top) - W) / step + 1);
        if (kifma > kstart && s.a * (kifma - 1) + s.b >= ifma_modulus_limit)
            kifma = std::max(kstart, (ifma_modulus_limit - s.b + s.a - 1) / s.a);
        if (kifma > kstart && select_kernel(kernel, s.a * (kifma - 1) + s.b) == Kernel::ifma) {
            squarings += lanes::high_terms_ifma<L>(s, step, top, kstart, kifma, even, odd, checker);
            lane_terms += kifma - kstart;
            kstart = kifma;
        }
    }
    for (u64 kb = kstart; kb < kend; kb += block) {
        const int c = static_cast<int>(std::min<u64>(block, kend - kb));
        const u64 E0 = static_cast<u64>(top) - step * kb, n0 = s.a * kb + s.b;
        for (int i = 0; i < c; ++i) {
            E[i] = E0 - step * static_cast<u64>(i);
            n[i] = n0 + s.a * static_cast<u64>(i);
        }
        if (independent) {
            inverses(n, inv, static_cast<std::size_t>(c));
            pow2mod_barrett(E, n, r, static_cast<std::size_t>(c));
            for (int i = 0; i < c; ++i) squarings += static_cast<u64>(std::bit_width(E[i]));
        } else {
            // Moduli rise with k: the last is the largest.
            squarings += pow2mod_below_and_inverses(n[c - 1], E, n, inv, r, static_cast<std::size_t>(c), kernel);
            checker.batch(select_kernel(kernel, n[c - 1]), kb, c, E, n, r);
        }
        // E >= W for a prefix of the block, E < W after it.
        const int high = E0 < W ? 0 : static_cast<int>(std::min<u64>(c, (E0 - W) / step + 1));
        int i = 0;
        // Pairs from an even k on, to keep the two sums apart without a branch.
        if (i < high && ((kb + i) & 1)) {
            u64 q[L];
            exact_quotient_high<L>(r[i], n[i], inv[i], q);
            add_words<L>(odd, q);
            ++i;
        }
        for (; i + 1 < high; i += 2) {
            u64 q[L], p[L];
            exact_quotient_high<L>(r[i], n[i], inv[i], q);
            exact_quotient_high<L>(r[i + 1], n[i + 1], inv[i + 1], p);
            add_words<L>(even, q);
            add_words<L>(odd, p);
        }
        for (; i < c; ++i) {
            u64 q[L];
            if (i < high)
                exact_quotient_high<L>(r[i], n[i], inv[i], q);
            else
                exact_quotient<L>(E[i], r[i], n[i], inv[i], q);
            if ((kb + i) & 1)
                add_words<L>(odd, q);
            else
                add_words<L>(even, q);
        }
    }
    // value = sum over both parities of +-sum, modulo 2^W.
    u64 plus[L] = {}, minus[L] = {};
    const bool even_negative = s.sign < 0, odd_negative = (s.sign < 0) != f.alternating;
    add_words<L>(even_negative ? minus : plus, even);
    add_words<L>(odd_negative ? minus : plus, odd);
    PartialSum out = finished_sum<L>(plus, minus, k0, k1, squarings, checker, [&] {
        return partial_sum_words<L>(f, series, k0, k1, position, kernel, check, true);
    });
    if (out.faults.empty()) out.in_lanes = lane_terms;  // else computed again, without lanes
    return out;
}

template <int... L>
PartialSum dispatch(std::integer_sequence<int, L...>, int limbs, const Formula& f, int series, u64 k0,
                    u64 k1, u64 position, Kernel kernel, const KernelCheck& check)
{
    PartialSum out;
    ((limbs == L + 1
          ? (out = partial_sum_words<L + 1>(f, series, k0, k1, position, kernel, check, check.without_kernels), 0)
          : 0),
     ...);
    return out;
}

}  // namespace

PartialSum partial_sum(const Formula& formula, int series, u64 k0, u64 k1, u64 position, int limbs,
                       Kernel kernel, const KernelCheck& check)
{
    if (series < 0 || series >= formula.count) throw std::invalid_argument("no such series");
    if (limbs < 1 || limbs > max_limbs) throw std::invalid_argument("limbs out of range");
    if (position < 1 || position > max_position) throw std::invalid_argument("position out of range");
    if (formula.radix == 3)
        return ternary_partial_sum(formula, series, k0, k1, position, limbs, kernel, check);
    // Series of another form than pi's take the general path.
    if (!simple_series(formula.series[series]))
        return general_partial_sum(formula, series, k0, k1, position, limbs, kernel, check);
    return dispatch(std::make_integer_sequence<int, max_limbs>{}, limbs, formula, series, k0, k1, position,
                    kernel, check);
}

std::int64_t term_exponent(const Formula& formula, int series, u64 position, int limbs, u64 k)
{
    return term_exponent(formula, formula.series[series], position, limbs, k);
}

u64 term_count(const Formula& formula, int series, u64 position, int limbs)
{
    if (formula.radix == 3) return ternary_term_count(formula, series, position, limbs);
    const Series& s = formula.series[series];
    const std::int64_t top = term_exponent(formula, s, position, limbs, 0);
    u64 k = top > 0 ? static_cast<u64>(top) / formula.step : 0;
    while (k > 0 && !reaches_last_place(formula, s, position, limbs, k - 1)) --k;
    while (reaches_last_place(formula, s, position, limbs, k)) ++k;
    return k;
}

}  // namespace hexlet::exact
