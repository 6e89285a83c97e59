// The terms of the ternary series (ternary.hpp sets out the method and its
// bound), the exact head of such a series and the read-out in base 3.
#include "exact/ternary.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "exact/modpow128.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;
using i64 = std::int64_t;

// ---- exact comparisons of c 3^e 2^W with d n^s ----

// Unsigned integers of 24 words, enough for d n^s 3^x 2^y below 2^1500.
struct Big {
    static constexpr int words = 24;
    u64 w[words] = {};
};

void times(Big& x, u64 y)
{
    u128 carry = 0;
    for (u64& v : x.w) {
        const u128 p = static_cast<u128>(v) * y + carry;
        v = static_cast<u64>(p);
        carry = p >> 64;
    }
    if (carry) throw std::logic_error("ternary term magnitude beyond 1536 bits");
}

void times_three_power(Big& x, u64 t)
{
    for (; t >= 40; t -= 40) times(x, 12157665459056928801ULL);  // 3^40
    u64 p = 1;
    for (; t > 0; --t) p *= 3;
    times(x, p);
}

bool at_least(const Big& x, const Big& y)
{
    for (int i = Big::words - 1; i >= 0; --i)
        if (x.w[i] != y.w[i]) return x.w[i] > y.w[i];
    return true;
}

// ---- the terms ----

// x 2^64 mod m for x < m < 2^64: one hardware division.
inline u64 shift_word_mod(u64 x, u64 m)
{
    u64 q, r;
    asm("divq %4" : "=a"(q), "=d"(r) : "a"(u64(0)), "d"(x), "r"(m) : "cc");
    (void)q;
    return r;
}

// (x y) mod m for x, y < m < 2^64.
inline u64 mul_mod(u64 x, u64 y, u64 m)
{
    const u128 p = static_cast<u128>(x) * y;  // below m^2: the high word is below m
    u64 q, r;
    asm("divq %4" : "=a"(q), "=d"(r) : "a"(static_cast<u64>(p)), "d"(static_cast<u64>(p >> 64)), "r"(m) : "cc");
    (void)q;
    return r;
}

inline u128 add_mod(u128 x, u128 y, u128 m)  // x, y < m < 2^124
{
    const u128 s = x + y;
    return s >= m ? s - m : s;
}

// c r 2^W mod m for r < m, c < 2^16, W = 64 L.
template <int L>
u128 scaled_residue(u64 c, u128 r, u128 m)
{
    if (m >> 64 == 0) {
        const u64 mm = static_cast<u64>(m);
        u64 t = static_cast<u64>(r);
        for (int i = 0; i < L; ++i) t = shift_word_mod(t, mm);
        return mul_mod(c < mm ? c : c % mm, t, mm);  // c < m but in the first terms: one division fewer
    }
    u128 t = r;
    for (int i = 0; i < 64 * L; ++i) t = add_mod(t, t, m);
    u128 acc = 0;  // c t by doublings and additions
    for (int i = 15; i >= 0; --i) {
        acc = add_mod(acc, acc, m);
        if ((c >> i) & 1) acc = add_mod(acc, t, m);
    }
    return acc;
}

// c 3^E mod 2^u for 0 < u < 128: the order of 3 modulo 2^u divides
// 2^max(u-2, 1), so only the last bits of E count.
inline u128 low_bits_of_power(u64 c, u64 E, int u)
{
    const int keep = std::max(u - 2, 1);
    if (keep < 64) E &= (u64(1) << keep) - 1;
    u128 x = 1, b = 3;
    for (; E; E >>= 1) {
        if (E & 1) x *= b;
        b *= b;
    }
    x *= c;
    return u == 128 ? x : x & ((u128(1) << u) - 1);
}

