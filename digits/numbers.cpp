#include "digits/numbers.hpp"

#include <optional>

#include "exact/evaluation.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
using Value = std::optional<u64>;  // nothing: 2^64 or more

bool all_digits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Every step below is checked before it is taken, so nothing wraps.
Value decimal(std::string_view s)
{
    constexpr u64 top = ~u64(0);
    u64 v = 0;
    for (char c : s) {
        const u64 d = static_cast<u64>(c - '0');
        if (v > (top - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Value product(Value a, Value b)
{
    if (a == u64(0) || b == u64(0)) return 0;
    if (!a || !b || *a > ~u64(0) / *b) return std::nullopt;
    return *a * *b;
}

Value power(Value base, Value exp)
{
    if (exp == u64(0)) return 1;
    if (base == u64(0) || base == u64(1)) return base;
    Value v = 1;
    // With base >= 2 the value passes 2^64 within 64 rounds.
    for (u64 i = 0; v && (!exp || i < *exp); ++i) v = product(v, base);
    return v;
}

std::string quoted(std::string_view s)
{
    std::string q(1, '\'');
    q.append(s);
    q.push_back('\'');
    return q;
}

// Whether the text is "D", "DeD", "DED" or "D^D" (D: one or more decimal
// digits); its value, of any size, goes to v.
bool value_of(std::string_view text, Value& v)
{
    const auto e = text.find_first_of("eE^");
    if (e == std::string_view::npos) {
        if (!all_digits(text)) return false;
        v = decimal(text);
        return true;
    }
    const std::string_view a = text.substr(0, e), b = text.substr(e + 1);
    if (!all_digits(a) || !all_digits(b)) return false;
    const Value x = decimal(a), y = decimal(b);
    v = text[e] == '^' ? power(x, y) : product(x, power(10, y));
    return true;
}

}  // namespace

Parsed parse_position(std::string_view text)
{
    Parsed p;
    Value v;
    if (!text.empty() && text[0] == '-' && value_of(text.substr(1), v)) {
        p.error = "position must be at least 1: " + quoted(text);
    } else if (!value_of(text, v)) {
        p.error = "not a position: " + quoted(text);
    } else if (v == u64(0)) {
        p.error = "position must be at least 1: " + quoted(text);
    } else if (!v || *v > exact::max_position) {
        p.error = "position too large (at most 10^17): " + quoted(text);
    } else {
        p.ok = true;
        p.value = *v;
    }
    return p;
}

Parsed parse_count(std::string_view text, u64 lo, u64 hi, std::string_view what)
{
    Parsed p;
    if (!all_digits(text)) {
        p.error = std::string(what) + " is not a number: " + quoted(text);
        return p;
    }
    const Value v = decimal(text);
    if (!v || *v < lo || *v > hi) {
        p.error = std::string(what) + " must be from " + std::to_string(lo) + " to " + std::to_string(hi) +
                  ": " + quoted(text);
        return p;
    }
    p.ok = true;
    p.value = *v;
    return p;
}

}  // namespace hexlet::digits
