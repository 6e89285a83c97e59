// The constants hexlet-digits knows, each with its formulas.
//
// Pi's two formulas are in formula.hpp. The others are BBP-type formulas
//   (num/den) * P(s, 2^step, m, A),  P = sum_{k>=0} 2^(-step k) sum_{j=1..m} A_j / (m k + j)^s,
// the vectors A as listed in the project's shared formula notes, where each
// was checked against the constant to more than 1,000 digits with mpmath;
// tests/exact_constants_test.cpp checks each again, series as the engine
// holds them, against MPFR to 3,000 bits before any digit is trusted.
//   log 2:  (1/2) P(1, 2, 1, (1)) and (1/16) P(1, 16, 4, (8, 4, 2, 1)), the
//           same series grouped by k mod 4 (Bailey, Borwein, Plouffe 1997).
//   pi^2:   P(2, 16, 8, (16, -16, -8, -16, -4, -4, 2, 0)) and
//           (9/8) P(2, 64, 6, (16, -24, -8, -6, 1, 0)) (the same paper): two
//           formulas with different denominators.
//   Catalan's G: (1/3072) P(2, 4096, 24, A) and zeta(3): (1/672) P(3, 4096,
//           24, A), vectors found by an integer-relation search in base 2^12,
//           where such formulas exist (Broadhurst 1998); not necessarily the
//           published vectors, which is why the test checks them.
//   log 3:  P(1, 4, 2, (1, 0)) = sum_k 4^-k / (2k + 1) = 2 artanh(1/2).
//   pi sqrt(3): (1/4) P(1, 64, 6, (20, 6, -1, -3, -1, 0)) and (log 2)^2:
//           (1/32) P(2, 64, 6, (64, -160, -56, -40, 4, -1)), base-64
//           vectors from an integer-relation search, listed in the notes as
//           4 pi sqrt(3) and 32 (log 2)^2 (checked there with PARI/GP, here
//           again with mpmath to 1,140 digits before they went in).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "exact/formula.hpp"
#include "exact/ternary.hpp"

