// The scalar kernel for wide moduli: 128-bit Montgomery arithmetic
// (R = 2^128, reduced by two 64-bit rounds) on two 64-bit words, four
// exponentiations interleaved; any x86-64, moduli below 2^124.
#include <algorithm>
#include <bit>

#include "exact/kernels/kernels.hpp"
#include "exact/kernels/montgomery128.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::exact::kernels {

namespace {

using namespace montgomery128;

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
// branch. For base 3 the set bit triples y < 2n instead, and 3y less 2n
// where it reaches 4n is below 4n again (6n < 2^127).
template <int Base>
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
        for (u64 t = ee[i] >> s; t > 0; --t) {
            const u128 y2 = twice_mod(y, nn[i]);
            y = Base == 2 ? y2 : y2 + y >= nn[i] ? y2 + y - nn[i] : y2 + y;  // 3y mod n
        }
        x[i] = y;
    }
    for (int b = s - 1; b >= 0; --b) {
        for (int i = 0; i < lanes; ++i) {
            const u128 set = 0 - static_cast<u128>((ee[i] >> b) & 1);
            const u128 y = mont_square(x[i], n0[i], n1[i], ni[i]);
            if constexpr (Base == 2) {
                x[i] = y + (y & set);
            } else {
                const u128 t = y + ((y << 1) & set);
                x[i] = t - ((nn[i] << 1) & (0 - static_cast<u128>(t >= (nn[i] << 2))));
            }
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

u64 scalar128(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count)
{
    u64 steps = 0;
    for (std::size_t i = 0; i < count; i += lanes)
        steps += group<2>(e + i, n + i, inv + i, r + i, static_cast<int>(std::min<std::size_t>(lanes, count - i)));
    return steps;
}

u64 scalar128_3(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count)
{
    u64 steps = 0;
    for (std::size_t i = 0; i < count; i += lanes)
        steps += group<3>(e + i, n + i, inv + i, r + i, static_cast<int>(std::min<std::size_t>(lanes, count - i)));
    return steps;
}

}  // namespace hexlet::exact::kernels
