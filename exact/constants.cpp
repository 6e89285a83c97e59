/*
 * Finds constants and formulas by name and converts between a formula and its qualified name.
 * Lookups go from the built-in table to user formulas, and from a constant's own formulas to those
 * of its ternary form, so a match among its own wins. A null pointer or an empty optional reports
 * that nothing matched.
 */
#include "exact/constants.hpp"

#include <string>

#include "exact/user_formula.hpp"

namespace hexlet::exact {

const Constant* constant_named(std::string_view name)
{
    for (const Constant* c : constants)
        if (c->name == name) return c;
    return user_constant_canonical(name);
}

std::optional<Formula> formula_named(const Constant& c, std::string_view name)
{
    for (int i = 0; i < c.count; ++i)
        if (c.formulas[i]->name == name) return *c.formulas[i];
    // The built-in ternary constants have no ternary form themselves, so the recursion ends after
    // one step.
    if (c.ternary) return formula_named(*c.ternary, name);
    return std::nullopt;
}

std::optional<Formula> formula_named(std::string_view constant, std::string_view name)
{
    const Constant* c = constant_named(constant);
    return c ? formula_named(*c, name) : std::nullopt;
}

const Constant& constant_with(const Constant& c, std::string_view formula)
{
    if (c.ternary && formula_named(*c.ternary, formula)) return *c.ternary;
    return c;
}

std::string qualified_name(const Constant& c, std::string_view formula)
{
    return (&c == &pi_constant ? std::string() : std::string(c.name) + ":") + std::string(formula);
}

std::optional<Formula> formula_qualified(std::string_view name)
{
    const auto colon = name.find(':');
    if (colon == std::string_view::npos) return formula_named(pi_constant, name);
    const Constant* c = constant_named(name.substr(0, colon));
    // Pi's formulas have only the bare spelling that qualified_name writes: "bellard" is found,
    // "pi:bellard" is refused.
    if (!c || c == &pi_constant) return std::nullopt;
    return formula_named(*c, name.substr(colon + 1));
}

std::string formula_names(const Constant& c)
{
    std::string s(c.formulas[0]->name);
    if (c.count > 1) s += " or " + std::string(c.formulas[1]->name);
    return s;
}

double terms_per_digit(const Formula& f) { return (f.radix == 3 ? 1.0 : 4.0) * f.count / f.step; }

}  // namespace hexlet::exact
