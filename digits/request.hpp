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
    int base = 16;  // 10: decimal digits of pi, formula "gosper" (exact/decimal.hpp)

    friend bool operator==(const Request&, const Request&) = default;
};

// The one formula of base 10, by the name its passes, files and --json use.
inline constexpr const char* decimal_formula = "gosper";

// The check of -b 10 --verify: the digits from up to 8 places before, to
// the end of those asked for (position 1 has nothing before it: its check
// starts at 2 and covers all digits but the first; 64 digits leave no room
// before, and the check starts one place later). Every residue
// 10^(n-1) mod p^e, the number of terms and so every step of every walk
// differ.
struct DecimalCheck {
    std::uint64_t position = 0;
    int digits = 0;
};
DecimalCheck decimal_check(std::uint64_t position, int digits);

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
// for another name, and for a pass of base 10, which has no hex formula.
PassTarget pass_target(const Request& r, const std::string& name);

// Where a pass of either base begins and how many digits it proves.
struct PassPlace {
    std::uint64_t position = 0;
    int digits = 0;
};
PassPlace pass_place(const Request& r, const std::string& name);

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
// A request of base 10 has the line "base 10" after the constant's; one of
// base 16 has none, so that hex files are as they always were.
enum class RequestLayout { state, plan };

// The request's lines ("constant pi\nposition 100\n..."), and their reader,
// which checks every field and throws FormatError.
std::string request_text(const Request& r, RequestLayout layout);
Request read_request(KeyLines& in, RequestLayout layout);

}  // namespace hexlet::digits
