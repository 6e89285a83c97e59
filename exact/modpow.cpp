#include "exact/modpow.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/cpu.hpp"
#include "exact/modpow_kernels.hpp"

namespace hexlet::exact {

namespace kernels {

namespace {

using u128 = unsigned __int128;

// ---- scalar kernel: Montgomery with R = 2^64, residues kept in [0, 2n) ----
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
inline u64 scalar_group_body(const u64* e, const u64* n, const u64* inv, u64* r, int count)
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

u64 scalar_plain(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    u64 steps = 0;
    for (std::size_t i = 0; i < count; i += scalar_width) {
        const int c = static_cast<int>(std::min<std::size_t>(scalar_width, count - i));
        steps += scalar_group_body<scalar_width>(e + i, n + i, inv + i, r + i, c);
    }
    return steps;
}

// The same with BMI2's mulx, which leaves the flags and any register free.
__attribute__((target("bmi2"))) u64 scalar_bmi2(const u64* e, const u64* n, const u64* inv, u64* r,
                                                std::size_t count)
{
    u64 steps = 0;
    for (std::size_t i = 0; i < count; i += scalar_width) {
        const int c = static_cast<int>(std::min<std::size_t>(scalar_width, count - i));
        steps += scalar_group_body<scalar_width>(e + i, n + i, inv + i, r + i, c);
    }
    return steps;
}

}  // namespace

u64 scalar(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count)
{
    return cpu::features().bmi2 ? scalar_bmi2(e, n, inv, r, count) : scalar_plain(e, n, inv, r, count);
}

}  // namespace kernels

using u64 = std::uint64_t;
using u128 = unsigned __int128;

std::uint64_t modulus_limit(Kernel k)
{
    switch (k) {
    case Kernel::avx2: return avx2_modulus_limit;
    case Kernel::avx512: return avx512_modulus_limit;
    case Kernel::ifma: return ifma_modulus_limit;
    case Kernel::scalar:
    case Kernel::automatic: break;
    }
    return scalar_modulus_limit;
}

Kernel select_kernel(Kernel requested, u64 max_modulus)
{
    if (requested != Kernel::automatic) {
        if (!kernel_available(requested))
            throw std::invalid_argument(std::string("the ") + kernel_name(requested) +
                                        " kernel cannot run on this processor");
        if (max_modulus >= modulus_limit(requested))
            throw std::invalid_argument(std::string("the ") + kernel_name(requested) + " kernel takes moduli below 2^" +
                                        std::to_string(std::countr_zero(modulus_limit(requested))) + ", not " +
                                        std::to_string(max_modulus));
        return requested;
    }
    // Cached: the level cannot change while the process runs.
    static const Kernel allowed = cpu::allowed_level();
    // The fastest first.
    if (max_modulus < avx512_modulus_limit && allowed >= Kernel::avx512) return Kernel::avx512;
    if (max_modulus < ifma_modulus_limit && allowed >= Kernel::ifma) return Kernel::ifma;
    if (max_modulus < avx2_modulus_limit && allowed >= Kernel::avx2) return Kernel::avx2;
    return Kernel::scalar;
}

void inverses(const u64* n, u64* inv, std::size_t count)
{
    static const bool vector = cpu::allowed_level() >= Kernel::avx512;
    if (vector) {
        kernels::inverses_avx512(n, inv, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) inv[i] = inverse64(n[i]);
}

u64 pow2mod_below(u64 max_modulus, const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count,
                  Kernel kernel)
{
    if (count == 0) return 0;
    switch (select_kernel(kernel, max_modulus)) {
    case Kernel::avx2: return kernels::avx2(e, n, r, count, max_modulus >= narrow_fp_modulus_limit);
    case Kernel::avx512: return kernels::avx512(e, n, r, count, max_modulus >= narrow_fp_modulus_limit);
    case Kernel::ifma: return kernels::ifma(e, n, inv, r, count);
    case Kernel::scalar:
    case Kernel::automatic: break;
    }
    return kernels::scalar(e, n, inv, r, count);
}

u64 pow2mod_below_and_inverses(u64 max_modulus, const u64* e, const u64* n, u64* inv, u64* r, std::size_t count,
                               Kernel kernel)
{
    if (count == 0) return 0;
    const Kernel k = select_kernel(kernel, max_modulus);
    if (k == Kernel::avx2) return kernels::avx2(e, n, r, count, max_modulus >= narrow_fp_modulus_limit, inv);
    inverses(n, inv, count);
    return pow2mod_below(max_modulus, e, n, inv, r, count, k);
}

u64 pow2mod(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count, Kernel kernel)
{
    if (count == 0) return 0;
    return pow2mod_below(*std::max_element(n, n + count), e, n, inv, r, count, kernel);
}

u64 pow2mod_reference(u64 e, u64 n)
{
    u128 result = 1 % n, base = 2 % n;
    while (e) {
        if (e & 1) result = result * base % n;
        base = base * base % n;
        e >>= 1;
    }
    return static_cast<u64>(result);
}

}  // namespace hexlet::exact
