/*
 * Works out which passes answer a request, where each starts and how many digits it covers,
 * compares the check pass with the first, and writes and reads the request's lines. formulas_of is
 * the base: it names the request's formula, then the check, and pass_target and pass_place accept
 * only names on that list. They compute the shifted start again from the request instead of
 * parsing it from the name, so both sides must keep to the same shift rule.
 */
#include "digits/request.hpp"

#include <algorithm>
#include <stdexcept>

#include "exact/decimal.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;

// The check at a shifted position: up to 8 digits before the first, so
// that every term's exponent differs, and its digits run to the end of the
// first pass's. Position 1 has none before it: the check starts at 2.
u64 shifted_position(const Request& r) { return r.position > 1 ? r.position - std::min<u64>(8, r.position - 1) : 2; }

// read_request turns an unknown constant into a FormatError, so one met here is a logic error.
// Without an '@' the whole formula name is passed on.
const exact::Constant& constant_of(const Request& r)
{
    const exact::Constant* c = exact::constant_named(r.constant);
    if (!c) throw std::logic_error("unknown constant " + r.constant);
    return exact::constant_with(*c, r.formula.substr(0, r.formula.find('@')));
}

// A decimal in lo .. hi, or nothing.
std::optional<u64> decimal_in(const std::string& s, u64 lo, u64 hi)
{
    u64 v;
    if (!parse_decimal(s, v) || v < lo || v > hi) return std::nullopt;
    return v;
}

}  // namespace

DecimalCheck decimal_check(u64 position, int digits)
{
    if (position == 1) return {2, digits};
    // Position 100 with 16 digits shifts by 8, which gives 24 digits from 92. The digit limit can
    // make the shift smaller; digits must not exceed max_digits, or the difference would wrap to a
    // huge value.
    const u64 shift = std::min<u64>({8, position - 1, static_cast<u64>(exact::decimal::max_digits - digits)});
    // No room before: the check's last digit then lies one place past those asked for.
    if (shift == 0) return {position + 1, digits};
    return {position - shift, digits + static_cast<int>(shift)};
}

std::string describe(const Request& r)
{
    return (r.base == 10 ? "base 10, " : "") + (r.constant == "pi" ? "" : r.constant + ", ") + "position " + std::to_string(r.position) + ", formula " +
           r.formula + ", " + std::to_string(r.digits) + (r.digits == 1 ? " digit" : " digits") +
           (r.verify ? ", verified" : "");
}

std::vector<std::string> formulas_of(const Request& r)
{
    std::vector<std::string> f{r.formula};
    if (!r.verify) return f;
    if (r.base == 10) {
        f.push_back(r.formula + "@" + std::to_string(decimal_check(r.position, r.digits).position));
        return f;
    }
    const exact::Constant& c = constant_of(r);
    std::string other = r.formula;
    // With two formulas the check takes the one the request did not name; otherwise it stays with
    // the request's own.
    if (c.count == 2) other = std::string(c.formulas[c.formulas[0]->name == r.formula ? 1 : 0]->name);
    // A plain name runs at the request's position; the '@' form, such as "F@92" for position 100,
    // at the shifted one.
    f.push_back(c.second_is_independent ? other : other + "@" + std::to_string(shifted_position(r)));
    return f;
}

PassTarget pass_target(const Request& r, const std::string& name)
{
    const std::vector<std::string> names = formulas_of(r);
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw std::logic_error("no pass " + name + " in this run");
    if (r.base == 10) throw std::logic_error("a pass of base 10 has no hex formula");
    const auto at = name.find('@');
    PassTarget p{*exact::formula_named(constant_of(r), name.substr(0, at)), r.position, r.digits};
    if (at != std::string::npos) {
        p.position = shifted_position(r);
        // Keeps the same last digit: 16 digits from 100 become 24 from 92. Position 1 is checked
        // from 2 with its count unchanged.
        if (p.position < r.position) p.digits += static_cast<int>(r.position - p.position);
    }
    return p;
}

