// The digit-extraction formulas for pi, written as sums of series
//   pi = sum_j sign_j * sum_k (+-1)^k 2^(shift_j - step*k) / (a_j*k + b_j)
// with odd denominators only (even ones have their factor 2 moved into the
// shift), so that every term's fraction can be taken by exact division.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hexlet::exact {

struct Series {
    int sign;       // +1 or -1
    int shift;      // power of two of the coefficient
    std::uint64_t a, b;  // denominator a*k + b, odd for every k
};

struct Formula {
    std::string_view name;
    int step;          // bits of weight lost per k
    bool alternating;  // terms carry (-1)^k
    int count;         // series in use
    std::array<Series, 7> series;
};

// Seven series in base 2^10, about 2.8 terms per hex digit skipped:
// pi = 2^-6 sum_k (-1)^k / 2^(10k) (-2^5/(4k+1) - 1/(4k+3) + 2^8/(10k+1)
//      - 2^6/(10k+3) - 2^2/(10k+5) - 2^2/(10k+7) + 1/(10k+9)).
inline constexpr Formula bellard{
    "bellard", 10, true, 7,
    {{{-1, -1, 4, 1}, {-1, -6, 4, 3}, {+1, 2, 10, 1}, {-1, 0, 10, 3},
      {-1, -4, 10, 5}, {-1, -4, 10, 7}, {+1, -6, 10, 9}}}};

// Four series in base 16, 4 terms per hex digit skipped:
// pi = sum_k 16^-k (4/(8k+1) - 2/(8k+4) - 1/(8k+5) - 1/(8k+6)).
inline constexpr Formula bbp{
    "bbp", 4, false, 4,
    {{{+1, 2, 8, 1}, {-1, -1, 2, 1}, {-1, 0, 8, 5}, {-1, -1, 4, 3}}}};

// The formula of that name ("bellard" or "bbp").
std::optional<Formula> formula_named(std::string_view name);

}  // namespace hexlet::exact