// floor(2^W frac(c 3^E / (2^u m))) for E >= 0, odd m prime to 3 (m = 1
// included), t = c 3^E 2^W mod m and z = c 3^E mod 2^u: bits u to u + W - 1
// of the exact quotient of z 2^W - t by m modulo 2^(W+u).
template <int L>
void term_quotient(u128 z, int u, u128 t, u128 m, u64* q)
{
    constexpr int K = L + 2;  // u < 124: two words above W at most
    const int words = L + (u + 63) / 64;
    u64 x[K] = {};
    x[L] = static_cast<u64>(z);
    if (L + 1 < K) x[L + 1] = static_cast<u64>(z >> 64);
    {
        unsigned char b = 0;
        const u64 sub[2] = {static_cast<u64>(t), static_cast<u64>(t >> 64)};
        for (int i = 0; i < words; ++i) {
            unsigned long long out;
            b = _subborrow_u64(b, x[i], i < 2 ? sub[i] : 0, &out);
            x[i] = out;
        }
    }
    u64 v[K] = {};
    if (m == 1) {
        std::copy(x, x + words, v);
    } else {
        const u64 m0 = static_cast<u64>(m), m1 = static_cast<u64>(m >> 64);
        const u64 inv = inverse64(m0);
        for (int i = 0; i < words; ++i) {
            const u64 qi = x[i] * inv;
            v[i] = qi;
            const u128 p0 = static_cast<u128>(qi) * m0;
            const u128 p1 = static_cast<u128>(qi) * m1 + static_cast<u64>(p0 >> 64);
            const u64 prod[3] = {static_cast<u64>(p0), static_cast<u64>(p1), static_cast<u64>(p1 >> 64)};
            unsigned char b = 0;
            for (int j = i; j < words; ++j) {
                unsigned long long out;
                b = _subborrow_u64(b, x[j], j - i < 3 ? prod[j - i] : 0, &out);
                x[j] = out;
            }
        }
    }
    // Bits u to u + W - 1 of V.
    const int word = u / 64, bit = u % 64;
    for (int i = 0; i < L; ++i) {
        u64 w = v[word + i] >> bit;
        if (bit && word + i + 1 < K) w |= v[word + i + 1] << (64 - bit);
        q[i] = w;
    }
}

// floor(x / y) in place, x of `words` words, y >= 1.
void divide(u64* x, int words, u64 y)
{
    u128 rem = 0;
    for (int i = words - 1; i >= 0; --i) {
        const u128 cur = (rem << 64) | x[i];
        x[i] = static_cast<u64>(cur / y);
        rem = cur % y;
    }
}

// floor(2^W c / (3^t d o^s)) mod 2^W, by rounded-down divisions in turn.
template <int L>
void tiny_quotient(u64 c, u64 t, u64 d, u64 o, int s, u64* q)
{
    u64 x[L + 1] = {};
    x[L] = c;
    auto zero = [&] { return std::all_of(x, x + L + 1, [](u64 w) { return w == 0; }); };
    divide(x, L + 1, d);
    for (int i = 0; i < s; ++i) divide(x, L + 1, o);
    for (; t > 0 && !zero();) {
        const u64 chunk = std::min<u64>(t, 40);
        u64 p = 1;
        for (u64 j = 0; j < chunk; ++j) p *= 3;
        divide(x, L + 1, p);
        t -= chunk;
    }
    std::copy(x, x + L, q);
}

