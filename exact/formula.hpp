// The digit-extraction formulas, written as sums of series
//   C = sum_j sign_j * sum_k (+-1)^k c_j 2^(shift_j - step*k) / (d_j (a_j*k + b_j)^s_j)
// with c_j and d_j small odd integers. Pi's formulas have s = 1 and odd
// denominators only (even ones have their factor 2 moved into the shift),
// so that every term's fraction can be taken by exact division; the other
// constants' series may have denominators a*k + b that are even for some k,
// and the engine moves their factor 2 into the exponent term by term.
#pragma once

#include <array>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>

namespace hexlet::exact {

struct Series {
    int sign;       // +1 or -1
    int shift;      // power of two of the coefficient
    std::uint64_t a, b;  // denominator a*k + b
    std::uint64_t c = 1;  // odd numerator
    std::uint64_t d = 1;  // odd factor of the denominator
    int power = 1;        // degree s of the denominator
};

// Most series of one formula.
inline constexpr int max_series = 32;

struct Formula {
    std::string_view name;
    int step;          // bits of weight lost per k (ternary: powers of 3)
    bool alternating;  // terms carry (-1)^k
    int count;         // series in use
    std::array<Series, max_series> series;
    // 2, or 3 for a ternary formula (exact/ternary.hpp): its terms are
    // c 3^(shift - step k) / (d (a k + b)^s), its shifts and steps powers of
    // three, and its positions count ternary digits.
    int radix = 2;
};

// Whether a series has pi's form: degree 1, c = d = 1, and a*k + b odd for
// every k. Those take the engine's fast path.
constexpr bool simple_series(const Series& s)
{
    return s.power == 1 && s.c == 1 && s.d == 1 && s.a % 2 == 0 && s.b % 2 == 1;
}

// Seven series in base 2^10, about 2.8 terms per hex digit skipped:
// pi = 2^-6 sum_k (-1)^k / 2^(10k) (-2^5/(4k+1) - 1/(4k+3) + 2^8/(10k+1)
//      - 2^6/(10k+3) - 2^2/(10k+5) - 2^2/(10k+7) + 1/(10k+9)).
inline constexpr Formula bellard{
    "bellard", 10, true, 7,
    {{{-1, -1, 4, 1}, {-1, -6, 4, 3}, {+1, 2, 10, 1}, {-1, 0, 10, 3},
      {-1, -4, 10, 5}, {-1, -4, 10, 7}, {+1, -6, 10, 9}}}};

// Four series in base 16, 4 terms per hex digit skipped:
// pi = sum_k 16^-k (4/(8k+1) - 2/(8k+4) - 1/(8k+5) - 1/(8k+6)).
inline constexpr Formula bbp{
    "bbp", 4, false, 4,
    {{{+1, 2, 8, 1}, {-1, -1, 2, 1}, {-1, 0, 8, 5}, {-1, -1, 4, 3}}}};

// One coefficient of a BBP-type sum as a series: A * (num/den) *
// radix^shift / (a*k + b)^s, with the powers of the radix (2, or 3 for a
// ternary formula) of A, num and den and the common ones of a and b moved
// into the shift, and c/d in lowest terms. A * num must fit in 63 bits; den
// is not 0.
constexpr Series bbp_series(int s, std::int64_t A, std::int64_t num, std::int64_t den, std::uint64_t a,
                            std::uint64_t b, int shift, int radix = 2)
{
    const std::uint64_t p = static_cast<std::uint64_t>(radix);
    auto powers = [p](std::uint64_t& x) {
        int t = 0;
        while (x % p == 0) x /= p, ++t;
        return t;
    };
    std::uint64_t d = static_cast<std::uint64_t>(den < 0 ? -den : den);
    const int t_den = powers(d);
    const std::int64_t v = A * num;
    std::uint64_t c = static_cast<std::uint64_t>(v < 0 ? -v : v);
    shift += powers(c) - t_den;
    while (a % p == 0 && b % p == 0) a /= p, b /= p, shift -= s;
    const std::uint64_t g = std::gcd(c, d);
    c /= g;
    d /= g;
    const int sign = (v < 0) != (den < 0) ? -1 : +1;
    return Series{sign, shift, a, b, c, d, s};
}

// A formula in the form
//   (num/den) * P(s, +-radix^step, m, A),
//   P = sum_{k>=0} (+-radix^step)^-k sum_{j=1..m} A_j / (m k + j)^s,
// as series: one per nonzero A_j (bbp_series), the sign of the base
// given by `alternating`. User formulas (exact/user_formula.hpp) take the
// same reduction at run time.
template <std::size_t M>
constexpr Formula bbp_type(std::string_view name, int s, int step, const std::array<std::int64_t, M>& A,
                           std::int64_t num, std::int64_t den, bool alternating = false, int radix = 2)
{
    static_assert(M <= max_series);
    Formula f{name, step, alternating, 0, {}, radix};
    for (std::size_t i = 0; i < M; ++i)
        if (A[i] != 0)
            f.series[static_cast<std::size_t>(f.count++)] = bbp_series(s, A[i], num, den, M, i + 1, 0, radix);
    return f;
}

// The formula of that name ("bellard" or "bbp") for pi.
std::optional<Formula> formula_named(std::string_view name);

}  // namespace hexlet::exact
