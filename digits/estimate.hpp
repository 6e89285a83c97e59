// What a position costs: its terms, its modular squarings (estimated from
// the exponents, as the kernels spend them) and the time they take here,
// from a calibration of at most a second or two on the position itself.
#pragma once

#include <cstdint>
#include <cstdio>

#include "digits/options.hpp"
#include "digits/passes.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

// Estimated squarings of a whole evaluation.
exact::Squarings evaluation_cost(const exact::Formula& f, std::uint64_t position, int limbs);

// Estimated squarings per second of this machine with workforce.threads
// threads, measured for about `budget` seconds on the position's own ranges:
// the median of a few rounds on the same sample, and their lowest and
// highest (all 0 when there is nothing to measure).
struct Calibration {
    double rate = 0, low = 0, high = 0;
    int rounds = 0;
};
// Throws Stopped on a stop request.
Calibration calibrate(const exact::Formula& f, std::uint64_t position, int limbs, const Workforce& workforce,
                      double budget);

// What hexlet-digits --constants prints: every constant with its formulas
// (base, series, degree of the denominators, cost per digit skipped) and
// its largest position.
std::string constants_table();

// hexlet-digits --estimate POSITION...
int estimate_positions(const Options& o, const Workforce& workforce, std::FILE* out);

}  // namespace hexlet::digits
