/*
 * Finds a built-in pi formula by exact, case-sensitive name, or returns nullopt.
 */
#include "exact/formula.hpp"

namespace hexlet::exact {

std::optional<Formula> formula_named(std::string_view name)
{
    if (name == bellard.name) return bellard;
    if (name == bbp.name) return bbp;
    return std::nullopt;
}

}  // namespace hexlet::exact
