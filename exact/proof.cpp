/*
 * Pairs a sum with its error bound to count the digits it proves, and steps the precision up by
 * one word for a retry.
 */
#include "exact/proof.hpp"

#include <algorithm>
#include <stdexcept>

#include "exact/ternary.hpp"

namespace hexlet::exact {

Proof prove(const Formula& formula, const Cut& cut, const Fixed& sum, int digits)
{
    Evaluation ev;
    ev.value = sum;
    ev.bound = evaluation_bound(formula, cut);
    ev.radix = formula.radix;
    if (formula.radix == 3)
        return {std::min(proven_digits(ev), digits), ternary_digits(sum, std::min(ternary_capacity(sum.limbs), digits))};
    // A word holds 16 hex digits, so 2 words asked for 40 give 32.
    return {std::min(proven_digits(ev), digits), hex_digits(sum, std::min(16 * sum.limbs, digits))};
}

int retry_limbs(int limbs)
{
    if (limbs >= max_limbs) throw std::runtime_error("could not prove the digits with the most precision available");
    return limbs + 1;
}

}  // namespace hexlet::exact
