/*
 * Prices runs of decimal digits of pi in modular multiplications and measures how fast this
 * machine does them, so that one divided by the other gives a time. The cost of a request is
 * summed over its passes, each at its own position, and the same sum decides whether the request
 * counts as small. The calibration walks a sample of the position's own primes for some steps
 * each, leaves the timing to calibrate_rounds, and corrects the rates for idle lanes. The estimate
 * prints a line for each pass, then a total where there is more than one.
 */
#include "digits/decimal.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "common/workers.hpp"
#include "digits/estimate.hpp"
#include "digits/position_list.hpp"
#include "digits/report.hpp"
#include "exact/decimal.hpp"
#include "exact/decimal_walk.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;

// The bounds 2 and top() + 1 span the whole cut, so the result is the cost of the full pass and
// not of one share of it.
double pass_cost(u64 position, int digits)
{
    const exact::decimal::Cut cut(position, exact::decimal::first_limbs(position, digits));
    return exact::decimal::estimated_multiplications(cut, 2, cut.top() + 1);
}

}  // namespace

double decimal_cost(const Request& r)
{
    double cost = 0;
    for (const std::string& name : formulas_of(r)) {
        const PassPlace p = pass_place(r, name);
        cost += pass_cost(p.position, p.digits);
    }
    return cost;
}

// The multiplications are held against small_squarings as they stand, without conversion; a cost
// equal to it is no longer small.
bool small_decimal_request(const Request& r) { return decimal_cost(r) < small_squarings; }

Calibration calibrate_decimal(u64 position, int limbs, const Workforce& workforce, double budget)
{
    const exact::decimal::Cut cut(position, limbs);
    // Position 1 gives m = 0. Position 0 would wrap round to the largest u64, so callers must pass
    // 1 or more.
    const u64 m = position - 1, terms = cut.terms();
    // The sample: groups of 16 consecutive primes from ranges spread evenly
    // over the cut (the moduli of every size in proportion), 8 groups a
    // thread so that the threads finish a round together. The primes below
    // 1024 walk one at a time, far slower but a negligible share of any
    // long run: they are timed only where there is nothing else.
    const unsigned threads = std::max(1u, workforce.threads);
    const u64 groups = std::max<u64>(16, 8 * u64{threads});
    std::vector<std::vector<u64>> sample, small;
    // A range's last group of 16 is seldom full: the lanes a run uses, of
    // those it walks, in the sampled ranges, against those of the sample
    // (its first group of each).
    u64 used = 0, lanes = 0, sampled = 0;
    for (u64 g = 0; g < groups; ++g) {
        // With 40 ranges and 16 groups, g = 1 takes range 2 and g = 15 takes range 37. With fewer
        // ranges than groups, some ranges are taken more than once.
        const u64 index = cut.ranges() * g / groups;
        std::vector<u64> primes = cut.primes(index);
        primes.erase(primes.begin(), std::lower_bound(primes.begin(), primes.end(), exact::decimal::walk_min_prime));
        const auto grouped = std::lower_bound(primes.begin(), primes.end(), u64(1024));
        std::vector<u64> big(grouped, primes.end());
        // Counted before big is cut down to one group, since the full length is needed: 40 primes
        // at 16 lanes add 40 to used, 48 to lanes and 16 to sampled.
        used += big.size();
        lanes += (big.size() + exact::decimal::group_lanes - 1) / exact::decimal::group_lanes * exact::decimal::group_lanes;
        sampled += std::min<u64>(big.size(), exact::decimal::group_lanes);
        primes.erase(grouped, primes.end());
        if (big.size() > exact::decimal::group_lanes) big.resize(exact::decimal::group_lanes);
        if (primes.size() > exact::decimal::group_lanes) primes.resize(exact::decimal::group_lanes);
        if (!big.empty()) sample.push_back(std::move(big));
        if (!primes.empty()) small.push_back(std::move(primes));
    }
    const bool in_groups = !sample.empty();
    if (!in_groups) sample = std::move(small);
    // No prime to walk: the default Calibration goes back, as from calibrate_rounds when no round
    // could be timed, and callers look at its rate before dividing.
    if (sample.empty()) return {};
    u64 steps = 0;
    // Tells calibrate_rounds whether the walks really grew, counting no more steps than there are
    // terms. With 3000 terms, 1024 then 4096 steps is growth (to 3000), but 16384 is not, and that
    // ends the search for a longer round.
    auto size = [&](double s) {
        const u64 before = std::min(steps, terms);
        steps = std::max<u64>(1, static_cast<u64>(s));
        return std::min(steps, terms) > before;
    };
    // Workers draw pieces from a shared counter, so a fast thread takes more of them. A stop
    // request is looked at before each draw, and the round then throws after the workers have
    // ended, so that a partial round is never timed as a whole one.
    auto round = [&] {
        std::atomic<u64> next{0}, done{0};
        run_workers(threads, [&](unsigned) {
            for (u64 i; !workforce.stop_requested() && (i = next.fetch_add(1)) < sample.size();)
                done += exact::decimal::walk_sample(sample[i].data(), sample[i].size(), m, terms, steps);
        });
        if (workforce.stop_requested()) throw workforce.stopped();
        return static_cast<double>(done);
    };
    Calibration c = calibrate_rounds(budget, threads, 1024, size, round);
    if (in_groups && lanes > 0) {
        // The share of lanes in use in a real run, against that in the sample. If each sampled
        // range has 40 primes, a run fills 40 of 48 lanes (0.83) while the sample fills 16 of 16,
        // so all four rates drop to 0.83 of what was measured.
        const double run = static_cast<double>(used) / static_cast<double>(lanes);
        const double here = static_cast<double>(sampled) /
                            static_cast<double>(exact::decimal::group_lanes * sample.size());
        for (double* r : {&c.rate, &c.low, &c.high, &c.now}) *r *= run / here;
    }
    return c;
}

