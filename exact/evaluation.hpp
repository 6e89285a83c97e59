// Evaluations: the whole sum at a position with the bound of its error, and
// the hex digits it proves. A digit is printed only if every value within
// the bound has it; a run of 0s or Fs at the end is settled by computing
// again with one more word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exact/partial_sum.hpp"
#include "exact/sweep.hpp"

namespace hexlet::exact {

// Most digits a caller may ask for. The first attempt at this count needs at
// most 6 limbs at max_position, which leaves room to retry with more.
inline constexpr int max_digits = 64;

// The fraction at a position and the bound of its error.
struct Evaluation {
    Fixed value;
    std::uint64_t bound = 0;  // |true fraction - value| < bound ulps (modulo 1)
    std::uint64_t terms = 0;  // terms computed
    std::uint64_t squarings = 0;  // modular squarings spent, for speed figures
    std::uint64_t checked = 0;    // kernel check: powers computed again
    std::uint64_t fault_count = 0;     // and kernel faults found (repaired)
    std::vector<KernelFault> faults;   // the first of them
    int radix = 2;                     // of the digits: 2 (hex) or 3 (ternary)
};

// The bound of the error of a whole evaluation over a cut, in ulps.
std::uint64_t evaluation_bound(const Formula& formula, const Cut& cut);

// The whole sum at a position with `limbs` words. The result is the same
// for every thread count. After a kernel fault the whole sum is computed
// again without kernels (KernelCheck::without_kernels); the faults found
// are reported with it.
Evaluation evaluate(const Formula& formula, std::uint64_t position, int limbs, const RunOptions& opts);

// How many leading hex digits (ternary ones for radix 3) are the same for
// every value within the bound of the evaluation: the digits it proves.
int proven_digits(const Evaluation& ev);

// Limbs of the first attempt at `digits` digits: room for the digits, the
// error bound, and 16 guard bits.
int first_limbs(const Formula& formula, std::uint64_t position, int digits);

struct Digits {
    std::string digits;  // upper-case hex (0, 1, 2 for a ternary formula), all proven
    int limbs = 0;       // words of the attempt that proved them
    int attempts = 0;    // evaluations made (more than one after a 0/F run)
    std::uint64_t bound = 0;
    std::uint64_t squarings = 0;  // over all attempts
    std::uint64_t checked = 0, fault_count = 0;  // kernel check, over all attempts
    std::vector<KernelFault> faults;
};

// `digits` proven hex digits at `position` (1 <= position <= max_position,
// 1 <= digits <= max_digits). Starts at `limbs` words (0: first_limbs) and
// adds a word and computes again while fewer digits are proven. Throws
// std::runtime_error if max_limbs words do not prove them.
Digits compute_digits(const Formula& formula, std::uint64_t position, int digits,
                      const RunOptions& opts, int limbs = 0);

}  // namespace hexlet::exact
