// The fraction of pi at a position, by digit extraction with the
// Bailey-Borwein-Plouffe formula
//   pi = sum_k 16^-k (4/(8k+1) - 2/(8k+4) - 1/(8k+5) - 1/(8k+6)).
//
// This is the straightforward engine: the definition of every bit that
// hexlet prints. Stored values are doubles, the intermediates of each
// expression are extended, and every rounding to double is marked with
// `stored`.
#pragma once

#include <array>
#include <cstdint>

namespace hexlet {

// Highest number of skipped digits the engine accepts: position 2^24 + 1.
inline constexpr std::int32_t max_ic = 16777216;

// Number of hex digits produced for a position.
inline constexpr int nhx = 12;

// The tail stops at the first term not above eps.
inline constexpr double eps = 1e-17;

// frac(sum_k 16^(ic-k) / (8k+m)) for m in {1, 4, 5, 6} and 0 <= ic <= max_ic.
double series(int m, std::int32_t ic);

// The tail of series(m, ic): the terms k >= ic added to the head sum s.
double tail(int m, std::int32_t ic, double s);

// The combination of the four series sums into the fraction at the
// position: fmod(4*s1 - 2*s2 - s3 - s4, 1), moved into [0, 1] when negative.
double combine(double s1, double s2, double s3, double s4);

// Writes the first nhx hex digits of frac(|x|) into chx (no terminator).
void ihex(double x, int nhx, char* chx);

// What is printed for one position.
struct Fraction {
    double pid;                   // frac(16^ic * pi) as computed, in [0, 1]
    std::array<char, nhx> chx;    // its first twelve hex digits
};

// The fraction step for 0 <= ic <= max_ic: the four series in the order
// m = 1, 4, 5, 6, their combination, and the digits.
Fraction fraction(std::int32_t ic);

}  // namespace hexlet
