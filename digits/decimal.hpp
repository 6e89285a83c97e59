// hexlet-digits -b 10: decimal digits of pi (exact/decimal.hpp), with
// --verify, --estimate and the lines of --constants. Runs of one process;
// states, plans and MPI are the hex engine's alone so far, and refused for
// base 10 by the options.
#pragma once

#include <cstdio>
#include <string>

#include "digits/options.hpp"
#include "digits/passes.hpp"
#include "digits/progress.hpp"

namespace hexlet::digits {

// The formula name base 10 reports (in --json, --constants).
inline constexpr const char* decimal_formula = "gosper";

// hexlet-digits -b 10 POSITION...: each position's line, as for hex.
// Returns the exit status.
int decimal_positions(const Options& o, const Workforce& workforce, Progress& progress, std::FILE* out,
                      std::FILE* err);

// hexlet-digits -b 10 --estimate POSITION...
int decimal_estimate(const Options& o, const Workforce& workforce, std::FILE* out);

// The lines of --constants for base 10.
std::string decimal_constants_lines();

}  // namespace hexlet::digits
