// The engine's arithmetic: IEEE doubles for every stored value, the x87
// 80-bit extended format for the intermediates of an expression.
#pragma once

#include <limits>

static_assert(std::numeric_limits<long double>::digits == 64,
              "hexlet needs long double to be the x87 80-bit extended format "
              "(64-bit significand), as g++ provides on x86 and x86-64; "
              "this compiler or target does not offer it");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "hexlet needs double to be IEEE 754 binary64");

namespace hexlet {

// An intermediate result, held with a 64-bit significand.
using extended = long double;

// The one place where an extended intermediate becomes a stored double:
// rounded to nearest, ties to even. Every call marks a rounding point.
inline double stored(extended x) { return static_cast<double>(x); }

}  // namespace hexlet
