/*
 * Adds up the ranges of a cut modulo 1 on several threads. sweep() lays the indices that `skip`
 * does not hold end to end and passes them to sweep_ranges() as a dense list from 0 to count - 1,
 * translating positions back to cut indices for the caller. There each worker claims positions
 * from one atomic counter, sums into its own accumulator and adds that to the shared result under
 * a mutex when it ends. Addition modulo 1 does not depend on order, so neither does the value on
 * how the ranges fall to the threads.
 */
#include "exact/sweep.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "common/threads.hpp"
#include "common/workers.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

}  // namespace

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
    auto index_at = [&](u64 p) {
        const auto j = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), p) - starts.begin()) - 1;
        return todo[j].first + (p - starts[j]);
    };
    RunOptions o = opts;
    if (opts.on_range) o.on_range = [&](u64 p, const PartialSum& s) { opts.on_range(index_at(p), s); };
    return sweep_ranges(formula, position, limbs, count, [&](u64 p) { return cut.range(index_at(p)); }, total, o);
}

Sweep sweep_ranges(const Formula& formula, u64 position, int limbs, u64 count,
                   const std::function<Range(u64)>& range_at, u64 total, const RunOptions& opts)
{
    const RangeFunction compute =
        opts.compute ? opts.compute : [&check = opts.check](const Formula& f, const Range& r, u64 pos, int l, Kernel k) {
            return partial_sum(f, r.series, r.k0, r.k1, pos, l, k, check);
        };

    Sweep out;
    out.value.limbs = limbs;
    std::atomic<u64> next{0};
    std::atomic<u64> done{0};
    std::atomic<bool> failed{false};
    std::mutex lock;
    u64 finished_ranges = 0;

    // Relaxed loads are enough: the flags carry no data, and a worker that sees one late just
    // computes one more range.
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
        u64 squarings = 0, terms = 0, ranges = 0, checked = 0;
        auto merge = [&] {
            std::lock_guard g(lock);
            add_to(out.value, acc);
            out.squarings += squarings;
            out.checked += checked;
            out.terms += terms;
            finished_ranges += ranges;
        };
        try {
            // The stop test comes before the claim, so a stop request never drops a range already
            // claimed.
            for (u64 p; !stopped() && (p = next.fetch_add(1)) < count;) {
                const Range r = range_at(p);
                const PartialSum s = compute(formula, r, position, limbs, opts.kernel);
                add_to(acc, s.value);
                squarings += s.squarings;
                checked += s.checked;
                if (!s.faults.empty()) {
                    // Faults go straight to the shared result; fault_count goes on counting once
                    // the list is full.
                    std::lock_guard g(lock);
                    out.fault_count += s.faults.size();
                    for (const KernelFault& f : s.faults)
                        if (out.faults.size() < max_reported_faults) out.faults.push_back(f);
                }
                terms += r.k1 - r.k0;
                ++ranges;
                if (opts.on_range) opts.on_range(p, s);
                done.fetch_add(r.k1 - r.k0, std::memory_order_relaxed);
                if (index == 0 && opts.progress) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - last_report >= std::chrono::milliseconds(100)) {
                        last_report = now;
                        opts.progress(done.load(std::memory_order_relaxed), total);
                    }
                }
            }
        } catch (...) {
            // Makes the other workers stop claiming; what this one finished is still merged before
            // the rethrow.
            failed = true;
            merge();
            throw;
        }
        merge();
    };
    const WorkersRun run = run_workers(opts.threads ? opts.threads : hexlet::hardware_threads(), work);
    out.threads = run.ran;
    // Counts ranges finished, not the flags: a stop request that comes after the last claim still
    // leaves the sweep complete.
    out.complete = finished_ranges == count;
    if (out.complete && opts.progress) opts.progress(total, total);
    return out;
}

}  // namespace hexlet::exact
