// The state of a run of one position, as kept in a checkpoint file.
//
// A run proves the digits with its formula, then (with --verify) with the
// other one, or, for a constant without an independent second formula, at
// a position up to 8 digits before (its pass named "FORMULA@POSITION", its
// digits reaching to the end of those asked for); each is one pass or more, a pass being one evaluation at a
// precision (64-bit words). The state holds the passes finished with their
// digits and, for the pass under way, which ranges of its cut are done and
// the sum of their partial sums. Text form, version 1:
//
//   hexlet-digits state 1
//   constant pi
//   position 1000000000000
//   formula bellard
//   digits 16
//   verify yes
//   seconds 1234.5
//   result bellard 2 85895585A0428B56        (a finished pass, its digits)
//   pass bbp 2 ranges 4600 terms 2400000     (the pass under way, if any)
//   done 0-2000,2003-2100
//   sum 0123456789ABCDEF FEDCBA9876543210     (one word per limb, high first)
//   status running                            (or finished)
//   checksum 89abcdef
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "exact/fixed.hpp"
#include "exact/constants.hpp"
#include "exact/ranges.hpp"

namespace hexlet::digits {

inline constexpr int state_version = 1;

// What the run was asked: a state belongs to exactly one of these.
struct Request {
    std::string constant = "pi";
    std::uint64_t position = 0;
    std::string formula;  // the first formula
    int digits = 16;
    bool verify = false;

    friend bool operator==(const Request&, const Request&) = default;
};

// "position 100, formula bellard, 16 digits, verified" (for pi; another
// constant is named first: "log2, position 100, ...")
std::string describe(const Request& r);

// The passes a request computes, in order, by name: the formula's name, or
// "FORMULA@POSITION" for the check at a shifted position.
std::vector<std::string> formulas_of(const Request& r);

// What a pass of a request computes.
struct PassTarget {
    exact::Formula formula;
    std::uint64_t position = 0;
    int digits = 0;
};

// The pass of that name (one of formulas_of(r)); throws std::invalid_argument
// for another name.
PassTarget pass_target(const Request& r, const std::string& name);

// The digits of the check pass that must equal those of the first pass
// (all of them but where position 1 leaves none before it), and the same
// stretch of the first pass's digits.
std::pair<std::string, std::string> overlap(const Request& r, const std::string& first, const std::string& check);

struct PassResult {
    std::string formula;
    int limbs = 0;
    std::string digits;
};

struct Pass {
    std::string formula;
    int limbs = 0;
    std::uint64_t ranges = 0;  // ranges of its cut, a check
    std::uint64_t terms = 0;   // terms of the ranges done
    exact::IndexSet done;
    exact::Fixed sum;          // modulo 1, of the ranges done
};

struct RunState {
    Request request;
    double seconds = 0;  // computing time of all sessions
    std::vector<PassResult> results;
    std::optional<Pass> pass;

    bool finished() const { return !pass && results.size() == formulas_of(request).size(); }
    const PassResult* result(const std::string& formula) const;
};

std::string state_text(const RunState& s);

// Why a state file is refused.
struct StateError {
    enum Kind { damaged, foreign } kind;  // foreign: sound, but of another run or format
    std::string what;
};

// The state in a file's text; throws StateError. Everything is checked: the
// checksum, every line, and that the pass fits the request.
RunState parse_state(const std::string& text);

}  // namespace hexlet::digits
