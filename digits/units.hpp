// Work units for any scheduler: a plan cuts one position into unit files of
// about equal cost; each unit is computed anywhere into a result file beside
// it; combine checks the results and adds them. The files (version 1):
//
// DIR/plan
//   hexlet-digits plan 1
//   id 9f86d081884c7d659a2feaa0c55ad015      (random, names the plan)
//   constant pi
//   position 1000000000000
//   digits 16
//   formula bellard
//   verify yes
//   units 8
//   pass bellard 2 squarings 123456789       (each pass: formula, words,
//                                             estimated squarings, < 2^128)
//   pass bbp 2 squarings 234567890
//
// (the request's lines, constant to verify, as digits/request.hpp reads
// them; a constant other than pi names its formulas with it, in pass,
// range and sum lines: "pass log2:base16 2 squarings 123456789")
//   checksum 89abcdef
//
// DIR/unit-3.unit (units numbered from 0, zero-padded to one width)
//   hexlet-digits unit 1
//   plan 9f86d081884c7d659a2feaa0c55ad015
//   position 1000000000000
//   unit 3 of 8
//   squarings 44863209
//   range bellard 2 4 0 1234567                (formula, words, series, k0, k1)
//   range bellard 2 5 0 5678
//   checksum 89abcdef
//
// DIR/unit-3.result
//   hexlet-digits result 1
//   plan 9f86d081884c7d659a2feaa0c55ad015
//   position 1000000000000
//   unit 3 of 8
//   range ...                                  (the unit's ranges, as there)
//   sum bellard 2 0123456789ABCDEF 0123456789ABCDEF   (per pass, high word first)
//   seconds 12.345
//   threads 15
//   checksum 89abcdef
//
// Version 2 is the same with a check at a shifted position (the --verify of
// a constant without an independent second formula): that pass is named
// FORMULA@POSITION in the plan's pass line and in ranges and sums
// ("pass catalan:base4096@999992 3 squarings 345678901"), and its ranges are
// terms at that position. Only a file that names such a pass says version 2.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "digits/options.hpp"
#include "digits/progress.hpp"
#include "digits/passes.hpp"
#include "digits/unit_files.hpp"

namespace hexlet::digits {

// The name of unit `index` of `units` without its suffix: "unit-007".
std::string unit_name(std::uint64_t index, std::uint64_t units);

// hexlet-digits plan: writes the plan and its units into o.path.
int make_plan(const Options& o, const Workforce& workforce, std::FILE* out, std::FILE* err);

// hexlet-digits unit FILE: a line on `err` when it computes or skips the
// unit, unless `quiet`. Throws Stopped when a stop request ends it.
int run_unit(const std::string& file, const Workforce& workforce, Progress& progress, std::FILE* err, bool quiet);

// The sums of the passes of `ranges` (a unit's, of a plan at `position`),
// computed as `unit` computes them; `threads` is set to the most threads
// that worked. Throws Malformed for a range beyond its series, Stopped when
// a stop request ends it. Audits and certificate checks recompute units so.
std::vector<PassSum> compute_unit(std::uint64_t position, const std::vector<UnitRange>& ranges,
                                  const Workforce& workforce, Progress& progress, unsigned& threads);

// hexlet-digits unit --index K DIR: unit K (from 0) of the plan in DIR,
// whatever the width of its number in the file's name.
int run_unit_at(const std::string& dir, std::uint64_t index, const Workforce& workforce, Progress& progress,
                std::FILE* err, bool quiet);

// hexlet-digits combine DIR, and with --certificate FILE the certificate
// of the digits (digits/certificate.hpp) when every digit is proven.
int combine_plan(const std::string& dir, bool json, std::FILE* out, std::FILE* err,
                 const std::optional<std::string>& certificate = std::nullopt);

}  // namespace hexlet::digits
