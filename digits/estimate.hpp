// What a position costs: its terms, its modular squarings (estimated from
// the exponents, as the kernels spend them) and the time they take here,
// from a calibration of at most a second or two on the position itself.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "digits/options.hpp"
#include "digits/passes.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

// Estimated squarings of a whole evaluation.
exact::Squarings evaluation_cost(const exact::Formula& f, std::uint64_t position, int limbs);

// A rate of work (squarings or multiplications a second) measured in a few
// rounds on the same sample. `rate` counts the process's CPU time spread
// over the threads the processor runs at once, which the load of other
// processes changes little: the rate of this machine when the run has its
// threads to itself. `now` counts the wall time: the rate at the present
// load. `low` and `high` are the slowest and fastest round of `rate`. All 0
// when there is nothing to measure.
struct Calibration {
    double rate = 0, low = 0, high = 0, now = 0;
    int rounds = 0;
};

// The rounds of a calibration of about `budget` seconds on `threads`
// threads. size(s) takes a sample of about s units of work (s = `first` at
// first) and says whether it is larger than the one before; round() sweeps
// the sample once and returns the work it did. Warm-up rounds grow the
// sample fourfold until one takes a tenth of the budget (thread start-up
// and first touches fall in these); then three to five rounds of a sixth
// of the budget each, the figures their medians.
Calibration calibrate_rounds(double budget, unsigned threads, double first, const std::function<bool(double)>& size,
                             const std::function<double()>& round);

// What an estimate adds to its time for `work` at c: " (T to T over N
// calibration rounds)", the spread.
std::string calibration_spread(double work, const Calibration& c);
// And ", T at the present load" where the present load makes the work a
// tenth slower or more; else "".
std::string calibration_load(double work, const Calibration& c);

// Estimated squarings per second of this machine with workforce.threads
// threads, measured for about `budget` seconds on the position's own
// ranges. Throws Stopped on a stop request.
Calibration calibrate(const exact::Formula& f, std::uint64_t position, int limbs, const Workforce& workforce,
                      double budget);

// What hexlet-digits --constants prints: every constant with its formulas
// (base, series, degree of the denominators, cost per digit skipped) and
// its largest position.
std::string constants_table();

// hexlet-digits --estimate POSITION...
int estimate_positions(const Options& o, const Workforce& workforce, std::FILE* out);

}  // namespace hexlet::digits