namespace hexlet::exact {

inline constexpr Formula log2_base16 = bbp_type<4>("base16", 1, 4, {8, 4, 2, 1}, 1, 16);
inline constexpr Formula log2_base2 = bbp_type<1>("base2", 1, 1, {1}, 1, 2);
inline constexpr Formula pi2_base64 = bbp_type<6>("base64", 2, 6, {16, -24, -8, -6, 1, 0}, 9, 8);
inline constexpr Formula pi2_base16 = bbp_type<8>("base16", 2, 4, {16, -16, -8, -16, -4, -4, 2, 0}, 1, 1);
inline constexpr Formula catalan_base4096 = bbp_type<24>(
    "base4096", 2, 12,
    {5120, -9216, 512, 2048, -1280, -3072, -512, -1152, -1216, -576, 128, -256,
     -80, 0, -8, -72, 20, 24, 8, 8, 19, 0, -2, 0},
    1, 3072);
inline constexpr Formula zeta3_base4096 = bbp_type<24>(
    "base4096", 3, 12,
    {2048, -11264, -1024, 11776, -512, 4096, 256, 3456, 128, -704, -64, -128,
     -32, -176, 16, 216, 8, 64, -4, 46, -2, -11, 1, 0},
    1, 672);

inline constexpr Formula log3_base4 = bbp_type<2>("base4", 1, 2, {1, 0}, 1, 1);
inline constexpr Formula pisqrt3_base64 = bbp_type<6>("base64", 1, 6, {20, 6, -1, -3, -1, 0}, 1, 4);
inline constexpr Formula log2sq_base64 = bbp_type<6>("base64", 2, 6, {64, -160, -56, -40, 4, -1}, 1, 32);

// Ternary formulas, digits in base 3 (exact/ternary.hpp), from the same
// notes, checked there with PARI/GP to 1,100 digits:
//   log 2:  (2/3) sum_k 9^-k / (2k + 1) = 2 artanh(1/3), in base 9.
//   pi^2:   (2/27) P(2, 729, 12, (243, -405, 0, -81, -27, -72, -9, -9, 0,
//           -5, 1, 0)), in base 729 (Bailey, Borwein, Plouffe 1997).
//   pi sqrt(3): 6 sum_k (-1/3)^k / (2k + 1), alternating in base 3.
inline constexpr Formula log2_base9 = bbp_type<2>("base9", 1, 2, {1, 0}, 2, 3, false, 3);
inline constexpr Formula pi2_base729 =
    bbp_type<12>("base729", 2, 6, {243, -405, 0, -81, -27, -72, -9, -9, 0, -5, 1, 0}, 2, 27, false, 3);
inline constexpr Formula pisqrt3_base3 = bbp_type<2>("base3", 1, 1, {1, 0}, 6, 1, true, 3);

struct Constant {
    std::string_view name;   // as on the command line: "log2"
    std::string_view title;  // "log 2"
    int count;               // formulas: the first is the default
    std::array<const Formula*, 2> formulas;
    // Whether the second formula is an independent check of the first
    // (different series); otherwise --verify runs at a shifted position.
    bool second_is_independent;
    std::uint64_t max_position;   // largest position accepted
    std::string_view limit_text;  // the same as text: "10^17"
    std::string_view source;      // where the formulas come from
    // The same constant with ternary formulas (-b 3): the same name, its own
    // formulas, limits and source; null where there is none.
    const Constant* ternary = nullptr;
};

// The ternary forms. A ternary formula's position counts ternary digits.
inline constexpr Constant log2_ternary{
    "log2", "log 2", 1, {&log2_base9, nullptr}, false, 100'000'000'000'000'000ULL, "10^17",
    "2 artanh(1/3) in base 9"};
inline constexpr Constant pi2_ternary{
    "pi2", "pi squared", 1, {&pi2_base729, nullptr}, false, 100'000'000'000'000'000ULL, "10^17",
    "Bailey, Borwein, Plouffe 1997 (base 729)"};
inline constexpr Constant pisqrt3_ternary{
    "pisqrt3", "pi times the square root of 3", 1, {&pisqrt3_base3, nullptr}, false, 100'000'000'000'000'000ULL,
    "10^17", "6 sqrt(3) arctan(1/sqrt(3)) in base -3"};

inline constexpr Constant pi_constant{
    "pi", "pi", 2, {&bellard, &bbp}, true, 100'000'000'000'000'000ULL, "10^17",
    "Bellard 1997; Bailey, Borwein, Plouffe 1997"};
inline constexpr Constant log2_constant{
    "log2", "log 2", 2, {&log2_base16, &log2_base2}, false, 100'000'000'000'000'000ULL, "10^17",
    "Bailey, Borwein, Plouffe 1997", &log2_ternary};
inline constexpr Constant pi2_constant{
    "pi2", "pi squared", 2, {&pi2_base64, &pi2_base16}, true, 100'000'000'000'000'000ULL, "10^17",
    "Bailey, Borwein, Plouffe 1997", &pi2_ternary};
inline constexpr Constant catalan_constant{
    "catalan", "Catalan's constant G", 1, {&catalan_base4096, nullptr}, false, 100'000'000'000'000'000ULL, "10^17",
    "base 2^12 (Broadhurst 1998), vector by integer-relation search"};
// zeta(3): the moduli 21 n^3 reach 2^124 (the 128-bit path's limit) near
// position 1.25 * 10^11.
inline constexpr Constant zeta3_constant{
    "zeta3", "zeta(3), Apery's constant", 1, {&zeta3_base4096, nullptr}, false, 100'000'000'000ULL, "10^11",
    "base 2^12 (Broadhurst 1998), vector by integer-relation search"};

// One series on the fast path (1/(2k + 1) in base 4): 2 terms per digit.
inline constexpr Constant log3_constant{
    "log3", "log 3", 1, {&log3_base4, nullptr}, false, 100'000'000'000'000'000ULL, "10^17",
    "2 artanh(1/2) in base 4"};
inline constexpr Constant pisqrt3_constant{
    "pisqrt3", "pi times the square root of 3", 1, {&pisqrt3_base64, nullptr}, false, 100'000'000'000'000'000ULL,
    "10^17", "base 64, vector by integer-relation search", &pisqrt3_ternary};
// Degree 2: the moduli (6k + j)^2 stay below 2^124 up to 10^17.
inline constexpr Constant log2sq_constant{
    "log2sq", "(log 2)^2", 1, {&log2sq_base64, nullptr}, false, 100'000'000'000'000'000ULL, "10^17",
    "base 64, vector by integer-relation search"};

inline constexpr std::array<const Constant*, 8> constants{&pi_constant,      &log2_constant,    &pi2_constant,
                                                         &catalan_constant, &zeta3_constant,   &log3_constant,
                                                         &pisqrt3_constant, &log2sq_constant};

// The constant of that name, or null: a built-in one, or a user formula's
// by its canonical text (exact/user_formula.hpp).
const Constant* constant_named(std::string_view name);

// The formula of that name of a constant, hex or ternary ("pi2", "base729").
std::optional<Formula> formula_named(const Constant& c, std::string_view name);
std::optional<Formula> formula_named(std::string_view constant, std::string_view name);

// The constant whose formulas hold the one named: c, or its ternary form.
const Constant& constant_with(const Constant& c, std::string_view formula);

// A formula named across constants, as work unit files name them: pi's as
// "bellard", the others' as "log2:base16".
std::string qualified_name(const Constant& c, std::string_view formula);
std::optional<Formula> formula_qualified(std::string_view name);

// "bellard or bbp", "base4096": the names of a constant's formulas.
std::string formula_names(const Constant& c);

// Terms computed per digit skipped: 4 / step for each series (1 / step per
// ternary digit for a ternary formula).
double terms_per_digit(const Formula& f);

}  // namespace hexlet::exact