int decimal_estimate(const Options& o, const Workforce& workforce, std::FILE* out)
{
    for (const u64 position : o.positions) {
        Request req{"pi", position, decimal_formula, o.digits, o.verify, 10};
        const std::vector<std::string> passes = formulas_of(req);
        double all = 0, all_seconds = 0;
        for (const std::string& name : passes) {
            const PassPlace p = pass_place(req, name);
            const int limbs = exact::decimal::first_limbs(p.position, p.digits);
            const exact::decimal::Cut cut(p.position, limbs);
            const double mults = exact::decimal::estimated_multiplications(cut, 2, cut.top() + 1);
            // The passes share about 1.5 seconds of measuring, so --verify halves the time for
            // each and does not double the wait.
            const Calibration cal =
                calibrate_decimal(p.position, limbs, workforce, 1.5 / static_cast<double>(passes.size()));
            all += mults;
            // A pass without a rate turns the total to -1, and the test for >= 0 keeps it there,
            // so a later pass cannot make a partial sum look complete.
            all_seconds = cal.rate > 0 && all_seconds >= 0 ? all_seconds + mults / cal.rate : -1;
            char line[640];
            // The number of primes is worked back from the cost, taken as 3 multiplications per
            // term and prime. A rate that is not positive prints "?" in place of a time.
            std::snprintf(line, sizeof line,
                          "base 10, position %llu%s, %d words: %llu terms, %.4g primes, %.3g modular multiplications, "
                          "about %s%s on %u threads (%.3g multiplications/s)%s\n",
                          static_cast<unsigned long long>(p.position), name != passes[0] ? " (check)" : "", limbs,
                          static_cast<unsigned long long>(cut.terms()), mults / (3.0 * static_cast<double>(cut.terms())),
                          mults, cal.rate > 0 ? format_seconds(mults / cal.rate).c_str() : "?",
                          calibration_spread(mults, cal).c_str(), workforce.threads, cal.rate,
                          calibration_load(mults, cal).c_str());
            put(out, line, "standard output");
        }
        // With a single pass the total would only say the same again.
        if (passes.size() < 2) continue;
        char line[256];
        std::snprintf(line, sizeof line,
                      "base 10, position %llu, both passes: %.3g modular multiplications, about %s on %u threads\n",
                      static_cast<unsigned long long>(position), all,
                      all_seconds >= 0 ? format_seconds(all_seconds).c_str() : "?", workforce.threads);
        put(out, line, "standard output");
    }
    return 0;
}

// Fixed text: its speeds, times and limits are typed in, not computed, so a change to the walks or
// to the largest position has to be carried over by hand.
std::string decimal_constants_lines()
{
    return "\nBase 10 (-b 10), pi only: formula gosper, Gosper's series\n"
           "  pi = sum_k (25k-3) / (2^(k-1) C(3k,k)), 0.885 terms per digit, split into one\n"
           "  residue modulo p^e per prime p <= 3N (N terms), each walked over all N terms:\n"
           "  3 N pi(3N) modular multiplications, about 2.3 n^2 / ln(2.65 n), O(n^2 / log n):\n"
           "  6.2e9 at 10^5, 5.1e11 at 10^6, 4.4e13 at 10^7 (growth n^1.93), at up to\n"
           "  5.6e9 a second per core (AVX-512); on 15 threads of a shared 15-thread\n"
           "  machine 10^6 took 7.4 s, 10^7 21.8 min (with others' work running).\n"
           "  Largest position 10^9 (--estimate -b 10 tells what a position costs).\n"
           "  --verify computes again from up to 8 digits before and checks the overlap.\n"
           "  Checkpoints, plan/unit/combine and hexlet-digits-mpi share out ranges of\n"
           "  primes; certificates, check and audit are for hex digits only.\n"
           "  Papers: S. Plouffe (1996), F. Bellard (1997), X. Gourdon (2003).\n";
}

}  // namespace hexlet::digits
