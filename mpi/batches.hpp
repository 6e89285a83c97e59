// The batches of a pass that the master of an MPI job hands out: runs of
// consecutive range indices of the pass's cut, within one series, of about
// a given cost. Each comes from the series whose next range costs the most,
// so the dear ranges (the low k of each series, with the largest exponents)
// go first and the cheap ones are left to even out the end.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "exact/decimal.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::mpi {

struct Batch {
    std::uint64_t lo = 0, hi = 0;  // range indices [lo, hi)
    exact::Squarings cost = 0;     // estimated modular squarings
};

class Batches {
public:
    // The ranges of `cut` that `skip` leaves out.
    Batches(const exact::Formula& formula, std::uint64_t position, int limbs, const exact::Cut& cut,
            const exact::IndexSet& skip);

    bool empty() const;
    // Estimated squarings of the ranges not handed out yet.
    exact::Squarings left() const { return left_; }
    // The next batch: at least `min_ranges` ranges (fewer where its run of
    // the series ends) and of at least `cost` squarings where the run is
    // long enough; nothing once everything was handed out.
    std::optional<Batch> next(exact::Squarings cost, std::uint64_t min_ranges);

private:
    exact::Squarings cost_of(int series, std::uint64_t lo, std::uint64_t hi) const;

    exact::Formula formula_;
    std::uint64_t position_;
    int limbs_;
    const exact::Cut& cut_;
    // Per series, the runs of indices still to hand out, the first one in
    // front being cut down as batches are taken.
    std::vector<std::vector<exact::IndexSet::Interval>> runs_;
    std::vector<std::size_t> at_;
    exact::Squarings left_ = 0;
};

// The same for a pass of decimal digits: runs of consecutive ranges of
// primes, in order, each batch of at least the given estimated
// multiplications.
class DecimalBatches {
public:
    DecimalBatches(const exact::decimal::Cut& cut, const exact::IndexSet& skip);

    bool empty() const { return at_ == runs_.size(); }
    exact::Squarings left() const { return left_; }
    std::optional<Batch> next(exact::Squarings cost, std::uint64_t min_ranges);

private:
    exact::Squarings cost_of(std::uint64_t lo, std::uint64_t hi) const;

    const exact::decimal::Cut& cut_;
    std::vector<exact::IndexSet::Interval> runs_;
    std::size_t at_ = 0;
    exact::Squarings left_ = 0;
};

}  // namespace hexlet::mpi
