// Evaluations: the ranges of a cut spread over threads, their sum, its
// bound, and the digits it proves.
#include <algorithm>
#include <bit>
#include <chrono>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/threads.hpp"
#include "common/workers.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

}  // namespace

// Computes only the ranges of the cut that skip does not hold. The remaining intervals are
// numbered as one sequence of positions 0 to count - 1, so that sweep_ranges can hand them out
// through a single counter.
Sweep sweep(const Formula& formula, u64 position, int limbs, const Cut& cut, const IndexSet& skip,
            const RunOptions& opts)
{
    // The ranges to compute, as intervals of indices laid end to end.
    const std::vector<IndexSet::Interval> todo = skip.complement(cut.ranges());
    std::vector<u64> starts;  // position of each interval in the sequence
    u64 count = 0, total = 0;
    for (const auto& [a, b] : todo) {
        starts.push_back(count);
        count += b - a;
        total += cut.terms_before(b) - cut.terms_before(a);
    }
    // Finds the last interval starting at or before p. With intervals [0, 3) and [10, 12), starts
    // is {0, 3}; p = 4 picks the second and gives 10 + (4 - 3) = 11. Needs p < count.
    auto index_at = [&](u64 p) {
        const auto j = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
        return todo[j].first + (p - starts[j]);
    };
    RunOptions o = opts;
    // sweep_ranges reports sequence positions, so the callback is wrapped to receive indices of
    // the cut instead.
    if (opts.on_range) o.on_range = [&](u64 p, const PartialSum& s) { opts.on_range(index_at(p), s); };
    return sweep_ranges(formula, position, limbs, count, [&](u64 p) { return cut.range(index_at(p)); }, total, o);
}

Sweep sweep_ranges(const Formula& formula, u64 position, int limbs, u64 count,
                   const std::function<Range(u64)>& range_at, u64 total, const RunOptions& opts)
{
    const RangeFunction compute =
        opts.compute ? opts.compute : [](const Formula& f, const Range& r, u64 pos, int l, Kernel k) {
            return partial_sum(f, r.series, r.k0, r.k1, pos, l, k);
        };

    Sweep out;
    out.value.limbs = limbs;
    // The next position to claim. It may run past count, by one for each thread that finds nothing
    // left, so it does not tell how many ranges were finished.
    std::atomic<u64> next{0};
    std::atomic<u64> done{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    u64 finished_ranges = 0;

    auto stopped = [&] {
        return failed.load(std::memory_order_relaxed) || (opts.stop && opts.stop->load(std::memory_order_relaxed));
    };
    // Every thread, the calling one included, takes ranges in order through
    // one counter; the calling thread also reports progress between its
    // ranges (each is a fraction of a second).
    auto last_report = std::chrono::steady_clock::now();
    auto work = [&](unsigned index) {
        Fixed acc;
        acc.limbs = limbs;
        u64 squarings = 0, terms = 0, ranges = 0;
        // Each thread adds its private sum in once, at its end, so the lock is not taken per
        // range. Addition modulo 1 is exact and commutative, so the total does not depend on which
        // thread took which range.
        auto merge = [&] {
            std::lock_guard g(lock);
            add_to(out.value, acc);
            out.squarings += squarings;
            out.terms += terms;
            finished_ranges += ranges;
        };
        try {
            // The stop test comes before the claim: a claimed range is always attempted, and a
            // stop takes effect between ranges.
            for (u64 p; !stopped() && (p = next.fetch_add(1)) < count;) {
                const Range r = range_at(p);
                const PartialSum s = compute(formula, r, position, limbs, opts.kernel);
                add_to(acc, s.value);
                squarings += s.squarings;
                terms += r.k1 - r.k0;
                ++ranges;
                if (opts.on_range) opts.on_range(p, s);
                done.fetch_add(r.k1 - r.k0, std::memory_order_relaxed);
                // Only worker 0 touches last_report, which therefore needs no lock.
                if (index == 0 && opts.progress) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - last_report >= std::chrono::milliseconds(100)) {
                        last_report = now;
                        opts.progress(done.load(std::memory_order_relaxed), total);
                    }
                }
            }
        } catch (...) {
            // Makes the other workers stop after their current range, then passes the exception on
            // to run_workers.
            failed = true;
            merge();
            throw;
        }
        merge();
    };
    const WorkersRun run = run_workers(opts.threads ? opts.threads : hexlet::hardware_threads(), work);
    out.threads = run.ran;
    // A stop request that arrives after the last range was claimed still leaves a complete sweep.
    // With count = 0 the sweep is complete and its value zero.
    out.complete = finished_ranges == count;
    // Reports during the work are at least 100 ms apart and may miss the end, so the full total is
    // reported here.
    if (out.complete && opts.progress) opts.progress(total, total);
    return out;
}

