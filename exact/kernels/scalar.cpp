// The scalar kernel: 64-bit Montgomery arithmetic with unsigned __int128,
// eight exponentiations interleaved; any x86-64, moduli below 2^61.
#include <algorithm>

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

// 2^64 * 2^t mod n for 2^t < n: one hardware division.
inline u64 montgomery_power(int t, u64 n)
{
    const u64 hi = u64(1) << t;
    u64 q, r;
    asm("divq %4" : "=a"(q), "=d"(r) : "a"(u64(0)), "d"(hi), "r"(n) : "cc");
    (void)q;
    return r;
}

constexpr int scalar_width = 8;

template <int W>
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
    // One shift for the group: (e >> s) <= floor_log2(n) for every lane.
    const int s = start_shift(emax, nmin);
    for (int i = 0; i < W; ++i) {
        const u64 ei = e[i < count ? i : 0];
        x[i] = montgomery_power(static_cast<int>(ei >> s), nn[i]);
        bits[i] = s > 0 ? ei << (64 - s) : 0;  // the last s bits, leading
    }
    for (int b = s; b > 0; --b) {
        for (int i = 0; i < W; ++i) {
            const u64 twice = static_cast<u64>(static_cast<std::int64_t>(bits[i]) >> 63);
            bits[i] <<= 1;
            x[i] = redc(static_cast<u128>(x[i] + (x[i] & twice)) * x[i], nn[i], ni[i]);
        }
    }
    for (int i = 0; i < count; ++i) {
        const u64 y = redc(x[i], nn[i], ni[i]);
        r[i] = y >= nn[i] ? y - nn[i] : y;
    }
    return static_cast<u64>(s) * count;
}

// The batch, in groups of scalar_width; compiled twice, below.
[[gnu::always_inline]] inline u64 batch(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    u64 steps = 0;
    for (std::size_t i = 0; i < count; i += scalar_width) {
        const int c = static_cast<int>(std::min<std::size_t>(scalar_width, count - i));
        steps += group<scalar_width>(e + i, n + i, inv + i, r + i, c);
    }
    return steps;
}

u64 batch_plain(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return batch(e, n, inv, r, count);
}

// The same with BMI2's mulx, which leaves the flags and any register free.
__attribute__((target("bmi2"))) u64 batch_bmi2(const u64* e, const u64* n, const u64* inv, u64* r,
                                               std::size_t count)
{
    return batch(e, n, inv, r, count);
}

}  // namespace

u64 scalar(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return cpu::features().bmi2 ? batch_bmi2(e, n, inv, r, count) : batch_plain(e, n, inv, r, count);
}

}  // namespace hexlet::exact::kernels
