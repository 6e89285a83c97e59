// Formulas given on the command line: sums and differences of BBP-type terms
//   [N[/D]*] P(s, b, m, (A_1, ..., A_m)) [*N' | /D']...,
//   P = sum_{k>=0} b^(-k) sum_{j=1..m} A_j / (m k + j)^s,
// with b = +-2^a (negative: an alternating series), integer A_j and a
// rational factor, spaces anywhere between the parts. A formula becomes a
// Formula of base 2^L, L the least common multiple of the terms' a (twice
// it where alternating and plain terms must share one sign rule), each
// term's k split by its residue modulo L/a; then it is a constant like the
// built-in ones, named by its canonical text (the same formula always has
// the same text, and the text says every part of it), which is what states,
// plans, units and results carry.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exact/constants.hpp"

namespace hexlet::exact {

// A formula that cannot be read or computed; the message names the part.
struct FormulaError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

struct UserTerm {
    std::int64_t num = 1, den = 1;  // the factor in lowest terms, den > 0
    int s = 1;                      // degree of the denominators
    std::int64_t base = 2;          // b
    std::vector<std::int64_t> A;    // m = A.size()
};

struct UserFormula {
    std::vector<UserTerm> terms;
};

// The largest numbers the parser takes: |A_j|, numerators, denominators,
// |b| (2^62), m and s.
inline constexpr std::int64_t max_user_number = (std::int64_t(1) << 31) - 1;
inline constexpr int max_user_m = 1024;

// Reads a formula; throws FormulaError.
UserFormula parse_user_formula(std::string_view text);

// The formula's text in one form: no spaces, the factor in lowest terms
// ("9/8*P(2,64,6,(16,-24,-8,-6,1,0))", "P(1,4,2,(1,0))-2*P(1,2,1,(1))").
std::string canonical_text(const UserFormula& f);

// The formula as the engine's series, named `name`; throws FormulaError
// for one it cannot take (too many series, coefficients too large after
// reduction).
Formula engine_formula(const UserFormula& f, std::string_view name);

// The largest position (at most max_position) at which every modulus of
// the formula's heads, with the most words, fits its path: below 2^61 on
// the fast path, below 2^124 on the general one; 0 if none.
std::uint64_t largest_position(const Formula& f);

// The name the formula of a user constant has.
inline constexpr std::string_view user_formula_name = "user";

// The constant of a formula text, kept for the life of the process (the
// same canonical text gives the same Constant). Throws FormulaError.
const Constant& user_constant(std::string_view text);

// The constant of a text that is already canonical, as files carry it;
// null for any other text.
const Constant* user_constant_canonical(std::string_view text);

// Whether a constant is a user formula's.
bool is_user_constant(const Constant& c);

// A 63-bit hash of a user constant's canonical text (its name), and the
// constant of a hash, or of a formula's series, among those this process
// knows, or null: how an MPI batch names a user formula to ranks that read
// the same command line.
std::uint64_t user_hash(std::string_view canonical);
const Constant* user_constant_of_hash(std::uint64_t hash);
const Constant* user_constant_of_formula(const Formula& f);

}  // namespace hexlet::exact
