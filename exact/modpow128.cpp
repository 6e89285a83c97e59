// The 128-bit arithmetic beside the kernels: inverses, products, the
// reference. The kernels are in exact/kernels/, chosen by exact/modpow.cpp.
#include "exact/modpow128.hpp"

#include "exact/kernels/montgomery128.hpp"

namespace hexlet::exact {

using namespace kernels::montgomery128;

u128 inverse128(u128 n)
{
    u128 x = inverse64(static_cast<u64>(n));  // right to 64 bits
    x *= 2 - n * x;                           // 128 bits
    return x;
}

u128 mulmod128(u128 x, u128 y, u128 n)
{
    // x y / R, then times R^2 / R: (x y R^-1) * (R^2 mod n) R^-1 = x y.
    const u128 nneg = 0 - inverse128(n);
    u128 r2 = (0 - n) % n;  // R mod n
    for (int i = 0; i < 128; ++i) r2 = twice_mod(r2, n);  // R^2 mod n
    return redc(mul_full(redc(mul_full(x, y), n, nneg), r2), n, nneg);
}

// b^e mod n (b = 2 or 3), left to right; the square of x is x added to
// itself x times, done by doubling and adding along the bits of x.
static u128 power128_reference(int b, u64 e, u128 n)
{
    auto add = [n](u128 a, u128 c) {
        const u128 s = a + c;  // a, c < n < 2^124
        return s >= n ? s - n : s;
    };
    auto mul = [&](u128 a, u128 c) {
        u128 acc = 0;
        for (int i = 127; i >= 0; --i) {
            acc = add(acc, acc);
            if ((c >> i) & 1) acc = add(acc, a);
        }
        return acc;
    };
    u128 x = 1 % n;
    for (int i = 63; i >= 0; --i) {
        x = mul(x, x);
        if ((e >> i) & 1) x = b == 3 ? add(add(x, x), x) : add(x, x);
    }
    return x;
}

u128 pow3mod128_reference(u64 e, u128 n) { return power128_reference(3, e, n); }

u128 pow2mod128_reference(u64 e, u128 n) { return power128_reference(2, e, n); }

}  // namespace hexlet::exact
