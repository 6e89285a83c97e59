// hexlet-digits -b 10: what decimal digits of pi need beyond the passes of
// digits/passes.hpp, which carry a run of base 10 as they carry a hex one
// (states, work units, MPI): what a position costs (--estimate, the
// note on long runs), and the lines of --constants.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "digits/estimate.hpp"
#include "digits/options.hpp"
#include "digits/passes.hpp"
#include "digits/request.hpp"

namespace hexlet::digits {

// Estimated modular multiplications of every pass of a request of base 10.
double decimal_cost(const Request& r);

// Whether a request of base 10 is small enough (under about a second on
// one core) to run side by side with others.
bool small_decimal_request(const Request& r);

// Multiplications per second of the workforce's threads on the walks of
// the position itself (its own primes, moduli and terms, the first steps of
// each walk), for about `budget` seconds: the median of a few rounds, and
// their lowest and highest (see Calibration). Throws Stopped on a stop
// request.
Calibration calibrate_decimal(std::uint64_t position, int limbs, const Workforce& workforce, double budget);

// hexlet-digits -b 10 --estimate POSITION...
int decimal_estimate(const Options& o, const Workforce& workforce, std::FILE* out);

// The lines of --constants for base 10.
std::string decimal_constants_lines();

}  // namespace hexlet::digits
