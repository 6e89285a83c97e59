// The files of a plan: the plan, its units and their results, as the
// comment of digits/units.hpp shows them. Readers accept exactly what the
// writers write (the fuzz harness checks that an accepted file is written
// back byte for byte) and throw Malformed for anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digits/files.hpp"
#include "digits/state.hpp"
#include "exact/fixed.hpp"
#include "exact/ranges.hpp"

namespace hexlet::digits {

// Version 2 is version 1 with passes at a shifted position: a file that
// names one says 2, every other file still 1, so that an older
// hexlet-digits takes every file it can compute and refuses the others by
// their version. The readers read both.
//
// Version 3 is a plan of decimal digits (-b 10) and its units and results:
// the line "base 10" after the request's constant (plan) or after the
// position (unit, result), passes "gosper" and "gosper@POSITION" (the check
// of --verify), and ranges "range gosper WORDS 0 LO HI": the primes p with
// LO <= p < HI. Only such files say 3, so that no hexlet-digits that knows
// only hex takes them for its own.
inline constexpr int files_version = 3;

// A pass as the files name it: the formula qualified by its constant, and
// for a check at a shifted position "@POSITION" after it
// ("catalan:base4096@4992").
struct NamedPass {
    exact::Formula formula;
    std::uint64_t position = 0;  // 0: the plan's position
};
std::optional<NamedPass> named_pass(std::string_view name);
// A pass of base 10 by its name, "gosper" or "gosper@POSITION": the
// position (0: the plan's), or nothing for another name.
std::optional<std::uint64_t> decimal_pass(std::string_view name);

struct PlanPass {
    std::string formula;
    int limbs = 0;
    exact::Squarings squarings = 0;  // estimated
};

struct Plan {
    std::string id;
    Request request;
    std::uint64_t units = 0;
    std::vector<PlanPass> passes;
};

struct UnitRange {
    std::string formula;
    int limbs = 0;
    exact::Range range;

    friend bool operator==(const UnitRange&, const UnitRange&) = default;
};

struct Unit {
    std::string plan;
    std::uint64_t position = 0;
    std::uint64_t index = 0, of = 0;
    exact::Squarings squarings = 0;  // estimated (of base 10: multiplications)
    std::vector<UnitRange> ranges;
    int base = 16;
};

struct PassSum {
    std::string formula;
    int limbs = 0;
    exact::Fixed sum;
};

struct Result {
    std::string plan;
    std::uint64_t position = 0;
    std::uint64_t index = 0, of = 0;
    std::vector<UnitRange> ranges;
    std::vector<PassSum> sums;
    double seconds = 0;
    unsigned threads = 0;
    int base = 16;
};

using Malformed = FormatError;

// A count of squarings as the files write it: decimal, up to 128 bits.
std::string squarings_text(exact::Squarings v);

std::string plan_text(const Plan& p);
Plan parse_plan(const std::string& text);
std::string unit_text(const Unit& u);
Unit parse_unit(const std::string& text);
std::string result_text(const Result& r);
Result parse_result(const std::string& text);

}  // namespace hexlet::digits
