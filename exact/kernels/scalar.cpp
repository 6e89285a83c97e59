// The scalar kernel: 64-bit Montgomery arithmetic with unsigned __int128,
// eight exponentiations interleaved; any x86-64, moduli below 2^61. The
// same code computes powers of two and, for the ternary series, of three.
#include <algorithm>
#include <array>

#include "common/cpu.hpp"
#include "exact/kernels/kernels.hpp"

namespace hexlet::exact::kernels {

namespace {

using u128 = unsigned __int128;

// Montgomery with R = 2^64, residues kept in [0, 2n).
//
// A step multiplies x by x, or by 2x when the exponent bit is set, which
// folds the doubling into the product: a*x < 4n * 2n, and for n < 2^61 the
// Montgomery reduction of that is below 2n again, so no step needs a
// conditional subtraction.

// (t + m*n) / 2^64 with m chosen so that the division is exact. For
// t < 8n^2 and n < 2^61 the result is below 2n.
inline u64 redc(u128 t, u64 n, u64 nneg_inv)
{
    const u64 m = static_cast<u64>(t) * nneg_inv;
    return static_cast<u64>((t + static_cast<u128>(m) * n) >> 64);
}

// 2^64 * x mod n for x < n: one hardware division.
inline u64 montgomery_form(u64 x, u64 n)
{
    const u64 hi = x;
    u64 q, r;
    asm("divq %4" : "=a"(q), "=d"(r) : "a"(u64(0)), "d"(hi), "r"(n) : "cc");
    (void)q;
    return r;
}

constexpr int scalar_width = 8;

// Powers of three: 3^j for j < 41 (3^40 < 2^64).
inline constexpr auto powers_of_three = [] {
    std::array<u64, 41> t{};
    u64 x = 1;
    for (auto& v : t) v = x, x *= 3;
    return t;
}();

// A step of base 3 multiplies x by x, or by 3x when the exponent bit is set:
// 3x < 6n, less 2n where it reaches 4n, is below 4n as the doubled factor of
// base 2, so the product and its reduction keep the same bounds (and 6n
// stays below 2^64 for n < 2^61).
template <int W, int Base>
[[gnu::always_inline]] inline u64 group(const u64* e, const u64* n, const u64* inv, u64* r, int count)
{
    u64 bits[W], nn[W], ni[W], x[W];
    u64 emax = 0, nmin = ~u64(0);
    for (int i = 0; i < W; ++i) {
        const int j = i < count ? i : 0;  // pad with copies of the first input
        nn[i] = n[j];
        ni[i] = 0 - inv[j];
        emax = std::max(emax, e[j]);
        nmin = std::min(nmin, n[j]);
    }
    // One shift for the group: Base^(e >> s) < n for every lane.
    const int s = Base == 2 ? start_shift(emax, nmin) : start_shift_below(emax, floor_log3(nmin));
    for (int i = 0; i < W; ++i) {
        const u64 ei = e[i < count ? i : 0];
        const u64 start = Base == 2 ? u64(1) << (ei >> s) : powers_of_three[ei >> s];
        x[i] = montgomery_form(start, nn[i]);
        bits[i] = s > 0 ? ei << (64 - s) : 0;  // the last s bits, leading
    }
    for (int b = s; b > 0; --b) {
        for (int i = 0; i < W; ++i) {
            const u64 set = static_cast<u64>(static_cast<std::int64_t>(bits[i]) >> 63);
            bits[i] <<= 1;
            u64 a;
            if constexpr (Base == 2) {
                a = x[i] + (x[i] & set);
            } else {
                a = x[i] + ((x[i] << 1) & set);
                a -= (2 * nn[i]) & (0 - static_cast<u64>(a >= 4 * nn[i]));
            }
            x[i] = redc(static_cast<u128>(a) * x[i], nn[i], ni[i]);
        }
    }
    for (int i = 0; i < count; ++i) {
        const u64 y = redc(x[i], nn[i], ni[i]);
        r[i] = y >= nn[i] ? y - nn[i] : y;
    }
    return static_cast<u64>(s) * count;
}

// The batch, in groups of scalar_width; compiled twice, below.
template <int Base>
[[gnu::always_inline]] inline u64 batch(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    u64 steps = 0;
    for (std::size_t i = 0; i < count; i += scalar_width) {
        const int c = static_cast<int>(std::min<std::size_t>(scalar_width, count - i));
        steps += group<scalar_width, Base>(e + i, n + i, inv + i, r + i, c);
    }
    return steps;
}

template <int Base>
u64 batch_plain(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return batch<Base>(e, n, inv, r, count);
}

// The same with BMI2's mulx, which leaves the flags and any register free.
template <int Base>
__attribute__((target("bmi2"))) u64 batch_bmi2(const u64* e, const u64* n, const u64* inv, u64* r,
                                               std::size_t count)
{
    return batch<Base>(e, n, inv, r, count);
}

}  // namespace

u64 scalar(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return cpu::features().bmi2 ? batch_bmi2<2>(e, n, inv, r, count) : batch_plain<2>(e, n, inv, r, count);
}

u64 scalar3(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return cpu::features().bmi2 ? batch_bmi2<3>(e, n, inv, r, count) : batch_plain<3>(e, n, inv, r, count);
}

}  // namespace hexlet::exact::kernels
