/*
 * Predicts how long a run will take: the cost model gives the work in modular squarings, a short
 * calibration gives the rate, and their quotient is the time. calibrate picks sample pieces of the
 * real cut and hands calibrate_rounds two callbacks, one to set the size of a round and one to run
 * it; the decimal calibration uses the same timing loop. Rates are kept both for a processor of
 * its own and for the present load. The table of constants uses the cost model alone and measures
 * nothing.
 */
#include "digits/estimate.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "common/threads.hpp"
#include "digits/progress.hpp"
#include "digits/report.hpp"
#include "digits/state.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::digits {

using u64 = std::uint64_t;

// Adds up each series from term 0 to its head in the cut, so the result covers the whole pass
// however the cut is divided into ranges.
exact::Squarings evaluation_cost(const exact::Formula& f, u64 position, int limbs)
{
    const exact::Cut cut(f, position, limbs);
    exact::Squarings cost = 0;
    for (int j = 0; j < f.count; ++j) cost += exact::range_cost(f, position, limbs, {j, 0, cut.head(j)});
    return cost;
}

namespace {

// The steady clock does not jump when the system time is set, so a round cannot come out negative.
double seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The CPU time of every thread of this process, in seconds.
double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Takes a copy, so the caller's order stays. The vector must not be empty; of an even number of
// values the upper middle one is taken, the third smallest of four.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// size(s) sets how much a round does and returns whether that is more than before; round() does it
// and returns the work done. size is called before the first round, since the callbacks share the
// sample it prepares. An exception from round passes through to the caller.
Calibration calibrate_rounds(double budget, unsigned threads, double first, const std::function<bool(double)>& size,
                             const std::function<double()>& round)
{
    // The threads that compute at once: no more than the processor runs.
    const double at_once = std::max(1u, std::min(std::max(1u, threads), hardware_threads()));
    struct Timed {
        double work, wall, cpu;
    };
    auto timed = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_seconds();
        const double work = round();
        const double cpu = cpu_seconds() - c0;
        return Timed{work, seconds(t0), cpu};
    };
    constexpr int rounds = 5;
    double s = first;
    size(s);
    Timed t = timed();
    // Quadruples the size until a round takes a tenth of the budget (0.15 s of 1.5 s), because the
    // time of a very short one is mostly starting threads and clock error. It also ends when size
    // finds nothing more to add.
    while (t.wall < budget / 10 && size(s * 4)) {
        s *= 4;
        t = timed();
    }
    // Scales from the last timed size so that a round takes a sixth of the budget: if 65536 took
    // 0.2 s of a 1.5 s budget, the next size is 65536 * 0.25 / 0.2 = 81920. This also replaces the
    // size that a refused quadrupling left behind.
    if (t.wall > 0) size(std::max(1.0, s * (budget / (rounds + 1)) / t.wall));
    // Three rounds at least; the others only while the budget lasts (the
    // load may grow after the rounds were sized). A round's CPU time spread
    // over its threads is its time with a core for each; it is never taken
    // above the wall time (threads of the process that wait while spinning
    // would add theirs).
    std::vector<double> rates, nows;
    double spent = 0;
    for (int i = 0; i < rounds && (i < 3 || spent < budget); ++i) {
        const Timed ti = timed();
        spent += ti.wall;
        // With 4 threads at once, 1 s of wall time and 2 s of CPU time, busy is 0.5 s: the rate
        // comes out at twice the present one, as the threads had a core only half the time.
        const double busy = std::min(ti.wall, ti.cpu / at_once);
        // A round with no work or no measurable CPU time would give a zero or infinite rate, so it
        // is left out; rounds then counts only those kept.
        if (ti.work <= 0 || busy <= 0) continue;
        rates.push_back(ti.work / busy);
        nows.push_back(ti.work / ti.wall);
    }
    Calibration c;
    if (rates.empty()) return c;
    c.rate = median(rates);
    c.now = median(nows);
    c.low = *std::min_element(rates.begin(), rates.end());
    c.high = *std::max_element(rates.begin(), rates.end());
    c.rounds = static_cast<int>(rates.size());
    return c;
}

// The highest rate comes first because it gives the shortest time: work 6e9 at 2e9 to 3e9 a second
// reads as 2 to 3 seconds.
std::string calibration_spread(double work, const Calibration& c)
{
    if (c.rate <= 0) return "";
    return " (" + format_seconds(work / c.high) + " to " + format_seconds(work / c.low) + " over " +
           std::to_string(c.rounds) + " calibration rounds)";
}

std::string calibration_load(double work, const Calibration& c)
{
    // Silent unless the present rate is at least a tenth below the rate with a core for each
    // thread: 95 against 100 says nothing, 80 against 100 is reported.
    if (c.rate <= 0 || c.now <= 0 || c.now > 0.9 * c.rate) return "";
    return ", " + format_seconds(work / c.now) + " at the present load";
}

