#include "digits/numbers.hpp"

#include <optional>
#include <vector>

#include "exact/evaluation.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using Value = std::optional<u128>;  // nothing: 2^128 or more

constexpr u128 top = ~u128(0);

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

// Every step below is checked before it is taken, so nothing wraps.
Value decimal(std::string_view s)
{
    u128 v = 0;
    for (char c : s) {
        const u128 d = static_cast<u128>(c - '0');
        if (v > (top - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Value product(Value a, Value b)
{
    if (a == u128(0) || b == u128(0)) return u128(0);
    if (!a || !b || *a > top / *b) return std::nullopt;
    return *a * *b;
}

Value sum(Value a, Value b)
{
    if (!a || !b || *a > top - *b) return std::nullopt;
    return *a + *b;
}

Value power(Value base, Value exp)
{
    if (exp == u128(0)) return u128(1);
    if (base == u128(0) || base == u128(1)) return base;
    Value v = u128(1);
    // With base >= 2 the value passes 2^128 within 128 rounds.
    for (u128 i = 0; v && (!exp || i < *exp); ++i) v = product(v, base);
    return v;
}

std::string quoted(std::string_view s)
{
    std::string q(1, '\'');
    q.append(s);
    q.push_back('\'');
    return q;
}

std::string decimal_text(u64 v) { return std::to_string(v); }

// One number of the forms "D", "D^D", "DeD", "DED" and "D.DeD" (D: one or
// more decimal digits), as written.
struct Atom {
    std::string_view whole, fraction, exponent;  // fraction: after a '.'
    char op = 0;                                 // 0, '^' or 'e' (for e and E)
};

// A product of atoms, added to or taken from what precedes it.
struct Term {
    char sign = '+';
    std::vector<Atom> factors;
};

// Reads the expression `terms` (sums and differences of products of atoms)
// from the whole of `text`; false if it is anything else.
bool read_expression(std::string_view text, std::vector<Term>& terms)
{
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return text.substr(from, i - from);
    };
    Term term;
    for (;;) {
        Atom a;
        a.whole = digits();
        if (a.whole.empty()) return false;
        if (i < text.size() && text[i] == '^') {
            ++i;
            a.op = '^';
            a.exponent = digits();
            if (a.exponent.empty()) return false;
        } else {
            if (i < text.size() && text[i] == '.') {
                ++i;
                a.fraction = digits();
                // A decimal point needs digits after it, and an exponent.
                if (a.fraction.empty() || i == text.size() || (text[i] != 'e' && text[i] != 'E')) return false;
            }
            if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
                ++i;
                a.op = 'e';
                a.exponent = digits();
                if (a.exponent.empty()) return false;
            }
        }
        term.factors.push_back(a);
        if (i == text.size()) break;
        const char c = text[i++];
        if (c == '*') continue;
        if (c != '+' && c != '-') return false;
        terms.push_back(std::move(term));
        term = Term{};
        term.sign = c;
    }
    terms.push_back(std::move(term));
    return true;
}

enum class Fault { none, not_whole, overflow, below_one };

struct Atomic {
    Fault fault = Fault::none;  // none or not_whole
    Value value;
};

Atomic value_of(const Atom& a)
{
    if (a.op == '^') return {Fault::none, power(decimal(a.whole), decimal(a.exponent))};
    if (a.op == 0) return {Fault::none, decimal(a.whole)};
    // D.F e X: the digits D F times 10^(X - length of F), where the trailing
    // zeros of F do not count, and X must cover what is left of F.
    std::string_view f = a.fraction;
    while (!f.empty() && f.back() == '0') f.remove_suffix(1);
    Value exp = decimal(a.exponent);
    if (exp && *exp < f.size()) return {Fault::not_whole, {}};
    if (exp) *exp -= f.size();
    Value m = decimal(a.whole);
    for (char c : f) m = sum(product(m, u128(10)), u128(c - '0'));
    return {Fault::none, product(m, power(u128(10), exp))};
}

// The value of the expression, evaluated exactly with products before sums
// and from left to right. Every atom, product and partial sum before the
// result must be from 1 to 2^128 - 1; an expression of one atom only is a
// value of any size, and 0 or more than 2^128 - 1 is its result (a nothing
// value: too large).
struct Evaluated {
    Fault fault = Fault::none;
    Value value;  // when no fault: the result, 0 for zero or less
};

Evaluated evaluate(const std::vector<Term>& terms)
{
    const bool single = terms.size() == 1 && terms[0].factors.size() == 1;
    u128 total = 0;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        u128 prod = 1;
        for (const Atom& a : terms[t].factors) {
            const Atomic v = value_of(a);
            if (v.fault != Fault::none) return {v.fault, {}};
            if (single) return {Fault::none, v.value};
            if (!v.value) return {Fault::overflow, {}};
            if (*v.value == 0) return {Fault::below_one, {}};
            const Value p = product(prod, v.value);
            if (!p) return {Fault::overflow, {}};
            prod = *p;
        }
        if (t == 0) {
            total = prod;
        } else if (terms[t].sign == '+') {
            const Value s = sum(total, prod);
            if (!s) return {Fault::overflow, {}};
            total = *s;
        } else if (prod < total) {
            total -= prod;
        } else {
            if (t + 1 < terms.size()) return {Fault::below_one, {}};
            total = 0;
        }
    }
    return {Fault::none, total};
}

// The hex digit whose first bit is `bit` (bits after the point counted from
// 1, four to a hex digit: digit P is bits 4P-3 to 4P), or the reason there
// is none.
Parsed digit_at_bit(Value bit, std::string_view text)
{
    Parsed p;
    const u128 max = exact::max_position;
    if (bit == u128(0)) {
        p.error = "position must be at least 1: " + quoted(text);
        return p;
    }
    const u128 digit = bit ? *bit / 4 + (*bit % 4 != 0) : 0;  // the one holding it
    if (!bit || digit > max) {
        p.error = "bit position too large (at most " + decimal_text(u64(4 * max - 3)) + ", the first bit of hex digit " +
                  "10^17): " + quoted(text);
        return p;
    }
    if (*bit % 4 != 1) {
        p.error = "bit " + decimal_text(u64(*bit)) + " does not start a hex digit: hex digit " +
                  decimal_text(u64(digit)) + " starts at bit " + decimal_text(u64(4 * digit - 3));
        if (digit < max) p.error += ", hex digit " + decimal_text(u64(digit + 1)) + " at bit " + decimal_text(u64(4 * digit + 1));
        return p;
    }
    p.ok = true;
    p.value = static_cast<u64>(digit);
    return p;
}

}  // namespace