PassPlace pass_place(const Request& r, const std::string& name)
{
    if (r.base != 10) {
        const PassTarget t = pass_target(r, name);
        return {t.position, t.digits};
    }
    const std::vector<std::string> names = formulas_of(r);
    if (std::find(names.begin(), names.end(), name) == names.end())
        throw std::logic_error("no pass " + name + " in this run");
    // The name is known to be on the list, so one that is not the first is the check.
    if (name == names[0]) return {r.position, r.digits};
    const DecimalCheck c = decimal_check(r.position, r.digits);
    return {c.position, c.digits};
}

std::pair<std::string, std::string> overlap(const Request& r, const std::string& first, const std::string& check)
{
    const std::vector<std::string> names = formulas_of(r);
    // Without verify the last pass is the first one, and both texts come back whole.
    const PassPlace p = pass_place(r, names.back());
    if (p.position == r.position) return {first, check};
    // Position 100 checked from 92 drops the check's first 8 digits.
    if (p.position < r.position) return {first, check.substr(r.position - p.position)};
    const std::size_t skip = p.position - r.position;  // position 1, checked from 2
    // Here skip is 1: with 16 digits, the first pass's last 15 are set against the check's first
    // 15. Base 10 at its digit limit also comes here, at any position.
    return {first.substr(std::min(skip, first.size())), check.substr(0, first.size() - std::min(skip, first.size()))};
}

// Only the overlap is compared, but the message prints both texts in full, so a shifted check's
// digits do not line up with the first pass's.
std::optional<std::string> disagreement(const Request& r, const NamedDigits& first, const NamedDigits& check)
{
    const auto [mine, theirs] = overlap(r, first.digits, check.digits);
    if (mine == theirs) return std::nullopt;
    return std::string(r.base == 10 ? "the checks disagree" : "the formulas disagree") + " at position " +
           std::to_string(r.position) + ":\n  " + first.name + " " +
           first.digits + "\n  " + check.name + " " + check.digits;
}

std::string request_text(const Request& r, RequestLayout layout)
{
    const std::string formula = "formula " + r.formula + "\n";
    const std::string digits = "digits " + std::to_string(r.digits) + "\n";
    return "constant " + r.constant + "\n" + (r.base == 10 ? "base 10\n" : "") + "position " + std::to_string(r.position) + "\n" +
           (layout == RequestLayout::state ? formula + digits : digits + formula) + "verify " +
           (r.verify ? "yes" : "no") + "\n";
}

// Takes the lines in the fixed order that request_text writes for the same layout. The base comes
// before the position and formula because it decides the position's upper limit and which formula
// names are accepted.
Request read_request(KeyLines& in, RequestLayout layout)
{
    Request r;
    r.constant = in.take("constant", 1)[1];
    const exact::Constant* constant = exact::constant_named(r.constant);
    if (!constant) throw FormatError{"unknown constant '" + r.constant + "'"};
    if (in.next_is("base")) {
        // Written for base 10 only, which is pi's alone.
        if (in.take("base", 1)[1] != "10" || constant != &exact::pi_constant) throw FormatError{"bad base line"};
        r.base = 10;
    }
    const std::optional<u64> position =
        decimal_in(in.take("position", 1)[1], 1, r.base == 10 ? exact::decimal::max_position : constant->max_position);
    if (!position) throw FormatError{"bad position"};
    r.position = *position;
    auto read_formula = [&] {
        r.formula = in.take("formula", 1)[1];
        if (r.base == 10 ? r.formula != decimal_formula : !exact::formula_named(*constant, r.formula))
            throw FormatError{"unknown formula '" + r.formula + "'" + (r.base == 10 ? " for base 10" : "")};
    };
    auto read_digits = [&] {
        const std::optional<u64> d = decimal_in(in.take("digits", 1)[1], 1, exact::max_digits);
        if (!d) throw FormatError{"bad digit count"};
        r.digits = static_cast<int>(*d);
    };
    if (layout == RequestLayout::state) {
        read_formula();
        read_digits();
    } else {
        read_digits();
        read_formula();
    }
    const std::string verify = in.take("verify", 1)[1];
    if (verify != "yes" && verify != "no") throw FormatError{"bad verify line"};
    r.verify = verify == "yes";
    return r;
}

}  // namespace hexlet::digits
