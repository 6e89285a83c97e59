// The position and count parser against an exact parse of the same
// grammar in GMP integers, expressions and bit positions included: whatever
// the reference finds in range must be accepted with the same value,
// everything else refused with the same message. Inputs are arbitrary
// bytes, of any length.
#include <gmp.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exact/evaluation.hpp"
#include "digits/numbers.hpp"

namespace {

using hexlet::digits::Parsed;

// An integer of any size.
class Big {
public:
    Big() { mpz_init(z_); }
    explicit Big(std::string_view digits)
    {
        mpz_init_set_str(z_, std::string(digits).c_str(), 10);
    }
    Big(const Big&) = delete;
    Big& operator=(const Big&) = delete;
    ~Big() { mpz_clear(z_); }
    mpz_t& z() { return z_; }
    int cmp(unsigned long v) const { return mpz_cmp_ui(z_, v); }
    int cmp(const Big& b) const { return mpz_cmp(z_, b.z_); }
    std::uint64_t u64() const
    {
        std::uint64_t v = 0;
        mpz_export(&v, nullptr, -1, sizeof v, 0, 0, z_);
        return v;
    }

private:
    mpz_t z_;
};

bool is_digits(std::string_view s)
{
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

enum class Verdict { ok, not_a_number, below, above, not_whole, overflow, below_step, bit_above, bit_inside };

struct Reference {
    Verdict verdict;
    std::uint64_t value = 0;
    std::string message = {};  // the whole message, for bit_inside
};

Reference judge(Big& v, std::uint64_t lo, std::uint64_t hi)
{
    Big top;
    mpz_set_ui(top.z(), 0);
    mpz_import(top.z(), 1, -1, sizeof hi, 0, 0, &hi);
    if (v.cmp(lo) < 0) return {Verdict::below};
    if (v.cmp(top) > 0) return {Verdict::above};
    return {Verdict::ok, v.u64()};
}

// The grammar, read apart from the parser's way: an expression is split at
// every '+' and '-' into terms, a term at every '*' into atoms, and an atom
// is "D", "D^D", "DeD", "DED" or "D.DeD" (D: one or more decimal digits).
// A "-" before a well-formed expression makes it below 1.
struct Atom {
    std::string whole, fraction, exponent;
    char op = 0;  // 0, '^' or 'e'
};

bool read_atom(std::string_view s, Atom& a)
{
    const std::size_t caret = s.find('^'), e = s.find_first_of("eE"), dot = s.find('.');
    if (caret != std::string_view::npos) {
        a.op = '^';
        a.whole = s.substr(0, caret);
        a.exponent = s.substr(caret + 1);
        return is_digits(a.whole) && is_digits(a.exponent);
    }
    if (e == std::string_view::npos) {
        a.whole = s;
        return is_digits(a.whole);
    }
    a.op = 'e';
    a.exponent = s.substr(e + 1);
    const std::string_view mantissa = s.substr(0, e);
    if (dot == std::string_view::npos || dot > e) {
        a.whole = mantissa;
    } else {
        a.whole = mantissa.substr(0, dot);
        a.fraction = mantissa.substr(dot + 1);
        if (!is_digits(a.fraction)) return false;
    }
    return is_digits(a.whole) && is_digits(a.exponent);
}

// Terms, each with the sign before it ('+' for the first).
bool read_terms(std::string_view s, std::vector<std::pair<char, std::vector<Atom>>>& terms)
{
    char sign = '+';
    std::size_t from = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i < s.size() && s[i] != '+' && s[i] != '-') continue;
        std::vector<Atom> atoms;
        const std::string_view term = s.substr(from, i - from);
        std::size_t a = 0;
        for (std::size_t j = 0; j <= term.size(); ++j) {
            if (j < term.size() && term[j] != '*') continue;
            atoms.emplace_back();
            if (!read_atom(term.substr(a, j - a), atoms.back())) return false;
            a = j + 1;
        }
        terms.emplace_back(sign, std::move(atoms));
        if (i < s.size()) sign = s[i];
        from = i + 1;
    }
    return true;
}

// An atom's exact value; false when it is no whole number. Values of 2^128
// and more are cut to 2^128 (`limit`), which the cuts below keep exact
// enough: x^y with x >= 2 is past it once y > 128, m 10^y with m >= 1 once
// y > 39.
bool atom_value(const Atom& a, Big& limit, Big& v)
{
    if (a.op == 0) {
        mpz_set_str(v.z(), a.whole.c_str(), 10);
    } else if (a.op == '^') {
        Big x(a.whole), y(a.exponent);
        if (y.cmp(0ul) == 0) mpz_set_ui(v.z(), 1);
        else if (x.cmp(1ul) <= 0) mpz_set(v.z(), x.z());
        else if (y.cmp(128ul) > 0 || x.cmp(limit) >= 0) mpz_set(v.z(), limit.z());
        else mpz_pow_ui(v.z(), x.z(), mpz_get_ui(y.z()));
    } else {
        std::string f = a.fraction;
        while (!f.empty() && f.back() == '0') f.pop_back();
        Big y(a.exponent), m(a.whole + f);
        if (y.cmp(f.size()) < 0) return false;
        mpz_sub_ui(y.z(), y.z(), f.size());
        if (m.cmp(0ul) == 0) mpz_set_ui(v.z(), 0);
        else if (y.cmp(39ul) > 0) mpz_set(v.z(), limit.z());
        else {
            mpz_ui_pow_ui(v.z(), 10, mpz_get_ui(y.z()));
            mpz_mul(v.z(), v.z(), m.z());
        }
    }
    if (v.cmp(limit) > 0) mpz_set(v.z(), limit.z());
    return true;
}

