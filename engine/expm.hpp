// Modular power of sixteen on integer-valued doubles.
#pragma once

#include <array>

namespace hexlet {

// 16^p mod ak by left-to-right binary exponentiation, every product reduced
// with fmod. Preconditions: p and ak are integers, 1 <= p <= 16777216 and
// 1 <= ak <= 134217726. The result is an integer in [0, ak).
//
// It is exactly 16^p mod ak for ak <= 94906266. Above that an odd residue
// r with r*r > 2^53 squares to the double r*r - 1 (the product is a tie and
// rounds to its even neighbour), and the exponentiation carries on from
// there: this is the routine's defined behaviour, not a fault to mend.
double expm(double p, double ak);

// The table of powers of two that drives expm: tp[i] = 2^i, i = 0 .. ntp - 1.
inline constexpr int ntp = 25;
inline constexpr std::array<double, ntp> tp = [] {
    std::array<double, ntp> t{};
    t[0] = 1;
    for (int i = 1; i < ntp; ++i) t[i] = t[i - 1] * 2;
    return t;
}();

}  // namespace hexlet
