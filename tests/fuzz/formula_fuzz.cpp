// The formula reader on arbitrary text: it never crashes and throws nothing
// but FormulaError; a formula it accepts has one canonical text, read back
// to itself, and becomes either series within the engine's limits or a
// FormulaError.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "exact/general.hpp"
#include "exact/user_formula.hpp"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "accepted a formula with %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace hexlet::exact;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const UserFormula u = parse_user_formula(text);
        const std::string canonical = canonical_text(u);
        check(canonical_text(parse_user_formula(canonical)) == canonical, "a canonical text read otherwise");
        const Formula f = engine_formula(u, user_formula_name);
        check(f.count >= 1 && f.count <= max_series, "a series count out of range");
        check(f.step >= 1, "a step below 1");
        for (int j = 0; j < f.count; ++j) {
            const Series& s = f.series[j];
            // The powers of the radix go into the shift: out of c, d and the
            // common factor of a and b.
            const std::uint64_t r = static_cast<std::uint64_t>(f.radix);
            check(f.radix == 2 || f.radix == 3, "a radix neither 2 nor 3");
            check(s.c % r != 0 && s.d % r != 0, "a c or d with a factor of the radix");
            check(s.c < general_coefficient_limit && s.d < general_coefficient_limit, "c or d too large");
            check(s.power >= 1 && s.power <= max_general_power, "a degree out of range");
            check(s.a >= 1 && s.b >= 1 && !(s.a % r == 0 && s.b % r == 0), "a denominator not reduced");
        }
        check(largest_position(f) <= max_position, "a largest position beyond the engine's");
    } catch (const FormulaError&) {
    }
    return 0;
}