// Allows one ulp for each computed term and omitted_bound ulps for each series.
u64 evaluation_bound(const Formula& formula, const Cut& cut)
{
    return cut.terms() + omitted_bound * static_cast<u64>(formula.count);
}

// The bound covers the whole cut, so a sweep that was stopped early cannot be used and throws.
Evaluation evaluate(const Formula& formula, u64 position, int limbs, const RunOptions& opts)
{
    const Cut cut(formula, position, limbs);
    const Sweep s = sweep(formula, position, limbs, cut, IndexSet{}, opts);
    if (!s.complete) throw std::runtime_error("the evaluation was stopped");
    Evaluation ev;
    ev.value = s.value;
    ev.terms = cut.terms();
    ev.bound = evaluation_bound(formula, cut);
    ev.squarings = s.squarings;
    return ev;
}

// Without a wrap, lo <= value <= hi as integers, so leading digits shared by both ends are shared
// by everything between. With one limb, value 1234000000000005 and bound 10 (hex), the ends start
// 1233F and 12340: three digits are proven.
int proven_digits(const Evaluation& ev)
{
    bool wrap_lo = false, wrap_hi = false;
    const Fixed lo = sub_ulps(ev.value, ev.bound, wrap_lo);
    const Fixed hi = add_ulps(ev.value, ev.bound, wrap_hi);
    if (wrap_lo || wrap_hi) return 0;  // the interval holds 0 = 1: no digit is sure
    int i = 0;
    while (i < 16 * ev.value.limbs && hex_digit(lo, i) == hex_digit(hi, i)) ++i;
    return i;
}

int first_limbs(const Formula& formula, u64 position, int digits)
{
    for (int limbs = 1; limbs < max_limbs; ++limbs) {
        u64 bound = omitted_bound * formula.count;
        for (int j = 0; j < formula.count; ++j) bound += term_count(formula, j, position, limbs);
        // For 8 digits and a bound 30 bits wide, 32 + 30 + 16 = 78 bits exceed one limb, so two
        // are tried. The bound is recomputed for each size because term_count depends on limbs.
        if (4 * digits + static_cast<int>(std::bit_width(bound)) + 16 <= 64 * limbs) return limbs;
    }
    return max_limbs;
}

Digits compute_digits(const Formula& formula, u64 position, int digits, const RunOptions& opts, int limbs)
{
    if (position < 1 || position > max_position) throw std::invalid_argument("position out of range");
    if (digits < 1 || digits > max_digits) throw std::invalid_argument("digit count out of range");
    Digits out;
    // A positive limbs overrides the estimate; one above max_limbs skips the loop and throws
    // below.
    for (int l = limbs > 0 ? limbs : first_limbs(formula, position, digits); l <= max_limbs; ++l) {
        const Evaluation ev = evaluate(formula, position, l, opts);
        ++out.attempts;
        out.squarings += ev.squarings;
        if (proven_digits(ev) >= digits) {
            // The value itself lies between the two ends compared, so its first digits are the
            // proven ones.
            out.digits = hex_digits(ev.value, digits);
            out.limbs = l;
            out.bound = ev.bound;
            return out;
        }
    }
    throw std::runtime_error("could not prove the digits with the most precision available");
}

}  // namespace hexlet::exact
