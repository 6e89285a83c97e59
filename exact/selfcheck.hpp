// The built-in self-check: known digits of pi, both formulas, every kernel
// this processor has (powers of two and of three), and thread-count
// independence. Runs in a few seconds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exact/modpow128.hpp"

namespace hexlet::exact {

struct Check {
    std::string name;
    bool passed = false;
    std::string detail;  // what was found, when it failed
};

std::vector<Check> self_check(unsigned threads);

// A change to the powers a kernel returned, made before they are compared
// with the reference: how a test shows that a wrong power is reported.
// `base` is 2 or 3, `kernel` the one asked for (automatic for the wide
// powers of two, whose kernel the dispatcher chooses).
using PowerFault = std::function<void(int base, Kernel kernel, u128 modulus, std::uint64_t exponent, u128& power)>;

// The part of self_check that holds the kernels to the references: powers
// of two and of three, 64-bit moduli on every kernel the processor has and
// wider ones on the wide kernels. A few milliseconds.
std::vector<Check> kernel_self_check(const PowerFault& fault = {});

}  // namespace hexlet::exact
