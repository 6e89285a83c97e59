// Partial sums of the series that do not have pi's form (general.hpp):
// the head of a series found exactly with integers of 320 bits, the odd
// modulus and power of two of each term, its power by the 64-bit kernels
// below 2^61 and by the wide ones above, the exact quotients in 64 or 128
// bits, and the cost model of such ranges.
#include "exact/general.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

// Unsigned integers of 320 bits, enough for c 2^e and d n^s with c, d below
// 2^16, n below 2^64 and s <= 4 (d n^s < 2^272), shifted by less than 48
// bits.
struct Big {
    u64 w[5] = {};
};

Big big(u64 x)
{
    Big b;
    b.w[0] = x;
    return b;
}

Big times(const Big& x, u64 y)
{
    Big out;
    u128 carry = 0;
    for (int i = 0; i < 5; ++i) {
        const u128 p = static_cast<u128>(x.w[i]) * y + carry;
        out.w[i] = static_cast<u64>(p);
        carry = p >> 64;
    }
    if (carry) throw std::logic_error("term magnitude beyond 320 bits");
    return out;
}

Big shifted(const Big& x, int t)  // x 2^t, 0 <= t, no bit lost
{
    Big out;
    const int words = t / 64, bits = t % 64;
    for (int i = 4; i >= 0; --i) {
        u64 v = 0;
        const int from = i - words;
        if (from >= 0) v = x.w[from] << bits;
        if (bits && from - 1 >= 0) v |= x.w[from - 1] >> (64 - bits);
        out.w[i] = v;
    }
    return out;
}

int bit_width(const Big& x)
{
    for (int i = 4; i >= 0; --i)
        if (x.w[i]) return 64 * i + std::bit_width(x.w[i]);
    return 0;
}

bool at_least(const Big& x, const Big& y)
{
    for (int i = 4; i >= 0; --i)
        if (x.w[i] != y.w[i]) return x.w[i] > y.w[i];
    return true;
}

// d n^s.
Big denominator(const Series& s, u64 n)
{
    Big x = big(s.d);
    for (int i = 0; i < s.power; ++i) x = times(x, n);
    return x;
}

// Whether d n^s >= 2^t.
bool denominator_reaches(const Series& s, u64 n, int t) { return bit_width(denominator(s, n)) > t; }