template <int L>
PartialSum ternary_sum(const Formula& f, int series, u64 k0, u64 k1, u64 position, Kernel kernel,
                       const KernelCheck& check, bool independent)
{
    const Series& s = f.series[series];
    if (s.c >= (u64(1) << 16) || s.d >= (u64(1) << 16) || s.c % 3 == 0 || s.d % 3 == 0)
        throw std::logic_error("ternary series coefficients out of range");
    constexpr int block = 256;
    enum Path : unsigned char { none, narrow, wide, tiny };
    Path path[block];
    u64 E[block], odd3[block];  // exponent, n / 3^v
    int u[block];
    u128 M[block], r[block];
    u64 ne[block], nn[block], ninv[block], nr[block];
    int nidx[block];
    u64 we[block], wlo[block], winv[block];
    u128 wn[block], wr[block];
    int widx[block];
    u64 plus[L] = {}, minus[L] = {};
    u64 squarings = 0;
    KernelChecker checker(check, s, series, k0, 3);
    // The wide moduli's kernel, as the binary series' (general.cpp): the
    // automatic choice, the ifma one asked for by name, or else the scalar one.
    const Kernel wide_kernel = kernel == Kernel::automatic || kernel == Kernel::ifma ? kernel : Kernel::scalar;
    const i64 top = term_exponent(f, series, position, L, 0);
    bool ended = false;  // a term below one ulp: so are the later ones
    for (u64 kb = k0; kb < k1 && !ended; kb += block) {
        const int count = static_cast<int>(std::min<u64>(block, k1 - kb));
        int nc = 0, wc = 0;
        for (int i = 0; i < count; ++i) {
            const u64 k = kb + static_cast<u64>(i);
            const i64 e = top - static_cast<i64>(static_cast<u64>(f.step) * k);
            u64 n;
            if (__builtin_mul_overflow(s.a, k, &n) || __builtin_add_overflow(n, s.b, &n))
                throw std::range_error("a denominator of a ternary series reaches 2^64");
            int v = 0;
            while (n % 3 == 0) n /= 3, ++v;
            odd3[i] = n;
            u128 D = s.d;
            for (int j = 0; j < s.power; ++j)
                if (__builtin_mul_overflow(D, static_cast<u128>(n), &D)) D = wide_modulus_limit;
            if (D >= wide_modulus_limit)
                throw std::range_error("a denominator of " + std::string(f.name) + " reaches 2^124 at this position");
            const i64 ev = e - static_cast<i64>(v) * s.power;
            u[i] = static_cast<u64>(D) ? std::countr_zero(static_cast<u64>(D))
                                       : 64 + std::countr_zero(static_cast<u64>(D >> 64));
            M[i] = D >> u[i];
            if (ev < 0) {
                path[i] = tiny;
                E[i] = static_cast<u64>(-ev);
                continue;
            }
            E[i] = static_cast<u64>(ev);
            if (M[i] == 1) {
                path[i] = none;
                r[i] = 0;
            } else if (M[i] < scalar_modulus_limit) {
                path[i] = narrow;
                ne[nc] = E[i];
                nn[nc] = static_cast<u64>(M[i]);
                nidx[nc++] = i;
            } else {
                path[i] = wide;
                we[wc] = E[i];
                wn[wc] = M[i];
                wlo[wc] = static_cast<u64>(M[i]);
                widx[wc++] = i;
            }
        }
        Kernel narrow_kernel = Kernel::scalar;
        if (nc > 0) {
            if (independent) {
                pow3mod_barrett(ne, nn, nr, static_cast<std::size_t>(nc));
                for (int t = 0; t < nc; ++t) squarings += static_cast<u64>(std::bit_width(ne[t]));
            } else {
                inverses(nn, ninv, static_cast<std::size_t>(nc));
                squarings += pow3mod(ne, nn, ninv, nr, static_cast<std::size_t>(nc), kernel);
                narrow_kernel = select_kernel(kernel, *std::max_element(nn, nn + nc), 3);
            }
            for (int t = 0; t < nc; ++t) r[nidx[t]] = nr[t];
        }
        if (wc > 0) {
            if (independent) {
                pow3mod128_barrett(we, wn, wr, static_cast<std::size_t>(wc));
                for (int t = 0; t < wc; ++t)
                    squarings += static_cast<u64>(std::bit_width(we[t])) * wide_squaring_weight;
            } else {
                inverses(wlo, winv, static_cast<std::size_t>(wc));
                squarings += pow3mod128(we, wn, winv, wr, static_cast<std::size_t>(wc), wide_kernel);
            }
            for (int t = 0; t < wc; ++t) r[widx[t]] = wr[t];
        }
        if (!independent) {
            const bool all = checker.injecting();
            for (int i = 0; i < count; ++i)
                if ((path[i] == narrow || path[i] == wide) && (all || kb + static_cast<u64>(i) >= checker.next()))
                    checker.term(path[i] == wide ? wide_kernel : narrow_kernel, kb + static_cast<u64>(i), E[i],
                                 M[i], r[i], path[i] == wide);
        }
        for (int i = 0; i < count; ++i) {
            u64 q[L] = {};
            if (path[i] == tiny) {
                tiny_quotient<L>(s.c, E[i], s.d, odd3[i], s.power, q);
                if (std::all_of(q, q + L, [](u64 w) { return w == 0; }) && E[i] > 0) {
                    // Below one ulp, and every later term is smaller.
                    ended = true;
                    break;
                }
            } else {
                const u128 t = M[i] == 1 ? 0 : scaled_residue<L>(s.c, r[i], M[i]);
                const u128 z = u[i] == 0 ? 0 : low_bits_of_power(s.c, E[i], u[i]);
                term_quotient<L>(z, u[i], t, M[i], q);
            }
            const bool negative = (s.sign < 0) != (f.alternating && ((kb + static_cast<u64>(i)) & 1));
            u64* acc = negative ? minus : plus;
            unsigned char cy = 0;
            for (int j = 0; j < L; ++j) {
                unsigned long long out;
                cy = _addcarry_u64(cy, acc[j], q[j], &out);
                acc[j] = out;
            }
        }
    }
    return finished_sum<L>(plus, minus, k0, k1, squarings, checker, [&] {
        return ternary_sum<L>(f, series, k0, k1, position, kernel, check, true);
    });
}

