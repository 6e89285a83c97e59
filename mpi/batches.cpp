/*
 * Cuts the ranges a pass still has to compute into batches of about a requested cost. The
 * constructors turn the complement of the skip set into runs of consecutive indices; next() then
 * takes a piece off the front of a run, moves the run's start or its cursor past that piece, and
 * lowers the estimate of the work left. Both classes refer to the caller's cut, which must outlive
 * them, and neither locks anything, so one thread should make the calls.
 */
#include "mpi/batches.hpp"

#include <algorithm>

namespace hexlet::mpi {

using u64 = std::uint64_t;

Batches::Batches(const exact::Formula& formula, u64 position, int limbs, const exact::Cut& cut,
                 const exact::IndexSet& skip)
    : formula_(formula), position_(position), limbs_(limbs), cut_(cut)
{
    const std::vector<exact::IndexSet::Interval> todo = skip.complement(cut.ranges());
    for (int j = 0; j < formula.count; ++j) {
        // A run may cross from one series to the next and is clipped here: if series 0 owns [0,
        // 10) and series 1 [10, 20), the run [5, 15) becomes [5, 10) for the first and [10, 15)
        // for the second.
        const u64 first = cut.index_of(j, 0);
        const u64 end = j + 1 < formula.count ? cut.index_of(j + 1, 0) : cut.ranges();
        std::vector<exact::IndexSet::Interval> runs;
        for (const auto& [a, b] : todo) {
            const u64 lo = std::max(a, first), hi = std::min(b, end);
            if (lo >= hi) continue;
            runs.push_back({lo, hi});
            left_ += cost_of(j, lo, hi);
        }
        runs_.push_back(std::move(runs));
        at_.push_back(0);
    }
}

exact::Squarings Batches::cost_of(int series, u64 lo, u64 hi) const
{
    // Needs lo < hi, both within one series, since hi - 1 is read as the last range.
    const exact::Range r{series, cut_.range(lo).k0, cut_.range(hi - 1).k1};
    return exact::range_cost(formula_, position_, limbs_, r);
}

bool Batches::empty() const
{
    for (std::size_t j = 0; j < runs_.size(); ++j)
        if (at_[j] < runs_[j].size()) return false;
    return true;
}

std::optional<Batch> Batches::next(exact::Squarings cost, u64 min_ranges)
{
    // The series whose next range is the dearest.
    int best = -1;
    exact::Squarings best_cost = 0;
    for (std::size_t j = 0; j < runs_.size(); ++j) {
        if (at_[j] == runs_[j].size()) continue;
        const u64 lo = runs_[j][at_[j]].first;
        const exact::Squarings c = cost_of(static_cast<int>(j), lo, lo + 1);
        if (best < 0 || c > best_cost) {
            best = static_cast<int>(j);
            best_cost = c;
        }
    }
    if (best < 0) return std::nullopt;
    auto& run = runs_[static_cast<std::size_t>(best)][at_[static_cast<std::size_t>(best)]];
    const auto [lo, end] = run;
    // The first range end whose terms from lo cost at least `cost`.
    const exact::Range span{best, cut_.range(lo).k0, cut_.range(end - 1).k1};
    // Term k - 1 is the last one wanted, so the range holding it is taken whole.
    const u64 k = exact::split_by_cost(formula_, position_, limbs_, span, cost);
    u64 hi = k > span.k0 ? cut_.index_of(best, k - 1) + 1 : lo + 1;
    hi = std::min(end, std::max({hi, lo + 1, lo + min_ranges}));
    Batch b{lo, hi, cost_of(best, lo, hi)};
    // Estimates of pieces need not add up to that of the whole run, hence the clamp at zero.
    left_ -= std::min(left_, b.cost);
    if (hi == end)
        ++at_[static_cast<std::size_t>(best)];
    else
        run.first = hi;
    return b;
}

DecimalBatches::DecimalBatches(const exact::decimal::Cut& cut, const exact::IndexSet& skip)
    : cut_(cut), runs_(skip.complement(cut.ranges()))
{
    for (const auto& [a, b] : runs_) left_ += cost_of(a, b);
}

exact::Squarings DecimalBatches::cost_of(u64 lo, u64 hi) const
{
    const double c = exact::decimal::estimated_multiplications(cut_, lo * cut_.width(), hi * cut_.width());
    return static_cast<exact::Squarings>(std::max(c, 1.0));
}

std::optional<Batch> DecimalBatches::next(exact::Squarings cost, u64 min_ranges)
{
    if (empty()) return std::nullopt;
    auto& run = runs_[at_];
    const auto [lo, end] = run;
    // The ranges hold about as many primes each: grow one at a time.
    u64 hi = std::min(end, lo + std::max<u64>(min_ranges, 1));
    while (hi < end && cost_of(lo, hi) < cost) ++hi;
    Batch b{lo, hi, cost_of(lo, hi)};
    left_ -= std::min(left_, b.cost);
    if (hi == end)
        ++at_;
    else
        run.first = hi;
    return b;
}

}  // namespace hexlet::mpi
