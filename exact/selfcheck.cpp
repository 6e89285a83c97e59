#include "exact/selfcheck.hpp"

#include <cstdint>
#include <random>
#include <utility>

#include "exact/constants.hpp"
#include "exact/evaluation.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::exact {

namespace {

struct Known {
    std::uint64_t position;
    const char* digits;
};

// Published hex digits of pi.
constexpr Known known[] = {
    {1, "243F6A8885A308D313198A2E03707344A4093822299F31D0082EFA98EC4E6C89"},
    {1'000'000, "26C65E52CB4593"},
    {10'000'000, "17AF5863EFED8D"},
};

// Hex digits of the other constants: from position 1, the start of each
// fraction; further on, values computed with MPFR (mpfr_const_log2,
// mpfr_const_pi squared, mpfr_const_catalan, mpfr_zeta_ui, mpfr_log of 3,
// pi times mpfr_sqrt_ui of 3, mpfr_const_log2 squared) to 64 bits past the
// position.
struct KnownOf {
    const Constant* constant;
    std::uint64_t position;
    const char* digits;
};

constexpr KnownOf known_others[] = {
    {&log2_constant, 1, "B17217F7D1CF79ABC9E3B39803F2F6AF"},
    {&log2_constant, 1'000'000, "418489A9406EC9F8"},
    {&pi2_constant, 1, "DE9E64DF22EF2D256E26CD9808C1AC70"},
    {&pi2_constant, 1'000'000, "685554E122850527"},
    {&catalan_constant, 1, "EA7CB89F409AE845215822E37D32D0C6"},
    {&catalan_constant, 1'000'000, "392B25EC9E5FAF03"},
    {&zeta3_constant, 1, "33BA004F0062138371715C59E6907F1B"},
    {&zeta3_constant, 100'000, "BAA177B58BE9AA58"},
    {&log3_constant, 1, "193EA7AAD030A976A4198D55053B7CB5"},
    {&log3_constant, 1'000'000, "AAF504D8EEF77041"},
    {&pisqrt3_constant, 1, "70FF7724ACB762F7B01533C0F2483D62"},
    {&pisqrt3_constant, 1'000'000, "87CDD0ED9B4EB1EF"},
    {&log2sq_constant, 1, "7AFEF7FE0B163AA1BC5AC1BB25CD7F2A"},
    {&log2sq_constant, 1'000'000, "2EC7EDB82B2DF71E"},
};

// The fault, if any, applied to each of a batch's powers.
template <class Modulus, class Power>
void put_fault(const PowerFault& fault, int base, Kernel kernel, const Modulus* n, const std::uint64_t* e, Power* r,
               int count)
{
    if (!fault) return;
    for (int i = 0; i < count; ++i) {
        u128 p = r[i];
        fault(base, kernel, n[i], e[i], p);
        r[i] = static_cast<Power>(p);
    }
}

// The 64-bit kernels that the processor has against the reference, on
// 1000 odd moduli (prime to 3 for base 3) of up to `short_top` bits, then of
// up to `long_top`, and random exponents.
Check kernels_check(int base, const char* name, std::uint64_t seed, int short_top, int long_top,
                    const PowerFault& fault)
{
    Check c;
    c.name = name;
    c.passed = true;
    std::mt19937_64 rng(seed);
    constexpr int count = 1000;
    std::uint64_t e[count], n[count], inv[count], r[count], want[count];
    for (int top : {short_top, long_top}) {
        for (int i = 0; i < count; ++i) {
            n[i] = (rng() >> (64 - top + i % (top - 1))) | 3;
            if (base == 3 && n[i] % 3 == 0) n[i] ^= 4;  // n + 4 or n - 4: at least 3, below 2^top, prime to 3
            e[i] = rng() >> 5;
            inv[i] = inverse64(n[i]);
            want[i] = base == 3 ? pow3mod_reference(e[i], n[i]) : pow2mod_reference(e[i], n[i]);
        }
        for (Kernel k : {Kernel::scalar, Kernel::avx2, Kernel::avx512, Kernel::ifma}) {
            if (!kernel_available(k)) continue;
            if (base == 3)
                pow3mod(e, n, inv, r, count, k);
            else
                pow2mod(e, n, inv, r, count, k);
            put_fault(fault, base, k, n, e, r, count);
            for (int i = 0; i < count && c.passed; ++i) {
                if (r[i] != want[i]) {
                    c.passed = false;
                    c.detail = std::string(kernel_name(k)) + ": " + std::to_string(base) + "^" + std::to_string(e[i]) +
                               " mod " + std::to_string(n[i]) + " = " + std::to_string(r[i]);
                }
            }
        }
    }
    return c;
}

}  // namespace

std::vector<Check> kernel_self_check(const PowerFault& fault)
{
    std::vector<Check> out;
    {
        Check c;
        c.name = "128-bit powers of two against the reference";
        c.passed = true;
        std::mt19937_64 rng(127);
        // Moduli of 61 to 99 bits, then of 100 to 124 bits: the two-limb and
        // the three-limb ifma kernel's, which the automatic choice takes
        // where there is one; both batches on the scalar kernel as well.
        constexpr int count = 100;
        for (int batch = 0; batch < 2 && c.passed; ++batch) {
            std::uint64_t e[count], inv[count];
            u128 n[count], r[count], want[count];
            int bits[count];
            for (int i = 0; i < count; ++i) {
                bits[i] = batch == 0 ? 61 + i % 39 : 100 + i % 25;
                n[i] = (((u128(rng()) << 64) | rng()) >> (129 - bits[i])) | 1 | (u128(1) << (bits[i] - 1));
                e[i] = rng() >> (4 + i % 50);
                inv[i] = inverse64(static_cast<std::uint64_t>(n[i]));
                want[i] = pow2mod128_reference(e[i], n[i]);
            }
            for (Kernel k : {Kernel::automatic, Kernel::scalar}) {
                pow2mod128(e, n, inv, r, count, k);
                put_fault(fault, 2, k, n, e, r, count);
                for (int i = 0; i < count && c.passed; ++i) {
                    if (r[i] != want[i]) {
                        c.passed = false;
                        c.detail = std::string(k == Kernel::scalar ? "scalar: " : "") + "2^" + std::to_string(e[i]) +
                                   " mod a modulus of " + std::to_string(bits[i]) + " bits";
                    }
                }
            }
        }
        out.push_back(c);
    }

    // Odd moduli from 2 to 49 bits, then to 51: the floating-point
    // kernels' shorter step, then their longer one.
    out.push_back(kernels_check(2, "kernels against the reference", 2024, 49, 51, fault));
    {
        Check c;
        c.name = "128-bit powers of three against the reference";
        c.passed = true;
        std::mt19937_64 rng(243);
        // Moduli prime to 3 of 61 to 97 bits, which the two-limb ifma kernel
        // takes for powers of three, then of 98 to 124 bits, the three-limb
        // one's; both batches on the scalar kernel as well.
        constexpr int count = 100;
        for (int batch = 0; batch < 2 && c.passed; ++batch) {
            std::uint64_t e[count], inv[count];
            u128 n[count], r[count], want[count];
            int bits[count];
            for (int i = 0; i < count; ++i) {
                bits[i] = batch == 0 ? 61 + i % 37 : 98 + i % 27;
                n[i] = (((u128(rng()) << 64) | rng()) >> (129 - bits[i])) | 1 | (u128(1) << (bits[i] - 1));
                if (n[i] % 3 == 0) n[i] ^= 4;  // n + 4 or n - 4: odd, of the same width, prime to 3
                e[i] = rng() >> (4 + i % 50);
                inv[i] = inverse64(static_cast<std::uint64_t>(n[i]));
                want[i] = pow3mod128_reference(e[i], n[i]);
            }
            for (Kernel k : {Kernel::scalar, Kernel::ifma}) {
                if (!kernel_available(k)) continue;
                pow3mod128(e, n, inv, r, count, k);
                put_fault(fault, 3, k, n, e, r, count);
                for (int i = 0; i < count && c.passed; ++i) {
                    if (r[i] != want[i]) {
                        c.passed = false;
                        c.detail = std::string(kernel_name(k)) + ": 3^" + std::to_string(e[i]) + " mod a modulus of " +
                                   std::to_string(bits[i]) + " bits";
                    }
                }
            }
        }
        out.push_back(c);
    }

    // Odd moduli prime to 3 from 2 to 48 bits, then to 50: the
    // floating-point kernels' shorter step for powers of three, then their
    // longer one.
    out.push_back(kernels_check(3, "kernels' powers of three against the reference", 2187, 48, 50, fault));
    return out;
}

std::vector<Check> self_check(unsigned threads)
{
    std::vector<Check> out;
    RunOptions opts;
    opts.threads = threads;

    for (const Known& k : known) {
        const int n = static_cast<int>(std::string(k.digits).size());
        for (const Formula* f : {&bellard, &bbp}) {
            Check c;
            c.name = "position " + std::to_string(k.position) + ", " + std::string(f->name);
            const Digits d = compute_digits(*f, k.position, n, opts);
            c.passed = d.digits == k.digits;
            if (!c.passed) c.detail = "got " + d.digits + ", expected " + k.digits;
            out.push_back(c);
        }
    }

    for (const KnownOf& k : known_others) {
        const int n = static_cast<int>(std::string(k.digits).size());
        for (int i = 0; i < k.constant->count; ++i) {
            const Formula& f = *k.constant->formulas[i];
            Check c;
            c.name = std::string(k.constant->name) + ", position " + std::to_string(k.position) + ", " + std::string(f.name);
            const Digits d = compute_digits(f, k.position, n, opts);
            c.passed = d.digits == k.digits;
            if (!c.passed) c.detail = "got " + d.digits + ", expected " + k.digits;
            out.push_back(c);
        }
    }

    for (Check& c : kernel_self_check()) out.push_back(std::move(c));

    {
        Check c;
        c.name = "same sum for 1 and " + std::to_string(threads) + " threads";
        RunOptions one;
        const Evaluation a = evaluate(bellard, 123'457, 3, one);
        const Evaluation b = evaluate(bellard, 123'457, 3, opts);
        c.passed = a.value == b.value;
        if (!c.passed) c.detail = hex_digits(a.value, 48) + " against " + hex_digits(b.value, 48);
        out.push_back(c);
    }
    return out;
}

}  // namespace hexlet::exact
