// The work of one evaluation, cut into ranges of terms.
//
// An evaluation (formula, position, limbs) sums the head of every series.
// The cut splits each head into ranges of consecutive k; range i is the same
// for every thread count, session and machine, so a set of range indices
// names work done anywhere, and the partial sums of the ranges add modulo 1
// to the evaluation's value in any order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exact/formula.hpp"

namespace hexlet::exact {

struct Range {
    int series = 0;
    std::uint64_t k0 = 0, k1 = 0;  // terms k0 <= k < k1

    friend bool operator==(const Range&, const Range&) = default;
};

// Largest estimated cost of one range, in modular squarings: a fraction of a
// second on one core, so that a stop request is answered within a second.
inline constexpr std::uint64_t max_range_cost = std::uint64_t(1) << 28;

// A count of modular squarings, estimated or summed. A range of the cut stays
// near max_range_cost, but a whole series or evaluation passes 2^64 from
// about position 10^16 (some 57 bits for each of up to 7 * 10^17 terms, the
// wide ones weighted 6), so sums and costs of arbitrary ranges take 128 bits.
using Squarings = unsigned __int128;

class Cut {
public:
    Cut(const Formula& formula, std::uint64_t position, int limbs);

    std::uint64_t ranges() const { return ranges_; }
    std::uint64_t terms() const { return terms_; }
    // Terms in the head of series j.
    std::uint64_t head(int series) const { return series_[series].count; }
    Range range(std::uint64_t index) const;
    // The index of the range that holds term k of a series (k < head).
    std::uint64_t index_of(int series, std::uint64_t k) const;
    // Terms in the ranges [0, index).
    std::uint64_t terms_before(std::uint64_t index) const;

private:
    struct Series {
        std::uint64_t count, size, first;  // terms, range size, index of the first range
    };
    std::vector<Series> series_;
    std::uint64_t ranges_ = 0, terms_ = 0;
};

// Estimated modular squarings of the terms of a range: the bits of each
// term's exponent beyond those the exponentiation starts from.
Squarings range_cost(const Formula& formula, std::uint64_t position, int limbs, const Range& r);

// The first k >= r.k0 (at most r.k1) with range_cost of [r.k0, k) at least
// `cost`.
std::uint64_t split_by_cost(const Formula& formula, std::uint64_t position, int limbs, const Range& r,
                            Squarings cost);

// A set of range indices: sorted, disjoint, non-adjacent half-open intervals.
// Written as text "0-512,513-601" (each a-b is the interval [a, b)), or "-"
// for the empty set.
class IndexSet {
public:
    using Interval = std::pair<std::uint64_t, std::uint64_t>;

    bool empty() const { return parts_.empty(); }
    bool contains(std::uint64_t i) const;
    void insert(std::uint64_t i);
    void insert(std::uint64_t lo, std::uint64_t hi);  // [lo, hi)
    std::uint64_t count() const;
    // The intervals of [0, n) not in the set.
    std::vector<Interval> complement(std::uint64_t n) const;
    const std::vector<Interval>& intervals() const { return parts_; }

    std::string text() const;
    // The set a text names, or nothing if the text is not exactly in the
    // written form (sorted, disjoint, non-adjacent, no interval empty).
    static std::optional<IndexSet> parse(std::string_view text);

    friend bool operator==(const IndexSet&, const IndexSet&) = default;

private:
    std::vector<Interval> parts_;
};

}  // namespace hexlet::exact
