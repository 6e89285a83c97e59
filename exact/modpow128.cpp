#include "exact/modpow128.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "common/cpu.hpp"
#include "exact/modpow.hpp"
#include "exact/modpow_kernels.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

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

// Montgomery squaring by words (R = 2^128 as two rounds of 2^64): x^2 R^-1
// mod n, below 2n for x < 4n and n < 2^124 (as redc_lazy above), with
// ninv = -n^-1 mod 2^64: seven 64x64 products and two low ones.
inline u128 mont_square(u128 x, u64 n0, u64 n1, u64 ninv)
{
    const u64 x0 = lo64(x), x1 = hi64(x);
    const u128 p00 = static_cast<u128>(x0) * x0, p01 = static_cast<u128>(x0) * x1, p11 = static_cast<u128>(x1) * x1;
    const u128 mid = static_cast<u128>(hi64(p00)) + lo64(p01) + lo64(p01);
    const u64 t0 = lo64(p00);
    u64 t1 = lo64(mid);
    u128 t23 = p11 + hi64(p01) + hi64(p01) + hi64(mid);  // x^2 < 2^252
    // Clear word 0, then word 1, each with a multiple of n.
    u64 m = t0 * ninv;
    const u128 a = static_cast<u128>(m) * n0 + t0;
    const u128 b = static_cast<u128>(m) * n1 + t1 + hi64(a);
    t1 = lo64(b);
    t23 += hi64(b);
    m = t1 * ninv;
    const u128 c = static_cast<u128>(m) * n0 + t1;
    const u128 d = static_cast<u128>(m) * n1 + lo64(t23) + hi64(c);
    return (static_cast<u128>(hi64(t23) + hi64(d)) << 64) | lo64(d);
}

constexpr int lanes = 4;

// A step squares x and doubles it when the exponent bit is set, without
// reducing: residues are kept below 4n, whose square is below 16 n^2 and
// reduces to below 2n, so no step needs a conditional subtraction or a
// branch.
u64 group(const u64* e, const u128* n, const u64* inv, u128* r, int count)
{
    u128 nn[lanes], x[lanes];
    u64 n0[lanes], n1[lanes], ni[lanes];
    u64 ee[lanes], emax = 0;
    for (int i = 0; i < lanes; ++i) {
        const int j = i < count ? i : 0;  // pad with copies of the first input
        nn[i] = n[j];
        n0[i] = lo64(n[j]);
        n1[i] = hi64(n[j]);
        ni[i] = 0 - inv[j];
        ee[i] = e[j];
        emax = std::max(emax, e[j]);
    }
    // Start from 2^(e >> s) with e >> s below 16 for every lane, taken into
    // Montgomery form by doublings of R mod n.
    const int width = std::bit_width(emax);
    const int s = width > 4 ? width - 4 : 0;
    for (int i = 0; i < lanes; ++i) {
        u128 y = (0 - nn[i]) % nn[i];  // 2^128 mod n
        for (u64 t = ee[i] >> s; t > 0; --t) y = twice_mod(y, nn[i]);
        x[i] = y;
    }
    for (int b = s - 1; b >= 0; --b) {
        for (int i = 0; i < lanes; ++i) {
            const u128 twice = 0 - static_cast<u128>((ee[i] >> b) & 1);
            const u128 y = mont_square(x[i], n0[i], n1[i], ni[i]);
            x[i] = y + (y & twice);
        }
    }
    // Out of Montgomery form: x R^-1, fully reduced.
    for (int i = 0; i < count; ++i) {
        const u128 nneg = 0 - inverse128(nn[i]);
        r[i] = redc({0, x[i]}, nn[i], nneg);
    }
    return static_cast<u64>(s) * static_cast<u64>(count);
}

}  // namespace

u128 inverse128(u128 n)
{
    u128 x = inverse64(static_cast<u64>(n));  // right to 64 bits
    x *= 2 - n * x;                           // 128 bits
    return x;
}

u64 pow2mod128(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, Kernel kernel)
{
    if (count == 0) return 0;
    u128 lo = n[0], hi = n[0];
    for (std::size_t i = 1; i < count; ++i) {
        lo = std::min(lo, n[i]);
        hi = std::max(hi, n[i]);
    }
    // The ifma kernels' starts need n above 2^52 (two limbs) or from 2^72
    // (three).
    const int limbs = lo > (u128(1) << 52) && hi < ifma_wide_modulus_limit ? 2 : lo >= (u128(1) << 72) ? 3 : 0;
    bool vector = false;
    if (kernel == Kernel::ifma) {
        if (!kernel_available(Kernel::ifma))
            throw std::invalid_argument("the ifma kernel cannot run on this processor");
        if (limbs == 0)
            throw std::invalid_argument(
                "the ifma kernels take wide moduli from 2^52 to below 2^100, or from 2^72 to below 2^124");
        vector = true;
    } else if (kernel == Kernel::automatic) {
        static const bool allowed = cpu::allowed_level() >= Kernel::ifma;
        vector = allowed && limbs > 0;
    }
    return vector ? kernels::ifma_wide(e, n, inv, r, count, limbs) : pow2mod128_scalar(e, n, inv, r, count);
}

u64 pow2mod128_scalar(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count)
{
    u64 steps = 0;
    for (std::size_t i = 0; i < count; i += lanes)
        steps += group(e + i, n + i, inv + i, r + i, static_cast<int>(std::min<std::size_t>(lanes, count - i)));
    return steps;
}

u128 mulmod128(u128 x, u128 y, u128 n)
{
    // x y / R, then times R^2 / R: (x y R^-1) * (R^2 mod n) R^-1 = x y.
    const u128 nneg = 0 - inverse128(n);
    u128 r2 = (0 - n) % n;  // R mod n
    for (int i = 0; i < 128; ++i) r2 = twice_mod(r2, n);  // R^2 mod n
    return redc(mul_full(redc(mul_full(x, y), n, nneg), r2), n, nneg);
}

u128 pow2mod128_reference(u64 e, u128 n)
{
    // Left to right; the square of x is x added to itself x times, done by
    // doubling and adding along the bits of x.
    auto add = [n](u128 a, u128 b) {
        const u128 s = a + b;  // a, b < n < 2^124
        return s >= n ? s - n : s;
    };
    auto mul = [&](u128 a, u128 b) {
        u128 acc = 0;
        for (int i = 127; i >= 0; --i) {
            acc = add(acc, acc);
            if ((b >> i) & 1) acc = add(acc, a);
        }
        return acc;
    };
    u128 x = 1 % n;
    for (int i = 63; i >= 0; --i) {
        x = mul(x, x);
        if ((e >> i) & 1) x = add(x, x);
    }
    return x;
}

}  // namespace hexlet::exact
