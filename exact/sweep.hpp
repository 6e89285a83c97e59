// Sweeps: the ranges of a cut, or of any list, spread over threads and
// summed modulo 1, with progress, a stop request and a call for every
// finished range.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "exact/partial_sum.hpp"

namespace hexlet::exact {

// How a sweep runs: on how many threads, with which kernel, what it reports
// and when it stops, and what computes a range.
struct RunOptions {
    unsigned threads = 1;  // 0: every hardware thread this process may run on, as for fast_fraction
    Kernel kernel = Kernel::automatic;
    // Called from the calling thread between its ranges, at most every
    // 100 ms, with the terms done so far and the terms in all of this call,
    // and once more at the end; may be empty.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Once this is set, no thread starts another range and the call returns
    // what was finished (Sweep::complete false). May be null.
    const std::atomic<bool>* stop = nullptr;
    // Called for every finished range with its index in the cut, from the
    // worker thread that computed it (so it must be thread-safe); may be empty.
    std::function<void(std::uint64_t index, const PartialSum& sum)> on_range;
    // What computes a range; empty means partial_sum, with this check.
    RangeFunction compute;
    KernelCheck check;
};

// The sum of the ranges of a cut that `skip` leaves out, spread over
// opts.threads threads, the calling one included (fewer when not all can
// start: `threads` says how many ran). An exception from a range stops the
// others and is rethrown once all have ended.
inline constexpr std::size_t max_reported_faults = 16;
struct Sweep {
    Fixed value;
    std::uint64_t terms = 0;      // terms of the ranges finished
    std::uint64_t squarings = 0;  // modular squarings spent, for speed figures
    std::uint64_t checked = 0;    // powers the kernel check computed again
    std::vector<KernelFault> faults;  // the first max_reported_faults found
    std::uint64_t fault_count = 0;    // all found
    bool complete = false;        // every range not skipped was finished
    unsigned threads = 0;         // threads that worked
};
Sweep sweep(const Formula& formula, std::uint64_t position, int limbs, const Cut& cut, const IndexSet& skip,
            const RunOptions& opts);

// The same over any list of `count` ranges, range i being range_at(i), of
// `terms` terms in all; on_range gets i.
Sweep sweep_ranges(const Formula& formula, std::uint64_t position, int limbs, std::uint64_t count,
                   const std::function<Range(std::uint64_t)>& range_at, std::uint64_t terms,
                   const RunOptions& opts);

}  // namespace hexlet::exact
