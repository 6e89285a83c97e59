/*
 * Turns a position into proven digits. Each attempt cuts the series, sweeps all its ranges into
 * one fixed-point sum and widens that sum by its error bound on both sides; only digits common to
 * both ends count. If too few agree, the attempt is repeated at another precision, while the work
 * and fault counts add up over the attempts. The radix of the formula travels with the evaluation
 * and selects hex or ternary digits.
 */
#include "exact/evaluation.hpp"

#include <bit>
#include <stdexcept>

#include "exact/proof.hpp"
#include "exact/ternary.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

}  // namespace

u64 evaluation_bound(const Formula& formula, const Cut& cut)
{
    return cut.terms() + omitted_bound * static_cast<u64>(formula.count);
}

Evaluation evaluate(const Formula& formula, u64 position, int limbs, const RunOptions& opts)
{
    const Cut cut(formula, position, limbs);
    Sweep s = sweep(formula, position, limbs, cut, IndexSet{}, opts);
    // When the first sweep already ran without kernels, a second would repeat the same
    // computation, so its value is kept.
    if (s.complete && s.fault_count > 0 && !opts.check.without_kernels) {
        // A kernel was caught wrong, and the sample need not have caught
        // every wrong power: everything again without kernels.
        RunOptions again = opts;
        again.check.without_kernels = true;
        Sweep clean = sweep(formula, position, limbs, cut, IndexSet{}, again);
        // The second sweep supplies the value, while the work of both is counted and the faults
        // reported are those of the first.
        clean.squarings += s.squarings;
        clean.checked += s.checked;
        clean.fault_count = s.fault_count;
        clean.faults = std::move(s.faults);
        s = std::move(clean);
    }
    // Tested after the possible second sweep, so a stop during either one throws.
    if (!s.complete) throw std::runtime_error("the evaluation was stopped");
    Evaluation ev;
    ev.value = s.value;
    ev.terms = cut.terms();
    ev.bound = evaluation_bound(formula, cut);
    ev.squarings = s.squarings;
    ev.checked = s.checked;
    ev.fault_count = s.fault_count;
    ev.faults = s.faults;
    ev.radix = formula.radix;
    return ev;
}

int proven_digits(const Evaluation& ev)
{
    bool wrap_lo = false, wrap_hi = false;
    const Fixed lo = sub_ulps(ev.value, ev.bound, wrap_lo);
    const Fixed hi = add_ulps(ev.value, ev.bound, wrap_hi);
    if (wrap_lo || wrap_hi) return 0;  // the interval holds 0 = 1: no digit is sure
    // The wrap test above serves both radices: past it, lo <= hi holds as integers.
    if (ev.radix == 3) return common_ternary_digits(lo, hi);
    int i = 0;
    while (i < 16 * ev.value.limbs && hex_digit(lo, i) == hex_digit(hi, i)) ++i;
    return i;
}

int first_limbs(const Formula& formula, u64 position, int digits)
{
    for (int limbs = 1; limbs < max_limbs; ++limbs) {
        u64 bound = omitted_bound * formula.count;
        for (int j = 0; j < formula.count; ++j) bound += term_count(formula, j, position, limbs);
        const int bits = formula.radix == 3 ? ternary_bits(digits) : 4 * digits;
        if (bits + static_cast<int>(std::bit_width(bound)) + 16 <= 64 * limbs) return limbs;
    }
    return max_limbs;
}

Digits compute_digits(const Formula& formula, u64 position, int digits, const RunOptions& opts, int limbs)
{
    if (position < 1 || position > max_position) throw std::invalid_argument("position out of range");
    if (digits < 1 || digits > max_digits) throw std::invalid_argument("digit count out of range");
    Digits out;
    for (int l = limbs > 0 ? limbs : first_limbs(formula, position, digits);; l = retry_limbs(l)) {
        const Evaluation ev = evaluate(formula, position, l, opts);
        ++out.attempts;
        out.squarings += ev.squarings;
        out.checked += ev.checked;
        out.fault_count += ev.fault_count;
        // The list is capped at max_reported_faults, but fault_count above still counts all of
        // them.
        for (const KernelFault& f : ev.faults)
            if (out.faults.size() < max_reported_faults) out.faults.push_back(f);
        if (proven_digits(ev) >= digits) {
            out.digits = formula.radix == 3 ? ternary_digits(ev.value, digits) : hex_digits(ev.value, digits);
            out.limbs = l;
            out.bound = ev.bound;
            return out;
        }
    }
}

}  // namespace hexlet::exact