Calibration calibrate(const exact::Formula& f, u64 position, int limbs, const Workforce& workforce, double budget)
{
    const exact::Cut cut(f, position, limbs);
    if (cut.ranges() == 0) return {};
    // The sample: the first terms of ranges spread evenly over the whole
    // cut, so that every series and every width of modulus (the kernels
    // differ in speed) is sampled in proportion to its share; at least 8
    // pieces a thread, so that the threads finish a round together.
    const u64 pieces = std::max<u64>(64, 8 * u64{std::max(1u, workforce.threads)});
    // The ranges are chosen once and only their length varies between rounds, so the mix of series
    // and moduli stays the same. 128 ranges and 64 pieces take every second range; with fewer
    // ranges than pieces some repeat.
    std::vector<exact::Range> whole(pieces);
    for (u64 j = 0; j < pieces; ++j)
        whole[j] = cut.range(static_cast<u64>(static_cast<exact::Squarings>(j) * cut.ranges() / pieces));
    std::vector<exact::Range> sample(pieces);
    exact::Squarings cost = 0;
    u64 terms = 0;
    // Pieces of `each` squarings (or their whole range, if less).
    auto size = [&](double each) {
        const exact::Squarings before = cost;
        cost = 0;
        terms = 0;
        for (u64 j = 0; j < pieces; ++j) {
            const exact::Range& r = whole[j];
            // A piece starts where its range does and ends where the model says the wanted cost is
            // reached.
            sample[j] = {r.series, r.k0,
                         exact::split_by_cost(f, position, limbs, r, static_cast<exact::Squarings>(each))};
            cost += exact::range_cost(f, position, limbs, sample[j]);
            terms += sample[j].k1 - sample[j].k0;
        }
        // False once each piece is its whole range, as the cost then stays the same; the growth in
        // calibrate_rounds ends there.
        return cost > before;
    };
    // The sum itself is dropped. The work returned is the model's cost of the sample, the same
    // unit as evaluation_cost, so that dividing one by the other gives seconds. A stop request
    // throws, since the sweep may have ended before all of that work was done.
    auto round = [&] {
        exact::RunOptions ro = workforce.run_options();
        exact::sweep_ranges(f, position, limbs, sample.size(), [&](u64 i) { return sample[i]; }, terms, ro);
        if (workforce.stop_requested()) throw workforce.stopped();
        return static_cast<double>(cost);
    };
    // Starts at 65536 squarings a piece, about 4.2 million a round with 64 pieces.
    return calibrate_rounds(budget, workforce.threads, 0x1p16, size, round);
}

std::string constants_table()
{
    // The cost model at one position every constant accepts.
    constexpr u64 at = 10'000'000'000ULL;
    std::string t =
        "constant  formula   base  series  degree  terms/digit  squarings/digit  largest position\n";
    for (const exact::Constant* c : exact::constants) {
        for (int i = 0; i < c->count; ++i) {
            const exact::Formula& f = *c->formulas[i];
            int degree = 1;
            for (int j = 0; j < f.count; ++j) degree = std::max(degree, f.series[j].power);
            char base[16];
            // Small bases are written out and larger ones as a power: step 4 gives "16", step 10
            // gives "2^10".
            std::snprintf(base, sizeof base, f.step <= 6 ? "%d" : "2^%d", f.step <= 6 ? 1 << f.step : f.step);
            const double per_digit = static_cast<double>(evaluation_cost(f, at, exact::first_limbs(f, at, 16))) /
                                     static_cast<double>(at);
            char line[256];
            // The constant's name and its largest position stand only on the row of its first
            // formula. The widths must match those of the heading.
            std::snprintf(line, sizeof line, "%-9s %-9s %-5s %6d  %6d  %11.2f  %15.0f  %s\n",
                          i == 0 ? std::string(c->name).c_str() : "", std::string(f.name).c_str(), base,
                          f.count, degree, exact::terms_per_digit(f), per_digit,
                          i == 0 ? std::string(c->limit_text).c_str() : "");
            t += line;
        }
        // Its ternary formulas (-b 3), whose positions count ternary digits.
        for (int i = 0; c->ternary && i < c->ternary->count; ++i) {
            const exact::Formula& f = *c->ternary->formulas[i];
            int degree = 1;
            for (int j = 0; j < f.count; ++j) degree = std::max(degree, f.series[j].power);
            // The base is 3^step, with a minus sign where the terms alternate: step 5 gives 243 or
            // -243.
            long base = 1;
            for (int j = 0; j < f.step; ++j) base *= 3;
            const double per_digit = static_cast<double>(evaluation_cost(f, at, exact::first_limbs(f, at, 16))) /
                                     static_cast<double>(at);
            char based[24];
            std::snprintf(based, sizeof based, "%s%ld", f.alternating ? "-" : "", base);
            char line[256];
            std::snprintf(line, sizeof line, "%-9s %-9s %-5s %6d  %6d  %11.2f  %15.0f  %s (ternary digits, -b 3)\n", "",
                          std::string(f.name).c_str(), based,
                          f.count, degree, exact::terms_per_digit(f), per_digit,
                          std::string(c->ternary->limit_text).c_str());
            t += line;
        }
    }
    t += "\nsquarings/digit: modular squarings per digit skipped at position 10^10 by the\n"
         "cost model, one of 128 bits counted as " + std::to_string(exact::wide_squaring_weight) + ".\n"
         "--verify uses the second formula for pi and pi2, and a run at a position up\n"
         "to 8 digits before for log2 (with its other grouping) and the others.\n";
    t += "With -b 3 a ternary formula gives ternary digits, position 1 the first after\n"
         "the point; --verify runs it again at a position up to 8 digits before.\n";
    // Each += returns t itself, so the nested parentheses append in reading order.
    for (const exact::Constant* c : exact::constants)
        (((t += '\n') += c->name) += ": ") += std::string(c->title) + "; " + std::string(c->source);
    for (const exact::Constant* c : exact::constants)
        if (c->ternary) (((t += '\n') += c->name) += " (-b 3): ") += std::string(c->ternary->source);
    return t + "\n";
}

