#include "exact/ranges.hpp"

#include <algorithm>
#include <bit>
#include <charconv>

#include "exact/general.hpp"
#include "exact/partial_sum.hpp"

namespace hexlet::exact {

namespace {

using u64 = std::uint64_t;

// Terms k in [k0, k1) of series s with a*k + b >= t.
u64 terms_with_modulus_at_least(const Series& s, u64 k0, u64 k1, u64 t)
{
    const u64 from = t <= s.b ? 0 : (t - s.b + s.a - 1) / s.a;
    const u64 lo = std::max(k0, from);
    return k1 > lo ? k1 - lo : 0;
}

}  // namespace

Cut::Cut(const Formula& formula, u64 position, int limbs)
{
    for (int j = 0; j < formula.count; ++j) {
        const u64 count = term_count(formula, j, position, limbs);
        const std::int64_t top = term_exponent(formula, j, position, limbs, 0);
        const u64 bits = std::max<u64>(1, std::bit_width(static_cast<u64>(std::max<std::int64_t>(top, 1))));
        // About a thousand ranges a series, so that threads balance and
        // progress moves, but none longer than max_range_cost.
        const u64 longest = std::max<u64>(4096, max_range_cost / bits);
        const u64 size = std::clamp<u64>(count / 1024 + 1, 4096, longest);
        series_.push_back({count, size, ranges_});
        terms_ += count;
        ranges_ += (count + size - 1) / size;
    }
}

Range Cut::range(u64 index) const
{
    std::size_t j = series_.size() - 1;
    while (series_[j].first > index) --j;
    const Series& s = series_[j];
    const u64 k0 = (index - s.first) * s.size;
    return {static_cast<int>(j), k0, std::min(s.count, k0 + s.size)};
}

u64 Cut::index_of(int series, u64 k) const
{
    const Series& s = series_[static_cast<std::size_t>(series)];
    return s.first + k / s.size;
}

u64 Cut::terms_before(u64 index) const
{
    u64 terms = 0;
    for (const Series& s : series_) {
        if (index <= s.first) break;
        terms += std::min(s.count, (index - s.first) * s.size);
    }
    return terms;
}

Squarings range_cost(const Formula& formula, u64 position, int limbs, const Range& r)
{
    const Series& s = formula.series[r.series];
    if (!simple_series(s) || formula.radix == 3) return general_range_cost(formula, position, limbs, r);
    Squarings cost = 0;
    // Sum of bit_width(E_k) over the range; E_k falls by `step` per k, so
    // take the stretches of equal bit width at once.
    for (u64 k = r.k0; k < r.k1;) {
        const std::int64_t e = term_exponent(formula, r.series, position, limbs, k);
        if (e <= 0) break;  // this and every later term costs nothing
        const u64 E = static_cast<u64>(e);
        const int w = std::bit_width(E);
        const u64 low = u64(1) << (w - 1);  // smallest exponent of width w
        const u64 last = k + (E - low) / static_cast<u64>(formula.step);
        const u64 end = std::min(r.k1, last + 1);
        cost += static_cast<Squarings>(w) * (end - k);
        k = end;
    }
    // Less the bits the exponentiation starts from, bit_width(floor(log2 n)):
    // one for every threshold 2^(2^j) that n reaches.
    Squarings start = 0;
    for (int j = 0; j < 6; ++j) start += terms_with_modulus_at_least(s, r.k0, r.k1, u64(1) << (u64(1) << j));
    return cost > start ? cost - start : 0;
}

u64 split_by_cost(const Formula& formula, u64 position, int limbs, const Range& r, Squarings cost)
{
    u64 lo = r.k0, hi = r.k1;  // cost(k0, hi) >= cost, or hi = k1
    while (lo < hi) {
        const u64 mid = lo + (hi - lo) / 2;
        if (range_cost(formula, position, limbs, {r.series, r.k0, mid}) >= cost)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

bool IndexSet::contains(u64 i) const
{
    const auto it = std::upper_bound(parts_.begin(), parts_.end(), Interval{i, ~u64(0)});
    return it != parts_.begin() && std::prev(it)->second > i;
}

void IndexSet::insert(u64 i) { insert(i, i + 1); }

void IndexSet::insert(u64 lo, u64 hi)
{
    if (lo >= hi) return;
    // The first interval that ends at or after lo, and the first that starts
    // after hi: everything between them merges with [lo, hi).
    auto first = std::lower_bound(parts_.begin(), parts_.end(), lo,
                                  [](const Interval& p, u64 v) { return p.second < v; });
    auto last = std::upper_bound(first, parts_.end(), hi, [](u64 v, const Interval& p) { return v < p.first; });
    if (first != last) {
        lo = std::min(lo, first->first);
        hi = std::max(hi, std::prev(last)->second);
    }
    const auto at = parts_.erase(first, last);
    parts_.insert(at, {lo, hi});
}

u64 IndexSet::count() const
{
    u64 n = 0;
    for (const auto& [a, b] : parts_) n += b - a;
    return n;
}

std::vector<IndexSet::Interval> IndexSet::complement(u64 n) const
{
    std::vector<Interval> out;
    u64 at = 0;
    for (const auto& [a, b] : parts_) {
        if (a >= n) break;
        if (a > at) out.push_back({at, a});
        at = std::max(at, b);
    }
    if (at < n) out.push_back({at, n});
    return out;
}

std::string IndexSet::text() const
{
    if (parts_.empty()) return "-";
    std::string s;
    for (const auto& [a, b] : parts_) {
        if (!s.empty()) s += ',';
        s += std::to_string(a) + '-' + std::to_string(b);
    }
    return s;
}

std::optional<IndexSet> IndexSet::parse(std::string_view text)
{
    IndexSet set;
    if (text == "-") return set;
    const char* at = text.data();
    const char* const end = text.data() + text.size();
    // A decimal number without a sign or leading zeros.
    auto number = [&](u64& v) {
        const auto [p, ec] = std::from_chars(at, end, v);
        if (ec != std::errc() || (*at == '0' && p - at > 1)) return false;
        at = p;
        return true;
    };
    for (;;) {
        u64 a, b;
        if (!number(a) || at == end || *at++ != '-' || !number(b)) return std::nullopt;
        if (a >= b || (!set.parts_.empty() && a <= set.parts_.back().second)) return std::nullopt;
        set.parts_.push_back({a, b});
        if (at == end) return set;
        if (*at++ != ',') return std::nullopt;
    }
}

}  // namespace hexlet::exact
