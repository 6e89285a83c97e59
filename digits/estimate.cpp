#include "digits/estimate.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <mutex>

#include "digits/progress.hpp"
#include "digits/report.hpp"
#include "digits/state.hpp"
#include "exact/modpow128.hpp"

namespace hexlet::digits {

using u64 = std::uint64_t;

exact::Squarings evaluation_cost(const exact::Formula& f, u64 position, int limbs)
{
    const exact::Cut cut(f, position, limbs);
    exact::Squarings cost = 0;
    for (int j = 0; j < f.count; ++j) cost += exact::range_cost(f, position, limbs, {j, 0, cut.head(j)});
    return cost;
}

double calibrate(const exact::Formula& f, u64 position, int limbs, const Workforce& workforce, double budget)
{
    const exact::Cut cut(f, position, limbs);
    std::atomic<bool> enough{false};
    std::mutex lock;
    exact::Squarings cost = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    exact::RunOptions ro = workforce.run_options();
    ro.stop = &enough;
    // The sample is spread over the whole cut: block b of `blocks` equal
    // stretches of ranges gives its first range, then its second, and so
    // on, so that every series and every width of modulus (the kernels
    // differ in speed) is sampled in proportion to its share.
    const u64 blocks = std::min<u64>(cut.ranges(), 64);
    const u64 stride = blocks ? (cut.ranges() + blocks - 1) / blocks : 0;
    auto index_at = [&](u64 p) { return (p % blocks) * stride + p / blocks; };
    auto range_at = [&](u64 p) {
        const u64 i = index_at(p);
        return i < cut.ranges() ? cut.range(i) : exact::Range{0, 0, 0};  // past the end: nothing
    };
    ro.on_range = [&](u64 p, const exact::PartialSum&) {
        const exact::Squarings c = exact::range_cost(f, position, limbs, range_at(p));
        std::lock_guard g(lock);
        cost += c;
    };
    ro.progress = [&](u64, u64) {
        if (elapsed() >= budget || workforce.stop_requested()) enough = true;
    };
    exact::sweep_ranges(f, position, limbs, blocks * stride, range_at, cut.terms(), ro);
    if (workforce.stop_requested()) throw workforce.stopped();
    const double t = elapsed();
    return t > 0 && cost > 0 ? static_cast<double>(cost) / t : 0;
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
            std::snprintf(base, sizeof base, f.step <= 6 ? "%d" : "2^%d", f.step <= 6 ? 1 << f.step : f.step);
            const double per_digit = static_cast<double>(evaluation_cost(f, at, exact::first_limbs(f, at, 16))) /
                                     static_cast<double>(at);
            char line[256];
            std::snprintf(line, sizeof line, "%-9s %-9s %-5s %6d  %6d  %11.2f  %15.0f  %s\n",
                          i == 0 ? std::string(c->name).c_str() : "", std::string(f.name).c_str(), base,
                          f.count, degree, exact::terms_per_digit(f), per_digit,
                          i == 0 ? std::string(c->limit_text).c_str() : "");
            t += line;
        }
    }
    t += "\nsquarings/digit: modular squarings per digit skipped at position 10^10 by the\n"
         "cost model, one of 128 bits counted as " + std::to_string(exact::wide_squaring_weight) + ".\n"
         "--verify uses the second formula for pi and pi2, and a run at a position up\n"
         "to 8 digits before for log2 (with its other grouping) and the others.\n";
    for (const exact::Constant* c : exact::constants)
        (((t += '\n') += c->name) += ": ") += std::string(c->title) + "; " + std::string(c->source);
    return t + "\n";
}

int estimate_positions(const Options& o, const Workforce& workforce, std::FILE* out)
{
    Request req{std::string(o.constant->name), 0, std::string(o.formula.name), o.digits, o.verify};
    const std::string constant = o.constant == &exact::pi_constant ? "" : std::string(o.constant->name) + ", ";
    for (u64 position : o.positions) {
        req.position = position;
        const auto formulas = formulas_of(req);
        u64 all_terms = 0;
        exact::Squarings all_cost = 0;
        double all_seconds = 0;  // negative once a pass has no rate
        for (const std::string& name : formulas) {
            const PassTarget target = pass_target(req, name);
            const exact::Formula& f = target.formula;
            const int limbs = exact::first_limbs(f, target.position, target.digits);
            const exact::Cut cut(f, target.position, limbs);
            const exact::Squarings cost = evaluation_cost(f, target.position, limbs);
            const double rate = calibrate(f, target.position, limbs, workforce, 1.5 / static_cast<double>(formulas.size()));
            char line[512];
            std::snprintf(line, sizeof line,
                          "%sposition %llu, formula %s, %d words: %llu terms, %.3g modular squarings, about %s on %u "
                          "threads (%.3g squarings/s)\n",
                          constant.c_str(), static_cast<unsigned long long>(target.position), name.c_str(), limbs,
                          static_cast<unsigned long long>(cut.terms()), static_cast<double>(cost),
                          rate > 0 ? format_seconds(static_cast<double>(cost) / rate).c_str() : "?", workforce.threads,
                          rate);
            put(out, line, "standard output");
            all_terms += cut.terms();
            all_cost += cost;
            all_seconds = rate > 0 && all_seconds >= 0 ? all_seconds + static_cast<double>(cost) / rate : -1;
        }
        if (formulas.size() < 2) continue;
        // With --verify, both passes: their time at each one's own rate.
        char line[512];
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