// Each position is calibrated afresh, as the widths of its moduli, and with them the speed, depend
// on it. A stop request during calibration leaves by exception, after the lines already printed.
int estimate_positions(const Options& o, const Workforce& workforce, std::FILE* out)
{
    // Position 0 only fills the place; the loop sets the real one before the request is used.
    Request req{std::string(o.constant->name), 0, std::string(o.formula.name), o.digits, o.verify};
    const std::string constant = o.constant == &exact::pi_constant ? "" : std::string(o.constant->name) + ", ";
    for (u64 position : o.positions) {
        req.position = position;
        const auto formulas = formulas_of(req);
        u64 all_terms = 0;
        exact::Squarings all_cost = 0;
        double all_seconds = 0;  // negative once a pass has no rate
        for (const std::string& name : formulas) {
            // A verifying pass may have another formula or an earlier position than the request,
            // so cost, words and rate are all taken from the pass's own target.
            const PassTarget target = pass_target(req, name);
            const exact::Formula& f = target.formula;
            const int limbs = exact::first_limbs(f, target.position, target.digits);
            const exact::Cut cut(f, target.position, limbs);
            const exact::Squarings cost = evaluation_cost(f, target.position, limbs);
            const Calibration cal =
                calibrate(f, target.position, limbs, workforce, 1.5 / static_cast<double>(formulas.size()));
            const double rate = cal.rate;
            const double work = static_cast<double>(cost);
            char line[640];
            std::snprintf(line, sizeof line,
                          "%sposition %llu, formula %s, %d words: %llu terms, %.3g modular squarings, about %s%s on %u "
                          "threads (%.3g squarings/s)%s\n",
                          constant.c_str(), static_cast<unsigned long long>(target.position), name.c_str(), limbs,
                          static_cast<unsigned long long>(cut.terms()), work,
                          rate > 0 ? format_seconds(work / rate).c_str() : "?", calibration_spread(work, cal).c_str(),
                          workforce.threads, rate, calibration_load(work, cal).c_str());
            put(out, line, "standard output");
            all_terms += cut.terms();
            all_cost += cost;
            // Once a pass has no rate the total stays at -1, and the summary prints "?" and a rate
            // of 0.
            all_seconds = rate > 0 && all_seconds >= 0 ? all_seconds + static_cast<double>(cost) / rate : -1;
        }
        if (formulas.size() < 2) continue;
        // With --verify, both passes: their time at each one's own rate.
        char line[512];
        // The rate shown is all the work over all the time, not the mean of the two rates: 6e9
        // squarings at 2e9/s and 6e9 at 3e9/s take 5 s, which is 2.4e9/s.
        std::snprintf(line, sizeof line,
                      "%sposition %llu, both passes: %llu terms, %.3g modular squarings, about %s on %u threads "
                      "(%.3g squarings/s)\n",
                      constant.c_str(), static_cast<unsigned long long>(position),
                      static_cast<unsigned long long>(all_terms), static_cast<double>(all_cost),
                      all_seconds >= 0 ? format_seconds(all_seconds).c_str() : "?", workforce.threads,
                      all_seconds > 0 ? static_cast<double>(all_cost) / all_seconds : 0.0);
        put(out, line, "standard output");
    }
    return 0;
}

}  // namespace hexlet::digits
