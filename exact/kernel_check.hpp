// Kernels checked as they run.
//
// The bound of the digits takes every power a kernel returns as exact. So in
// every partial sum a fixed sample of the terms has its power computed again
// by a path that shares neither the kernel nor its way of reducing: the
// powers of the floating-point kernels (avx2, avx512), whose remainders come
// from rounded quotients, by the scalar kernel's integer Montgomery
// arithmetic; those of the Montgomery kernels (scalar, ifma, and the 128-bit
// ones) by a binary ladder whose remainders come from Barrett's reduction
// (the quotient estimated from the top bits with an integer reciprocal). A
// power that differs is a kernel fault: the partial sum is then computed
// again with every power on the Barrett ladder, and the fault is reported.
//
// The sample is one term in every aligned run of `every` terms of a series
// (k from every*j to every*j + every - 1), at an offset drawn from the
// series and j alone: every machine, thread count, cut and resume checks the
// same terms, and no pattern of lanes or groups can avoid it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exact/formula.hpp"
#include "exact/modpow.hpp"

namespace hexlet::exact {

using u128 = unsigned __int128;

// One term in 1024. A kernel wrong on one lane in 10^5 gives about 27
// faulty samples among the 2.8e9 terms of pi at 10^9 (the fewest of any
// constant there): missed with probability e^-27, below 10^-11.
inline constexpr std::uint64_t default_check_every = 1024;

// What a partial sum checks, and the seam to test it with.
struct KernelCheck {
    std::uint64_t every = default_check_every;  // 0: no term is checked
    // No kernel at all: every power on the Barrett ladder, about seven times
    // slower than the scalar kernel. What a pass is computed with again once
    // a kernel was caught wrong: the sample found a fault, not every one.
    bool without_kernels = false;
    // For tests: every power a kernel returns goes through this before it is
    // checked or summed, and may be changed there (a faulty kernel). Called
    // from the worker threads; may be empty.
    std::function<void(u128 modulus, std::uint64_t exponent, u128& power)> inject;
};

// The terms of one series a check takes, in increasing k.
class CheckSample {
public:
    CheckSample(const Series& series, int index, std::uint64_t every, std::uint64_t k0);
    // The next sampled k at or after the one before (~0 when there is none).
    std::uint64_t next() const { return next_; }
    void advance();

private:
    std::uint64_t key_, every_, run_, next_;
    void place();
};

// A power a kernel got wrong.
struct KernelFault {
    std::string kernel;  // the kernel that returned it
    std::string check;   // the path that computed it again
    int series = 0;
    std::uint64_t k = 0;
    u128 modulus = 0;
    std::uint64_t exponent = 0;
    u128 returned = 0, expected = 0;
    int base = 2;  // of the power: 2, or 3 for a ternary series
};

// The check of one partial sum over one series: the sampled powers of each
// batch the kernels return compared with the checking path, the faults
// kept. The batches come in increasing k, each of consecutive terms. The
// sampled powers wait in groups of eight, whose ladders run side by side.
class KernelChecker {
public:
    // `base` is that of the powers: 2, or 3 for a ternary series.
    KernelChecker(const KernelCheck& check, const Series& series, int index, std::uint64_t k0, int base = 2)
        : check_(check), sample_(series, index, check.every, k0), series_(index), base_(base)
    {
    }
    // Terms k0 + j, j < count, with exponents e[j], moduli n[j] and the
    // kernel's powers r[j] (which `inject` may change first), from
    // `kernel` (not automatic). The moduli below 2^61, or below 2^124 for
    // the u128 form (the 128-bit kernels).
    void batch(Kernel kernel, std::uint64_t k0, int count, const std::uint64_t* e, const std::uint64_t* n,
               std::uint64_t* r);
    void batch(Kernel kernel, std::uint64_t k0, int count, const std::uint64_t* e, const u128* n, u128* r);
    // The same for one term that the sample may or may not take. Callers
    // may skip it for the terms before next() when nothing is injected.
    void term(Kernel kernel, std::uint64_t k, std::uint64_t e, u128 n, u128& r, bool wide);
    std::uint64_t next() const { return sample_.next(); }
    bool injecting() const { return static_cast<bool>(check_.inject); }
    // Checks what still waits; then checked() and faults() are complete.
    void finish();

    std::uint64_t checked() const { return checked_; }
    std::vector<KernelFault>& faults() { return faults_; }

private:
    struct Waiting {
        Kernel kernel;
        std::uint64_t k, e;
        u128 n, r;
    };
    static constexpr int group = 8;
    const KernelCheck& check_;
    CheckSample sample_;
    int series_;
    int base_;
    std::uint64_t checked_ = 0;
    std::vector<KernelFault> faults_;
    // The three ways of checking: by the scalar kernel, by the 64-bit and by
    // the 128-bit Barrett ladder.
    enum Way { montgomery, barrett, barrett128, ways };
    Waiting waiting_[ways][group];
    int count_[ways] = {};
    void add(const Waiting& w, Way way);
    void check(Way way);
    void compare(const Waiting& w, u128 expected, bool wide);
};

// "kernel avx512 returned 2^123 mod 4567 = 89 at term 12 of series 3; the
// scalar kernel gives 90"
std::string fault_text(const KernelFault& f);

// 2^e mod n by the checking path, for odd 3 <= n < 2^61 (the 64-bit kernels'
// limit).
std::uint64_t pow2mod_barrett(std::uint64_t e, std::uint64_t n);
// r[i] = 2^e[i] mod n[i] for i < count, eight ladders side by side.
void pow2mod_barrett(const std::uint64_t* e, const std::uint64_t* n, std::uint64_t* r, std::size_t count);

// The same for odd 3 <= n < 2^124.
u128 pow2mod128_barrett(std::uint64_t e, u128 n);
// r[i] = 2^e[i] mod n[i] for i < count, four ladders side by side.
void pow2mod128_barrett(const std::uint64_t* e, const u128* n, u128* r, std::size_t count);

// 3^e mod n by the checking path, for n prime to 6: 5 <= n < 2^61, and
// 5 <= n < 2^124 for the 128-bit form.
std::uint64_t pow3mod_barrett(std::uint64_t e, std::uint64_t n);
void pow3mod_barrett(const std::uint64_t* e, const std::uint64_t* n, std::uint64_t* r, std::size_t count);
u128 pow3mod128_barrett(std::uint64_t e, u128 n);
void pow3mod128_barrett(const std::uint64_t* e, const u128* n, u128* r, std::size_t count);

}  // namespace hexlet::exact
