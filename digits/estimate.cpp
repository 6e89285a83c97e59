#include "digits/estimate.hpp"

#include <chrono>
#include <mutex>

#include "digits/progress.hpp"
#include "digits/report.hpp"
#include "digits/state.hpp"

namespace hexlet::digits {

using u64 = std::uint64_t;

u64 evaluation_cost(const exact::Formula& f, u64 position, int limbs)
{
    const exact::Cut cut(f, position, limbs);
    u64 cost = 0;
    for (int j = 0; j < f.count; ++j) cost += exact::range_cost(f, position, limbs, {j, 0, cut.head(j)});
    return cost;
}

double calibrate(const exact::Formula& f, u64 position, int limbs, const Engine& engine, double budget)
{
    const exact::Cut cut(f, position, limbs);
    std::atomic<bool> enough{false};
    std::mutex lock;
    u64 cost = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    exact::RunOptions ro;
    ro.threads = engine.threads;
    ro.compute = engine.compute;
    ro.stop = &enough;
    ro.on_range = [&](u64 index, const exact::PartialSum&) {
        const u64 c = exact::range_cost(f, position, limbs, cut.range(index));
        std::lock_guard g(lock);
        cost += c;
    };
    ro.progress = [&](u64, u64) {
        if (elapsed() >= budget || (engine.stop && engine.stop->load())) enough = true;
    };
    // The ranges are taken in order from the largest exponents down, so
    // the sample costs at least as much per term as the rest.
    exact::sweep(f, position, limbs, cut, exact::IndexSet{}, ro);
    if (engine.stop && engine.stop->load()) throw Stopped{engine.stop_signal ? engine.stop_signal() : 2};
    const double t = elapsed();
    return t > 0 && cost > 0 ? static_cast<double>(cost) / t : 0;
}

int estimate_positions(const Options& o, const Engine& engine, std::FILE* out)
{
    Request req{"pi", 0, std::string(o.formula.name), o.digits, o.verify};
    for (u64 position : o.positions) {
        req.position = position;
        const auto formulas = formulas_of(req);
        for (const std::string& name : formulas) {
            const exact::Formula f = *exact::formula_named(name);
            const int limbs = exact::first_limbs(f, position, o.digits);
            const exact::Cut cut(f, position, limbs);
            const u64 cost = evaluation_cost(f, position, limbs);
            const double rate = calibrate(f, position, limbs, engine, 1.5 / static_cast<double>(formulas.size()));
            char line[512];
            std::snprintf(line, sizeof line,
                          "position %llu, formula %s, %d words: %llu terms, %.3g modular squarings, about %s on %u "
                          "threads (%.3g squarings/s)\n",
                          static_cast<unsigned long long>(position), name.c_str(), limbs,
                          static_cast<unsigned long long>(cut.terms()), static_cast<double>(cost),
                          rate > 0 ? format_seconds(static_cast<double>(cost) / rate).c_str() : "?", engine.threads,
                          rate);
            put(out, line, "standard output");
        }
    }
    return 0;
}

}  // namespace hexlet::digits