template <int... L>
PartialSum ternary_words(std::integer_sequence<int, L...>, const Formula& f, int series, u64 k0, u64 k1,
                         u64 position, int limbs, Kernel kernel, const KernelCheck& check)
{
    using Sum = PartialSum (*)(const Formula&, int, u64, u64, u64, Kernel, const KernelCheck&, bool);
    static constexpr Sum sums[] = {&ternary_sum<L + 1>...};
    return sums[limbs - 1](f, series, k0, k1, position, kernel, check, check.without_kernels);
}

}  // namespace

PartialSum ternary_partial_sum(const Formula& f, int series, u64 k0, u64 k1, u64 position, int limbs, Kernel kernel,
                               const KernelCheck& check)
{
    if (limbs < 1 || limbs > max_limbs) throw std::logic_error("limbs out of range");
    return ternary_words(std::make_integer_sequence<int, max_limbs>{}, f, series, k0, k1, position, limbs, kernel,
                         check);
}

bool ternary_reaches_last_place(const Series& s, i64 e, u64 k, int limbs)
{
    if (s.c >= (u64(1) << 16) || s.d >= (u64(1) << 16) || s.power < 1 || s.power > 4)
        throw std::logic_error("ternary series coefficients out of range");
    const int W = 64 * limbs;
    // d n^s < 2^16 2^256 and c >= 1: 3^e >= 2^272 decides it, and so does
    // 3^-e > 2^(W+16) > c 2^W.
    if (e >= 172) return true;
    if (e < 0 && -e > (W + 16) * 631 / 1000 + 1) return false;
    const u64 n = s.a * k + s.b;
    Big lhs, rhs;
    lhs.w[0] = s.c;
    rhs.w[0] = s.d;
    for (int i = 0; i < s.power; ++i) times(rhs, n);
    if (e >= 0)
        times_three_power(lhs, static_cast<u64>(e));
    else
        times_three_power(rhs, static_cast<u64>(-e));
    // lhs 2^W: shift by whole words (W is a multiple of 64).
    Big shifted;
    for (int i = 0; i + limbs < Big::words; ++i) shifted.w[i + limbs] = lhs.w[i];
    for (int i = Big::words - limbs; i < Big::words; ++i)
        if (lhs.w[i]) return true;
    return at_least(shifted, rhs);
}

u64 ternary_term_count(const Formula& f, int series, u64 position, int limbs)
{
    const Series& s = f.series[series];
    const i64 top = term_exponent(f, series, position, limbs, 0);
    auto reaches = [&](u64 k) {
        return ternary_reaches_last_place(s, top - static_cast<i64>(static_cast<u64>(f.step) * k), k, limbs);
    };
    // Terms fall with k: start near the last of the head (3^e 2^W about 1)
    // and move to it.
    const i64 guess = top + (64 * limbs) * 631 / 1000;
    u64 k = guess > 0 ? static_cast<u64>(guess) / static_cast<u64>(f.step) : 0;
    while (k > 0 && !reaches(k - 1)) --k;
    while (reaches(k)) ++k;
    return k;
}

int ternary_capacity(int limbs) { return static_cast<int>(64 * limbs * 0.6309297535714574); }

std::string ternary_digits(const Fixed& x, int count)
{
    Fixed y = x;
    std::string out;
    for (int i = 0; i < count; ++i) {
        u64 carry = 0;
        for (int j = 0; j < y.limbs; ++j) {
            const u128 p = static_cast<u128>(y.w[j]) * 3 + carry;
            y.w[j] = static_cast<u64>(p);
            carry = static_cast<u64>(p >> 64);
        }
        out += static_cast<char>('0' + carry);
    }
    return out;
}

int common_ternary_digits(const Fixed& lo, const Fixed& hi)
{
    const int most = ternary_capacity(lo.limbs);
    const std::string a = ternary_digits(lo, most), b = ternary_digits(hi, most);
    int i = 0;
    while (i < most && a[i] == b[i]) ++i;
    return i;
}

}  // namespace hexlet::exact
