/*
 * Turns text into a position or a count within bounds, or into an error message quoting the text.
 * Both parsers pass each piece through all_digits before decimal, which converts without looking
 * at the characters. The range check comes last, and ok is set only after it.
 */
#include "exact/position.hpp"

#include "exact/engine.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

// Above this every value is too large anyway; keeps the arithmetic in range.
constexpr u64 ceiling = u64(1) << 62;

bool all_digits(std::string_view s)
{
    // Without this an empty half, as in "5e" or "^3", would pass and read as 0.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Decimal digits to a value, saturating at `ceiling`.
u64 decimal(std::string_view s)
{
    u64 v = 0;
    for (char c : s) {
        v = v * 10 + static_cast<u64>(c - '0');
        if (v >= ceiling) return ceiling;
    }
    return v;
}

// base^exp, saturating at `ceiling`.
u64 power(u64 base, u64 exp)
{
    u64 v = 1;
    for (u64 i = 0; i < exp; ++i) {
        // Bases 0 and 1 never grow, so the loop could run for exp rounds. With exp 0 it is not
        // entered, and 0^0 is 1.
        if (base == 0) return 0;
        if (base == 1) return 1;
        // Dividing first keeps v * base at or below ceiling.
        if (v > ceiling / base) return ceiling;
        v *= base;
    }
    return v;
}

std::string quoted(std::string_view s)
{
    std::string q(1, '\'');
    q.append(s);
    q.push_back('\'');
    return q;
}

}  // namespace

Parsed parse_position(std::string_view text)
{
    Parsed p;
    u64 v;
    const auto e = text.find_first_of("eE^");
    // Checks only the digits between sign and marker: in "-5e3" e is 2 and the piece is "5".
    // Later, all_digits would refuse the sign as malformed.
    if (!text.empty() && text[0] == '-' && all_digits(text.substr(1, e == std::string_view::npos ? e : e - 1))) {
        p.error = "position must be at least 1: " + quoted(text);
        return p;
    }
    if (e == std::string_view::npos) {
        if (!all_digits(text)) {
            p.error = "not a position: " + quoted(text);
            return p;
        }
        v = decimal(text);
    } else {
        const std::string_view a = text.substr(0, e), b = text.substr(e + 1);
        if (!all_digits(a) || !all_digits(b)) {
            p.error = "not a position: " + quoted(text);
            return p;
        }
        const u64 x = decimal(a), y = decimal(b);
        if (text[e] == '^') {
            v = power(x, y);
        } else {
            const u64 t = power(10, y);
            // For "5e3" t is 1000 and v is 5000. Zero is tested first, so "0e99" stays 0 and is
            // reported as too small.
            v = x == 0 ? 0 : (t >= ceiling || x > ceiling / t) ? ceiling : x * t;
        }
    }
    if (v == 0) {
        p.error = "position must be at least 1: " + quoted(text);
    } else if (v > max_position) {
        p.error = "position too large (at most 10^17): " + quoted(text);
    } else {
        p.ok = true;
        p.value = v;
    }
    return p;
}

Parsed parse_count(std::string_view text, u64 lo, u64 hi, std::string_view what)
{
    Parsed p;
    // Plain digits only: "1e3" is refused here.
    if (!all_digits(text)) {
        p.error = std::string(what) + " is not a number: " + quoted(text);
        return p;
    }
    const u64 v = decimal(text);
    if (v < lo || v > hi) {
        p.error = std::string(what) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) +
                  ": " + quoted(text);
        return p;
    }
    p.ok = true;
    p.value = v;
    return p;
}

}  // namespace hexlet::exact