Parsed parse_position(std::string_view text)
{
    Parsed p;
    const bool negative = !text.empty() && text[0] == '-';
    std::string_view body = negative ? text.substr(1) : text;
    const bool bit = !body.empty() && body.back() == 'b';
    if (bit) body.remove_suffix(1);
    std::vector<Term> terms;
    if (!read_expression(body, terms)) {
        p.error = "not a position: " + quoted(text);
        return p;
    }
    if (negative) {
        p.error = "position must be at least 1: " + quoted(text);
        return p;
    }
    const Evaluated e = evaluate(terms);
    switch (e.fault) {
    case Fault::not_whole: p.error = "position is not a whole number: " + quoted(text); return p;
    case Fault::overflow: p.error = "position arithmetic overflows (a step reaches 2^128): " + quoted(text); return p;
    case Fault::below_one: p.error = "position must be at least 1 at every step: " + quoted(text); return p;
    case Fault::none: break;
    }
    if (bit) return digit_at_bit(e.value, text);
    if (e.value == u128(0)) {
        p.error = "position must be at least 1: " + quoted(text);
    } else if (!e.value || *e.value > exact::max_position) {
        p.error = "position too large (at most 10^17): " + quoted(text);
    } else {
        p.ok = true;
        p.value = static_cast<u64>(*e.value);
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
    p.value = static_cast<u64>(*v);
    return p;
}

}  // namespace hexlet::digits