// Smallest n >= 1 with d n^s >= 2^t (at most 2^63).
u64 smallest_n(const Series& s, int t)
{
    u64 lo = 1, hi = u64(1) << 63;
    while (lo < hi) {
        const u64 mid = lo + (hi - lo) / 2;
        if (denominator_reaches(s, mid, t))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// The first k with a k + b >= n (0 if b >= n).
u64 first_k(const Series& s, u64 n) { return n <= s.b ? 0 : (n - s.b + s.a - 1) / s.a; }

// Sum of bit_width(E_k) over [k0, k1) for the exponents of term_exponent
// (before the factors 2^v come out), taken by stretches of equal width.
Squarings exponent_bits(const Formula& f, int series, u64 position, int limbs, u64 k0, u64 k1)
{
    Squarings cost = 0;
    for (u64 k = k0; k < k1;) {
        const std::int64_t e = term_exponent(f, series, position, limbs, k);
        if (e <= 0) break;
        const u64 E = static_cast<u64>(e);
        const int w = std::bit_width(E);
        const u64 low = u64(1) << (w - 1);
        const u64 last = k + (E - low) / static_cast<u64>(f.step);
        const u64 end = std::min(k1, last + 1);
        cost += static_cast<Squarings>(w) * (end - k);
        k = end;
    }
    return cost;
}

}  // namespace

bool general_reaches_last_place(const Series& s, std::int64_t e, u64 k)
{
    if (s.c >= (u64(1) << 16) || s.d >= (u64(1) << 16) || s.power < 1 || s.power > max_general_power)
        throw std::logic_error("series coefficients out of range");
    const u64 n = s.a * k + s.b;
    const Big rhs = denominator(s, n);
    if (e >= 0) {
        if (e >= 280) return true;  // d n^s < 2^272
        return at_least(shifted(big(s.c), static_cast<int>(e)), rhs);
    }
    if (e <= -64) return false;  // c < 2^64 <= d n^s 2^-e
    // c < 2^16 <= d n^s 2^-e, which need not fit in 320 bits.
    if (bit_width(rhs) - e >= 17) return false;
    return at_least(big(s.c), shifted(rhs, static_cast<int>(-e)));
}

bool term_modulus(const Series& s, u64 k, u128& modulus, int& two_power)
{
    u64 n;
    if (__builtin_mul_overflow(s.a, k, &n) || __builtin_add_overflow(n, s.b, &n)) return false;
    const int v = std::countr_zero(n);
    const u64 o = n >> v;
    u128 m = s.d;
    for (int i = 0; i < s.power; ++i)
        if (__builtin_mul_overflow(m, static_cast<u128>(o), &m)) return false;
    if (m >= wide_modulus_limit) return false;
    modulus = m;
    two_power = v * s.power;
    return true;
}

void exact_quotient_wide(u64 E, u64 c, u128 r, u128 M, int limbs, u64* q)
{
    // X = c 2^E - r modulo 2^W, in limbs + 1 words (the top one a scratch).
    u64 x[max_limbs + 1] = {};
    const u64 W = 64 * static_cast<u64>(limbs);
    if (E < W) {
        const u64 word = E / 64, bit = E % 64;
        x[word] = c << bit;
        if (bit && word + 1 < static_cast<u64>(limbs)) x[word + 1] = c >> (64 - bit);
    }
    {
        unsigned char b = 0;
        const u64 sub[2] = {static_cast<u64>(r), static_cast<u64>(r >> 64)};
        for (int i = 0; i < limbs; ++i) {
            unsigned long long out;
            b = _subborrow_u64(b, x[i], i < 2 ? sub[i] : 0, &out);
            x[i] = out;
        }
    }
    // X is a multiple of M: each step takes q_i with the lowest word of
    // X - q_i M 2^(64 i) zero, using M^-1 mod 2^64.
    const u64 m0 = static_cast<u64>(M), m1 = static_cast<u64>(M >> 64);
    const u64 inv = inverse64(m0);
    for (int i = 0; i < limbs; ++i) {
        const u64 qi = x[i] * inv;
        q[i] = qi;
        // q_i M as three words.
        const u128 p0 = static_cast<u128>(qi) * m0;
        const u128 p1 = static_cast<u128>(qi) * m1 + static_cast<u64>(p0 >> 64);
        const u64 prod[3] = {static_cast<u64>(p0), static_cast<u64>(p1), static_cast<u64>(p1 >> 64)};
        unsigned char b = 0;
        for (int j = i; j < limbs; ++j) {
            unsigned long long out;
            b = _subborrow_u64(b, x[j], j - i < 3 ? prod[j - i] : 0, &out);
            x[j] = out;
        }
    }
}

namespace {

// r 2^64 / 2^64 as a double, within a relative 2^-52.
inline double to_double(u128 x)
{
    return static_cast<double>(static_cast<u64>(x >> 64)) * 0x1p64 + static_cast<double>(static_cast<u64>(x));
}

// c r mod M for r < M < 2^124 and c < 2^16: the quotient floor(c r / M) < c
// from doubles is within one of the truth (their relative error is below
// 2^-50, so its absolute one below 2^-34), and the remainder c r - f M,
// exact modulo 2^128, lies in [-M, 2M).
inline u128 times_small_mod(u64 c, u128 r, u128 M)
{
    if (c == 1) return r;
    const u64 f = static_cast<u64>(static_cast<double>(c) * to_double(r) / to_double(M));
    u128 t = static_cast<u128>(c) * r - static_cast<u128>(f) * M;
    if (static_cast<__int128>(t) < 0)
        t += M;
    else if (t >= M)
        t -= M;
    return t;
}

// exact_quotient_wide for E >= W, where c 2^E = 0 modulo 2^W and X = -cr:
// word by word from the bottom, q_i = x_i M^-1 clears word i of X - q_i M.
template <int L>
inline void quotient_high(u128 cr, u128 M, u64 inv, u64* q)
{
    u64 x[L];
    {
        unsigned char b = 0;
        unsigned long long out;
        b = _subborrow_u64(b, 0, static_cast<u64>(cr), &out);
        x[0] = out;
        for (int i = 1; i < L; ++i) {
            b = _subborrow_u64(b, 0, i == 1 ? static_cast<u64>(cr >> 64) : 0, &out);
            x[i] = out;
        }
    }
    const u64 m0 = static_cast<u64>(M), m1 = static_cast<u64>(M >> 64);
    for (int i = 0; i < L; ++i) {
        const u64 qi = x[i] * inv;
        q[i] = qi;
        if (i + 1 == L) break;
        // q_i M as three words; the lowest equals x_i, so word i clears
        // with no borrow and the rest is subtracted from the words above.
        const u128 p0 = static_cast<u128>(qi) * m0;
        const u128 p1 = static_cast<u128>(qi) * m1 + static_cast<u64>(p0 >> 64);
        const u64 prod[2] = {static_cast<u64>(p1), static_cast<u64>(p1 >> 64)};
        unsigned char b = 0;
        for (int j = i + 1; j < L; ++j) {
            unsigned long long out;
            b = _subborrow_u64(b, x[j], j - i - 1 < 2 ? prod[j - i - 1] : 0, &out);
            x[j] = out;
        }
    }
}

// With `independent` set, no kernel: every power from the checking path.
template <int L>
PartialSum general_sum(const Formula& f, int series, u64 k0, u64 k1, u64 position, Kernel kernel,
                       const KernelCheck& check, bool independent)
{
    const Series& s = f.series[series];
    if (s.c >= (u64(1) << 16) || s.d >= (u64(1) << 16)) throw std::logic_error("series coefficients out of range");
    const int cbits = std::bit_width(s.c);
    constexpr u64 W = 64 * L;
    // The wide moduli's kernel: the automatic choice, or the one asked for
    // where it has a wide form (ifma), or else the scalar one.
    const Kernel wide_kernel = kernel == Kernel::automatic || kernel == Kernel::ifma ? kernel : Kernel::scalar;
    constexpr int block = 256;
    // Per term: exponent E (in ulps, factor 2^v out), modulus, and which
    // path computes 2^E mod M.
    enum Path : unsigned char { none, narrow, wide, tiny };
    Path path[block];
    u64 E[block], inv[block];
    u128 M[block];
    u64 ne[block], nn[block], ninv[block], nr[block];
    int nidx[block];
    u64 we[block], wlo[block], winv[block];
    u128 wn[block], wr[block];
    int widx[block];
    u128 r[block];
    u64 plus[L] = {}, minus[L] = {};
    u64 squarings = 0;
    KernelChecker checker(check, s, series, k0);
    Kernel narrow_kernel = Kernel::scalar;  // of the block's 64-bit powers
    // e(k) = top - step k, as term_exponent.
    const std::int64_t top = term_exponent(f, series, position, L, 0);
    for (u64 kb = k0; kb < k1; kb += block) {
        const int count = static_cast<int>(std::min<u64>(block, k1 - kb));
        // The largest denominator of the block within the limit: no term's
        // modulus needs checking for overflow.
        u64 nlast;
        const bool fits = !__builtin_mul_overflow(s.a, kb + count - 1, &nlast) &&
                          !__builtin_add_overflow(nlast, s.b, &nlast) &&
                          bit_width(denominator(s, nlast)) <= 124;  // below wide_modulus_limit
        int m = 0, nc = 0, wc = 0;
        u128 wmin = ~u128(0), wmax = 0;  // bounds of the wide moduli, for the kernels
        for (int i = 0; i < count; ++i) {
            const u64 k = kb + i;
            const std::int64_t e = top - static_cast<std::int64_t>(static_cast<u64>(f.step) * k);
            // c 2^e < 1 ulp: this term and every later one are below one
            // ulp, and their value is zero.
            if (e + cbits <= 0) break;
            m = i + 1;
            int v;
            if (fits) {
                const u64 n = s.a * k + s.b;
                v = std::countr_zero(n);
                const u128 o = n >> v;
                u128 mod = static_cast<u128>(s.d) * o;
                for (int j = 1; j < s.power; ++j) mod *= o;
                M[i] = mod;
                v *= s.power;
            } else if (!term_modulus(s, k, M[i], v)) {
                throw std::range_error("a modulus of " + std::string(f.name) + " reaches 2^124 at this position");
            }
            const std::int64_t ev = e - v;
            if (ev < 0) {
                path[i] = tiny;
                E[i] = static_cast<u64>(-ev);
                continue;
            }
            E[i] = static_cast<u64>(ev);
            if (M[i] == 1) {
                path[i] = none;
                r[i] = 0;
                inv[i] = 1;
            } else if (M[i] < scalar_modulus_limit) {
                path[i] = narrow;
                ne[nc] = E[i];
                nn[nc] = static_cast<u64>(M[i]);
                nidx[nc++] = i;
            } else {
                path[i] = wide;
                we[wc] = E[i];
                wn[wc] = M[i];
                wmin = std::min(wmin, M[i]);
                wmax = std::max(wmax, M[i]);
                wlo[wc] = static_cast<u64>(M[i]);
                widx[wc++] = i;
            }
        }
        if (nc > 0) {
            inverses(nn, ninv, static_cast<std::size_t>(nc));
            if (independent) {
                pow2mod_barrett(ne, nn, nr, static_cast<std::size_t>(nc));
                for (int t = 0; t < nc; ++t) squarings += static_cast<u64>(std::bit_width(ne[t]));
            } else {
                squarings += pow2mod(ne, nn, ninv, nr, static_cast<std::size_t>(nc), kernel);
                narrow_kernel = select_kernel(kernel, *std::max_element(nn, nn + nc));
            }
        }
        for (int t = 0; t < nc; ++t) {
            r[nidx[t]] = nr[t];
            inv[nidx[t]] = ninv[t];
        }
        if (wc > 0) {
            // The kernels' Montgomery arithmetic and the quotients below
            // share one inverse of each modulus' low word.
            inverses(wlo, winv, static_cast<std::size_t>(wc));
            if (independent) {
                pow2mod128_barrett(we, wn, wr, static_cast<std::size_t>(wc));
                for (int t = 0; t < wc; ++t) squarings += static_cast<u64>(std::bit_width(we[t])) * wide_squaring_weight;
            } else {
                squarings += pow2mod128_within(wmin, wmax, we, wn, winv, wr, static_cast<std::size_t>(wc), wide_kernel);
            }
        }
        for (int t = 0; t < wc; ++t) {
            r[widx[t]] = wr[t];
            inv[widx[t]] = winv[t];
        }
        if (!independent) {
            // Only the sampled terms, unless a test's fault must see them all.
            const bool all = checker.injecting();
            for (int i = 0; i < m; ++i)
                if ((path[i] == narrow || path[i] == wide) && (all || kb + static_cast<u64>(i) >= checker.next()))
                    checker.term(path[i] == wide ? wide_kernel : narrow_kernel, kb + static_cast<u64>(i), E[i],
                                 M[i], r[i], path[i] == wide);
        }
        for (int i = 0; i < m; ++i) {
            u64 q[L] = {};
            if (path[i] == tiny) {
                // c 2^-E / M ulps with E > 0: floor(c / 2^E) / M, whole ulps.
                const u64 c = E[i] >= 64 ? 0 : s.c >> E[i];
                q[0] = static_cast<u64>(static_cast<u128>(c) / M[i]);
            } else {
                const u128 cr = times_small_mod(s.c, r[i], M[i]);
                if (E[i] >= W)
                    quotient_high<L>(cr, M[i], inv[i], q);
                else
                    exact_quotient_wide(E[i], s.c, cr, M[i], L, q);
            }
            const bool negative = (s.sign < 0) != (f.alternating && ((kb + i) & 1));
            u64* acc = negative ? minus : plus;
            unsigned char cy = 0;
            for (int j = 0; j < L; ++j) {
                unsigned long long out;
                cy = _addcarry_u64(cy, acc[j], q[j], &out);
                acc[j] = out;
            }
        }
        if (m < count) break;  // the rest of the range is below one ulp too
    }
    return finished_sum<L>(plus, minus, k0, k1, squarings, checker, [&] {
        return general_sum<L>(f, series, k0, k1, position, kernel, check, true);
    });
}

template <int... L>
PartialSum general_sum_words(std::integer_sequence<int, L...>, const Formula& f, int series, u64 k0, u64 k1,
                             u64 position, int limbs, Kernel kernel, const KernelCheck& check)
{
    using Sum = PartialSum (*)(const Formula&, int, u64, u64, u64, Kernel, const KernelCheck&, bool);
    static constexpr Sum sums[] = {&general_sum<L + 1>...};
    return sums[limbs - 1](f, series, k0, k1, position, kernel, check, check.without_kernels);
}

}  // namespace

PartialSum general_partial_sum(const Formula& f, int series, u64 k0, u64 k1, u64 position, int limbs,
                               Kernel kernel, const KernelCheck& check)
{
    if (limbs < 1 || limbs > max_limbs) throw std::logic_error("limbs out of range");
    return general_sum_words(std::make_integer_sequence<int, max_limbs>{}, f, series, k0, k1, position, limbs,
                             kernel, check);
}

Squarings general_range_cost(const Formula& f, u64 position, int limbs, const Range& r)
{
    const Series& s = f.series[r.series];
    // Terms from k_wide on have moduli of 2^61 or more: the 128-bit path.
    const u64 k_wide = std::clamp(first_k(s, smallest_n(s, 61)), r.k0, r.k1);
    auto part = [&](u64 k0, u64 k1) {
        if (k0 >= k1) return Squarings(0);
        const Squarings cost = exponent_bits(f, r.series, position, limbs, k0, k1);
        // Less the bits the exponentiation starts from, about
        // bit_width(floor(log2 M)): one for every 2^(2^j) that M reaches.
        Squarings start = 0;
        for (int j = 0; j < 7; ++j) {
            const u64 from = std::max(k0, first_k(s, smallest_n(s, 1 << j)));
            start += k1 > from ? k1 - from : 0;
        }
        return cost > start ? cost - start : 0;
    };
    return part(r.k0, k_wide) + wide_squaring_weight * part(k_wide, r.k1);
}

}  // namespace hexlet::exact