// Products first, then sums and differences from left to right; every
// atom, product and partial sum before the result must be from 1 to
// 2^128 - 1, and an expression of a single atom is judged on its value
// alone.
Reference position_reference(std::string_view text)
{
    const bool negative = !text.empty() && text[0] == '-';
    std::string_view body = negative ? text.substr(1) : text;
    const bool bit = body.ends_with('b');
    if (bit) body.remove_suffix(1);
    std::vector<std::pair<char, std::vector<Atom>>> terms;
    if (!read_terms(body, terms)) return {Verdict::not_a_number};
    if (negative) return {Verdict::below};
    Big limit, total, v;
    mpz_ui_pow_ui(limit.z(), 2, 128);
    const bool single = terms.size() == 1 && terms[0].second.size() == 1;
    for (std::size_t t = 0; t < terms.size(); ++t) {
        Big prod;
        mpz_set_ui(prod.z(), 1);
        for (const Atom& a : terms[t].second) {
            if (!atom_value(a, limit, v)) return {Verdict::not_whole};
            if (!single && v.cmp(limit) >= 0) return {Verdict::overflow};
            if (!single && v.cmp(0ul) == 0) return {Verdict::below_step};
            mpz_mul(prod.z(), prod.z(), v.z());
            if (prod.cmp(limit) > 0) mpz_set(prod.z(), limit.z());
            if (!single && prod.cmp(limit) >= 0) return {Verdict::overflow};
        }
        if (t == 0) mpz_set(total.z(), prod.z());
        else if (terms[t].first == '+') mpz_add(total.z(), total.z(), prod.z());
        else mpz_sub(total.z(), total.z(), prod.z());
        if (!single && total.cmp(limit) >= 0) return {Verdict::overflow};
        if (t + 1 < terms.size() && total.cmp(0ul) <= 0) return {Verdict::below_step};
    }
    if (total.cmp(0ul) <= 0) return {Verdict::below};
    if (!bit) return judge(total, 1, hexlet::exact::max_position);
    // Bit N lies in hex digit (N - 1) / 4 + 1, which starts at bit
    // 4 ((N - 1) / 4) + 1.
    const std::uint64_t top = hexlet::exact::max_position;
    Big last;
    mpz_set_ui(last.z(), 4 * top);
    if (total.cmp(last) > 0) return {Verdict::bit_above};
    const std::uint64_t n = total.u64(), digit = (n - 1) / 4 + 1, start = 4 * (digit - 1) + 1;
    if (n == start) return {Verdict::ok, digit};
    std::string m = "bit " + std::to_string(n) + " does not start a hex digit: hex digit " + std::to_string(digit) +
                    " starts at bit " + std::to_string(start);
    if (digit + 1 <= top) m += ", hex digit " + std::to_string(digit + 1) + " at bit " + std::to_string(start + 4);
    return {Verdict::bit_inside, 0, m};
}

Reference count_reference(std::string_view text, std::uint64_t lo, std::uint64_t hi)
{
    if (!is_digits(text)) return {Verdict::not_a_number};
    Big v(text);
    return judge(v, lo, hi);
}

// The reason each kind of refusal must give.
const char* reason(Verdict v, bool position)
{
    switch (v) {
    case Verdict::not_a_number: return position ? "not a position: '" : " is not a number: '";
    case Verdict::below: return position ? "position must be at least 1: '" : " must be from ";
    case Verdict::above: return position ? "position too large (at most 10^17): '" : " must be from ";
    case Verdict::not_whole: return "position is not a whole number: '";
    case Verdict::overflow: return "position arithmetic overflows (a step reaches 2^128): '";
    case Verdict::below_step: return "position must be at least 1 at every step: '";
    case Verdict::bit_above:
        return "bit position too large (at most 399999999999999997, the first bit of hex digit 10^17): '";
    case Verdict::bit_inside: break;
    case Verdict::ok: break;
    }
    return "";
}

void check(const char* what, std::string_view text, const Reference& want, const Parsed& got, bool position)
{
    const bool accept = want.verdict == Verdict::ok;
    bool fine = got.ok == accept;
    if (fine && accept) fine = got.value == want.value;
    // A position's message is the whole of it; a count's names the caller's word.
    if (fine && !accept)
        fine = position ? got.error == (want.verdict == Verdict::bit_inside
                                            ? want.message
                                            : reason(want.verdict, true) + std::string(text) + "'")
                        : got.error.find(reason(want.verdict, false)) != std::string::npos;
    if (fine) return;
    std::fprintf(stderr, "%s of %zu bytes: reference %s %llu, parser %s %llu (%s)\n", what, text.size(),
                 accept ? "accepts" : "refuses", static_cast<unsigned long long>(want.value),
                 got.ok ? "accepts" : "refuses", static_cast<unsigned long long>(got.value), got.error.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check("position", text, position_reference(text), hexlet::digits::parse_position(text), true);
    // The limits hexlet-digits uses: digits, threads, and the test for
    // "more digits than can be proven".
    const struct {
        std::uint64_t lo, hi;
    } limits[] = {{1, 64}, {1, 4096}, {65, ~std::uint64_t{0}}};
    for (const auto& l : limits)
        check("count", text, count_reference(text, l.lo, l.hi), hexlet::digits::parse_count(text, l.lo, l.hi, "count"),
              false);
    return 0;
}
