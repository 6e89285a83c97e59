// What a run of one position is asked, and the passes that answer it.
//
// A run proves the digits with its formula, then (with --verify) with the
// other one, or, for a constant without an independent second formula, at
// a position up to 8 digits before (its pass named "FORMULA@POSITION", its
// digits reaching to the end of those asked for). A state file and a plan
// both begin with the request's lines, each in its own order (see
// RequestLayout); this module is their one reader and writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digits/files.hpp"
#include "exact/constants.hpp"

namespace hexlet::digits {

// What the run was asked: a state or a plan belongs to exactly one of these.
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

// The pass of that name (one of formulas_of(r)); throws std::logic_error
// for another name.
PassTarget pass_target(const Request& r, const std::string& name);

// The digits of the check pass that must equal those of the first pass
// (all of them but where position 1 leaves none before it), and the same
// stretch of the first pass's digits.
std::pair<std::string, std::string> overlap(const Request& r, const std::string& first, const std::string& check);

// A pass's digits under the name a message gives it.
struct NamedDigits {
    std::string name;
    std::string digits;
};

// The --verify comparison: nothing when the check agrees with the first
// pass where they overlap, else the message that says so ("the formulas
// disagree at position P:" and both passes' digits).
std::optional<std::string> disagreement(const Request& r, const NamedDigits& first, const NamedDigits& check);

// The order of the request's lines in a file:
//   state: constant, position, formula, digits, verify
//   plan:  constant, position, digits, formula, verify
enum class RequestLayout { state, plan };

// The request's lines ("constant pi\nposition 100\n..."), and their reader,
// which checks every field and throws FormatError.
std::string request_text(const Request& r, RequestLayout layout);
Request read_request(KeyLines& in, RequestLayout layout);

}  // namespace hexlet::digits
