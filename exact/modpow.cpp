// The dispatcher of the exact engine's kernels (exact/kernels/, one file
// per instruction set): the one place that chooses a kernel for a batch, of
// 64-bit moduli or wider ones.
#include "exact/modpow.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "common/cpu.hpp"
#include "exact/kernels/kernels.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::exact {

using u64 = std::uint64_t;

namespace {

// HEXLET_KERNEL's cap, read once: it cannot change while the process runs.
Kernel allowed()
{
    static const Kernel level = cpu::allowed_level();
    return level;
}

// A kernel asked for by name must run here.
void check_runs(Kernel k)
{
    if (!kernel_available(k))
        throw std::invalid_argument(std::string("the ") + kernel_name(k) + " kernel cannot run on this processor");
}

// Kernel k, a choice of select_kernel, on a batch of moduli up to
// max_modulus. With inv_out (then inv = inv_out) the inverses are an
// output, which the avx2 kernel fills while it runs and the others take
// from `inverses` first.
u64 run(Kernel k, u64 max_modulus, const u64* e, const u64* n, const u64* inv, u64* inv_out, u64* r,
        std::size_t count)
{
    const bool wide = max_modulus >= narrow_fp_modulus_limit;
    if (k == Kernel::avx2) return kernels::avx2(e, n, r, count, wide, inv_out);
    if (inv_out != nullptr) inverses(n, inv_out, count);
    if (k == Kernel::avx512) return kernels::avx512(e, n, r, count, wide);
    if (k == Kernel::ifma) return kernels::ifma(e, n, inv, r, count);
    return kernels::scalar(e, n, inv, r, count);
}

}  // namespace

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

std::uint64_t modulus_limit(Kernel k, int base)
{
    if (base == 2) return modulus_limit(k);
    switch (k) {
    case Kernel::avx2:
    case Kernel::avx512: return fp3_modulus_limit;
    case Kernel::ifma: return ifma_modulus_limit;
    case Kernel::scalar:
    case Kernel::automatic: break;
    }
    return scalar_modulus_limit;
}

Kernel select_kernel(Kernel requested, u64 max_modulus, int base)
{
    if (requested != Kernel::automatic) {
        check_runs(requested);
        const u64 limit = modulus_limit(requested, base);
        if (max_modulus >= limit)
            throw std::invalid_argument(std::string("the ") + kernel_name(requested) + " kernel takes moduli below 2^" +
                                        std::to_string(std::countr_zero(limit)) +
                                        (base == 3 ? " for powers of 3" : "") + ", not " +
                                        std::to_string(max_modulus));
        return requested;
    }
    // The fastest first; the scalar kernel takes every modulus.
    for (Kernel k : {Kernel::avx512, Kernel::ifma, Kernel::avx2})
        if (k <= allowed() && max_modulus < modulus_limit(k, base)) return k;
    return Kernel::scalar;
}

void inverses(const u64* n, u64* inv, std::size_t count)
{
    if (allowed() >= Kernel::avx512) {
        kernels::inverses_avx512(n, inv, count);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) inv[i] = inverse64(n[i]);
}

u64 pow2mod_below(u64 max_modulus, const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count,
                  Kernel kernel)
{
    if (count == 0) return 0;
    return run(select_kernel(kernel, max_modulus), max_modulus, e, n, inv, nullptr, r, count);
}

u64 pow2mod_below_and_inverses(u64 max_modulus, const u64* e, const u64* n, u64* inv, u64* r, std::size_t count,
                               Kernel kernel)
{
    if (count == 0) return 0;
    return run(select_kernel(kernel, max_modulus), max_modulus, e, n, inv, inv, r, count);
}

u64 pow2mod(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count, Kernel kernel)
{
    if (count == 0) return 0;
    return pow2mod_below(*std::max_element(n, n + count), e, n, inv, r, count, kernel);
}

// The wide moduli: the ifma kernels where they take the whole batch, on two
// limbs (2^52 < n < 2^100) or three (2^72 <= n < 2^124), else the scalar one.
u64 pow2mod128(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, Kernel kernel)
{
    if (count == 0) return 0;
    const auto [lo, hi] = std::minmax_element(n, n + count);
    return pow2mod128_within(*lo, *hi, e, n, inv, r, count, kernel);
}

namespace {

// The wide ifma kernel's limbs for a batch of moduli from lo to hi, of
// powers of `base`: 2, 3, or 0 where the scalar kernel runs it (and an
// error where the ifma kernel was asked for by name).
int wide_limbs(u128 lo, u128 hi, Kernel kernel, int base)
{
    const u128 two_limbs = base == 2 ? ifma_wide_modulus_limit : ifma_wide3_modulus_limit;
    const int limbs = lo > (u128(1) << 52) && hi < two_limbs ? 2 : lo >= (u128(1) << 72) ? 3 : 0;
    if (kernel == Kernel::ifma) {
        check_runs(kernel);
        if (limbs == 0)
            throw std::invalid_argument(std::string("the ifma kernels take wide moduli from 2^52 to below 2^") +
                                        (base == 2 ? "100" : "98") + ", or from 2^72 to below 2^124" +
                                        (base == 3 ? " for powers of 3" : ""));
        return limbs;
    }
    return kernel != Kernel::automatic || allowed() < Kernel::ifma ? 0 : limbs;
}

}  // namespace

u64 pow2mod128_within(u128 lo, u128 hi, const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count,
                      Kernel kernel)
{
    if (count == 0) return 0;
    const int limbs = wide_limbs(lo, hi, kernel, 2);
    return limbs ? kernels::ifma_wide(e, n, inv, r, count, limbs) : kernels::scalar128(e, n, inv, r, count);
}

u64 pow2mod128_scalar(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count)
{
    return kernels::scalar128(e, n, inv, r, count);
}

u64 pow3mod(const u64* e, const u64* n, const u64* inv, u64* r, std::size_t count, Kernel kernel)
{
    if (count == 0) return 0;
    const u64 max = *std::max_element(n, n + count);
    const bool wide = max >= narrow_fp3_modulus_limit;
    switch (select_kernel(kernel, max, 3)) {
    case Kernel::avx512: return kernels::avx512_3(e, n, r, count, wide);
    case Kernel::avx2: return kernels::avx2_3(e, n, r, count, wide);
    case Kernel::ifma: return kernels::ifma3(e, n, inv, r, count);
    default: return kernels::scalar3(e, n, inv, r, count);
    }
}

u64 pow3mod128(const u64* e, const u128* n, const u64* inv, u128* r, std::size_t count, Kernel kernel)
{
    if (count == 0) return 0;
    const auto [lo, hi] = std::minmax_element(n, n + count);
    const int limbs = wide_limbs(*lo, *hi, kernel, 3);
    return limbs ? kernels::ifma_wide3(e, n, inv, r, count, limbs) : kernels::scalar128_3(e, n, inv, r, count);
}

// b^e mod n by right-to-left square-and-multiply with 128-bit remainders.
static u64 power_reference(u64 b, u64 e, u64 n)
{
    u128 result = 1 % n, base = b % n;
    while (e) {
        if (e & 1) result = result * base % n;
        base = base * base % n;
        e >>= 1;
    }
    return static_cast<u64>(result);
}

u64 pow3mod_reference(u64 e, u64 n) { return power_reference(3, e, n); }

u64 pow2mod_reference(u64 e, u64 n) { return power_reference(2, e, n); }

}  // namespace hexlet::exact
