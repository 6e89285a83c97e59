#include "digits/units.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>

#include "digits/certificate.hpp"
#include "digits/decimal.hpp"
#include "digits/estimate.hpp"
#include "digits/files.hpp"
#include "digits/report.hpp"
#include "digits/state.hpp"
#include "digits/unit_files.hpp"
#include "exact/decimal.hpp"
#include "exact/proof.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
namespace fs = std::filesystem;

// The passes a unit's ranges belong to, in order of first appearance.
std::vector<std::pair<std::string, int>> passes_of(const std::vector<UnitRange>& ranges)
{
    std::vector<std::pair<std::string, int>> out;
    for (const UnitRange& r : ranges)
        if (std::find(out.begin(), out.end(), std::pair{r.formula, r.limbs}) == out.end())
            out.push_back({r.formula, r.limbs});
    return out;
}

std::string random_id()
{
    std::random_device rd;
    std::string id;
    for (int i = 0; i < 4; ++i) {
        char w[16];
        std::snprintf(w, sizeof w, "%08x", static_cast<unsigned>(rd()));
        id += w;
    }
    return id;
}

// "1 word", "3 words".
std::string word_count_text(int limbs) { return std::to_string(limbs) + (limbs == 1 ? " word" : " words"); }

// What each pass of a request computes, in order.
std::vector<PassTarget> targets_of(const Request& r)
{
    std::vector<PassTarget> targets;
    for (const std::string& name : formulas_of(r)) targets.push_back(pass_target(r, name));
    return targets;
}

std::string estimate_text(exact::Squarings squarings, double rate, unsigned threads)
{
    char b[160];
    std::snprintf(b, sizeof b, "%.3g squarings, about %s on %u threads", static_cast<double>(squarings),
                  rate > 0 ? format_seconds(static_cast<double>(squarings) / rate).c_str() : "?", threads);
    return b;
}

// The passes of a plan, each the direct run's: its formula at its position
// (a check at a shifted position has its own) with the precision its
// digits need, or --words; and the heads of their series, the work to
// share out, with their estimated costs.
struct PlannedWork {
    std::vector<PassTarget> targets;  // of each pass
    std::vector<UnitRange> heads;
    std::vector<std::size_t> head_pass;  // the pass of each head
    std::vector<exact::Squarings> costs;  // of each head
    exact::Squarings total = 0;           // cost of all heads
    u64 terms = 0;                        // terms of all heads
};

PlannedWork plan_passes(const Options& o, Plan& plan)
{
    PlannedWork w;
    for (const std::string& plain : formulas_of(plan.request)) {
        const std::string name = exact::qualified_name(*o.constant, plain);
        const PassTarget target = pass_target(plan.request, plain);
        const exact::Formula& f = target.formula;
        const int limbs = o.words ? o.words : exact::first_limbs(f, target.position, target.digits);
        const exact::Cut cut(f, target.position, limbs);
        PlanPass pp{name, limbs, 0};
        for (int j = 0; j < f.count; ++j) {
            if (cut.head(j) == 0) continue;
            const exact::Range r{j, 0, cut.head(j)};
            const exact::Squarings c = exact::range_cost(f, target.position, limbs, r);
            w.heads.push_back({name, limbs, r});
            w.head_pass.push_back(w.targets.size());
            w.costs.push_back(c);
            pp.squarings += c;
            w.total += c;
            w.terms += cut.head(j);
        }
        plan.passes.push_back(pp);
        w.targets.push_back(target);
    }
    return w;
}

// Every series of every pass, laid end to end, cut at equal shares of the
// estimated cost: unit u ends where the cost reaches total (u + 1) / units.
std::vector<Unit> share_out(const Plan& plan, const PlannedWork& w)
{
    std::vector<Unit> units(plan.units);
    for (u64 i = 0; i < plan.units; ++i) units[i] = {plan.id, plan.request.position, i, plan.units, 0, {}, plan.request.base};
    u64 u = 0;
    exact::Squarings before = 0;  // cost of everything handed out before the piece at hand
    for (std::size_t h = 0; h < w.heads.size(); ++h) {
        const exact::Formula& f = w.targets[w.head_pass[h]].formula;
        const u64 at = w.targets[w.head_pass[h]].position;
        const int limbs = w.heads[h].limbs;
        exact::Range rest = w.heads[h].range;
        exact::Squarings rest_cost = w.costs[h];
        while (rest.k0 < rest.k1) {
            // Where unit u ends, total * (u + 1) / units, in terms that
            // stay within 128 bits for any total and unit count.
            const exact::Squarings target =
                w.total / plan.units * (u + 1) + w.total % plan.units * (u + 1) / plan.units;
            if (u + 1 == plan.units || before + rest_cost <= target) {
                units[u].ranges.push_back({w.heads[h].formula, limbs, rest});
                units[u].squarings += rest_cost;
                before += rest_cost;
                break;
            }
            const exact::Squarings need = target > before ? target - before : 0;
            u64 k = exact::split_by_cost(f, at, limbs, rest, need);
            if (k == rest.k0 && need > 0) k = rest.k0 + 1;
            if (k > rest.k0) {
                const exact::Range piece{rest.series, rest.k0, k};
                const exact::Squarings c = exact::range_cost(f, at, limbs, piece);
                units[u].ranges.push_back({w.heads[h].formula, limbs, piece});
                units[u].squarings += c;
                before += c;
                rest.k0 = k;
                rest_cost -= std::min(rest_cost, c);
            }
            ++u;
        }
    }
    return units;
}

// A plan of base 10: the primes of every pass, [2, 3N + 1) of its cut,
// laid end to end and cut at equal shares of their estimated
// multiplications (units over ranges of primes: the parts of the primes add
// modulo 1, so the units' sums add to the pass's).
struct DecimalPass {
    std::string name;
    PassPlace place;
    int limbs = 0;
    std::shared_ptr<const exact::decimal::Cut> cut;
};

std::vector<DecimalPass> decimal_passes(const Options& o, Plan& plan)
{
    std::vector<DecimalPass> passes;
    for (const std::string& name : formulas_of(plan.request)) {
        const PassPlace place = pass_place(plan.request, name);
        const int limbs = o.words ? o.words : exact::decimal::first_limbs(place.position, place.digits);
        auto cut = std::make_shared<const exact::decimal::Cut>(place.position, limbs);
        const double cost = exact::decimal::estimated_multiplications(*cut, 2, cut->top() + 1);
        plan.passes.push_back({name, limbs, static_cast<exact::Squarings>(cost)});
        passes.push_back({name, place, limbs, std::move(cut)});
    }
    return passes;
}

std::vector<Unit> share_out_decimal(const Plan& plan, const std::vector<DecimalPass>& passes)
{
    std::vector<Unit> units(plan.units);
    for (u64 i = 0; i < plan.units; ++i) units[i] = {plan.id, plan.request.position, i, plan.units, 0, {}, 10};
    double total = 0;
    for (const DecimalPass& p : passes) total += exact::decimal::estimated_multiplications(*p.cut, 2, p.cut->top() + 1);
    u64 u = 0;
    double before = 0;  // cost of everything handed out before the pass at hand
    for (const DecimalPass& p : passes) {
        const exact::decimal::Cut& cut = *p.cut;
        u64 lo = 2;
        const u64 end = cut.top() + 1;
        auto cost = [&](u64 a, u64 b) { return exact::decimal::estimated_multiplications(cut, a, b); };
        while (lo < end) {
            // Where unit u ends: the first integer from which the cost so
            // far reaches its share (the last unit takes the rest).
            const double target = total * static_cast<double>(u + 1) / static_cast<double>(plan.units);
            u64 hi = end;
            if (u + 1 < plan.units && before + cost(lo, end) > target) {
                u64 a = lo + 1, b = end;  // the least hi in (lo, end] with before + cost(lo, hi) >= target
                while (a < b) {
                    const u64 mid = a + (b - a) / 2;
                    if (before + cost(lo, mid) >= target)
                        b = mid;
                    else
                        a = mid + 1;
                }
                hi = a;
            }
            const double c = cost(lo, hi);
            units[u].ranges.push_back({p.name, p.limbs, {0, lo, hi}});
            units[u].squarings += static_cast<exact::Squarings>(c);
            before += c;
            lo = hi;
            if (hi < end || before >= target) u = std::min(u + 1, plan.units - 1);
        }
    }
    return units;
}

// Multiplications per second here: the slowest pass's, from a calibration
// of about 1.5 s in all.
double decimal_plan_rate(const std::vector<DecimalPass>& passes, const Workforce& workforce)
{
    double rate = 0;
    for (const DecimalPass& p : passes) {
        const double r = calibrate_decimal(p.place.position, p.limbs, workforce, 1.5 / static_cast<double>(passes.size())).rate;
        rate = rate == 0 ? r : std::min(rate, r);
    }
    return rate;
}

// The plan's directory, created, or refused unless empty: the reason, or
// nothing.
std::optional<std::string> plan_directory(const std::string& path)
{
    std::error_code ec;
    const fs::path dir(path);
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) return shell_quoted(path) + " exists and is not a directory";
        if (!fs::is_empty(dir, ec)) return shell_quoted(path) + " is not empty; a plan needs a directory of its own";
    } else if (!fs::create_directories(dir, ec)) {
        return "cannot create " + shell_quoted(path) + ": " + ec.message();
    }
    return std::nullopt;
}

// Squarings per second here: the slowest pass's, from a calibration of
// about 1.5 s in all.
double plan_rate(const Plan& plan, const PlannedWork& w, const Workforce& workforce)
{
    double rate = 0;
    for (std::size_t i = 0; i < plan.passes.size(); ++i) {
        const double r = calibrate(w.targets[i].formula, w.targets[i].position, plan.passes[i].limbs, workforce,
                                   1.5 / static_cast<double>(plan.passes.size())).rate;
        rate = rate == 0 ? r : std::min(rate, r);
    }
    return rate;
}

// The units first, all flushed at once; the plan file last, so that a
// directory with a plan holds every unit. Throws FileError.
void write_plan(const fs::path& dir, const Plan& plan, const std::vector<Unit>& units)
{
    for (const Unit& unit : units)
        write_new_file((dir / (unit_name(unit.index, plan.units) + ".unit")).string(), unit_text(unit));
    sync_directory(dir.string());
    write_atomically((dir / "plan").string(), plan_text(plan));
}

std::string plan_report(const Plan& plan, const std::vector<Unit>& units, const std::string& path, double rate,
                        unsigned threads)
{
    std::string report = "plan " + plan.id + ": position " + std::to_string(plan.request.position) + ", " +
                         std::to_string(plan.units) + " units in " + shell_quoted(path) + "\n";
    for (const PlanPass& pp : plan.passes)
        report += "  " + pp.formula + " pass, " + word_count_text(pp.limbs) + ": " +
                  estimate_text(pp.squarings, rate, threads) + "\n";
    for (const Unit& unit : units)
        report += "  " + unit_name(unit.index, plan.units) + ": " + estimate_text(unit.squarings, rate, threads) + "\n";
    return report;
}

}  // namespace

std::string unit_name(u64 index, u64 units)
{
    const std::size_t width = std::to_string(units - 1).size();
    std::string n = std::to_string(index);
    return "unit-" + std::string(width - n.size(), '0') + n;
}

int make_plan(const Options& o, const Workforce& workforce, std::FILE* out, std::FILE* err)
{
    auto message = [err](const std::string& s) { say(err, s); };
    Plan plan;
    plan.id = random_id();
    plan.request = {std::string(o.constant->name), o.positions[0], std::string(o.formula.name), o.digits, o.verify};
    plan.units = o.units;
    if (o.base == 10) {
        plan.request = {"pi", o.positions[0], decimal_formula, o.digits, o.verify, 10};
        const std::vector<DecimalPass> passes = decimal_passes(o, plan);
        // Each unit should hold a prime at least.
        const exact::decimal::Cut& first = *passes[0].cut;
        const u64 primes = first.top() < 10'000'000 ? first.primes_between(2, first.top() + 1).size() : ~u64(0);
        if (o.units > primes) {
            message("position " + std::to_string(plan.request.position) + " has " + std::to_string(primes) +
                    " primes to compute; plan at most that many units");
            return exit_usage;
        }
        const std::vector<Unit> units = share_out_decimal(plan, passes);
        if (const std::optional<std::string> refused = plan_directory(o.path)) {
            message(*refused);
            return exit_failed;
        }
        double rate = 0;
        try {
            rate = decimal_plan_rate(passes, workforce);
            write_plan(o.path, plan, units);
        } catch (const FileError& e) {
            message(e.what());
            return e.status();
        }
        std::string report = plan_report(plan, units, o.path, rate, workforce.threads);
        // The figures are modular multiplications.
        for (std::size_t at; (at = report.find(" squarings, ")) != std::string::npos;)
            report.replace(at, 12, " multiplications, ");
        put(out, report, "standard output");
        return 0;
    }
    const PlannedWork work = plan_passes(o, plan);
    if (o.units > work.terms) {
        message("position " + std::to_string(plan.request.position) + " has " + std::to_string(work.terms) +
                " terms to compute; plan at most that many units");
        return exit_usage;
    }
    const std::vector<Unit> units = share_out(plan, work);
    if (const std::optional<std::string> refused = plan_directory(o.path)) {
        message(*refused);
        return exit_failed;
    }
    double rate = 0;
    try {
        rate = plan_rate(plan, work, workforce);
        write_plan(o.path, plan, units);
    } catch (const FileError& e) {
        message(e.what());
        return e.status();
    }
    put(out, plan_report(plan, units, o.path, rate, workforce.threads), "standard output");
    return 0;
}

std::vector<PassSum> compute_unit(std::uint64_t unit_position, const std::vector<UnitRange>& ranges,
                                  const Workforce& workforce, Progress& progress, unsigned& threads)
{
    auto message = [&](const std::string& s) {
        if (workforce.warn) workforce.warn(s);
    };
    std::vector<PassSum> sums;
    threads = 0;
    // Every pass of the unit, and all again without kernels once one was
    // caught wrong: the sample finds a faulty kernel, not every power it
    // got wrong, in this pass or the ones before.
    bool without_kernels = false;
    for (bool again = true; again;) {
        again = false;
        sums.clear();
        u64 done_terms = 0;
        for (const auto& [name, limbs] : passes_of(ranges)) {
            if (const std::optional<u64> at = decimal_pass(name)) {
                // Ranges of primes, each cut at the cut's ranges, so that
                // the sieve stays small and the threads balance.
                const u64 position = *at ? *at : unit_position;
                const exact::decimal::Cut cut(position, limbs);
                const u64 w = cut.width();
                std::vector<exact::decimal::Piece> pieces;
                u64 span = 0;
                for (const UnitRange& r : ranges) {
                    if (r.formula != name || r.limbs != limbs) continue;
                    if (r.range.k1 > cut.top() + 1) throw Malformed{"a range beyond the primes of its pass"};
                    span += r.range.k1 - r.range.k0;
                    for (u64 lo = r.range.k0; lo < r.range.k1;) {
                        const u64 hi = std::min(r.range.k1, (lo / w + 1) * w);
                        pieces.push_back({lo, hi});
                        lo = hi;
                    }
                }
                exact::RunOptions ro = workforce.run_options();
                const u64 base = done_terms;
                const u64 count = pieces.size();
                ro.progress = [&](u64 done, u64) { progress.update(base + (count ? span * done / count : 0)); };
                const exact::decimal::DecimalSweep sw = exact::decimal::sweep_pieces(
                    cut, position, limbs, count, [&](u64 i) { return pieces[i]; }, ro);
                if (!sw.complete) throw workforce.stopped();
                threads = std::max(threads, sw.threads);
                done_terms += span;
                sums.push_back({name, limbs, sw.value});
                continue;
            }
            const NamedPass pass = *named_pass(name);
            const exact::Formula& f = pass.formula;
            const u64 position = pass.position ? pass.position : unit_position;
            const exact::Cut cut(f, position, limbs);
            // Each range of the unit runs as the pieces of the cut it meets, so
            // that threads balance and a stop request is answered within a second.
            struct Piece {
                exact::Range range;
                u64 first, count;  // first index of the cut, number of pieces
            };
            std::vector<Piece> pieces;
            u64 count = 0, terms = 0;
            for (const UnitRange& r : ranges) {
                if (r.formula != name || r.limbs != limbs) continue;
                if (r.range.k1 > cut.head(r.range.series)) throw Malformed{"a range beyond the terms of its series"};
                const u64 a = cut.index_of(r.range.series, r.range.k0), b = cut.index_of(r.range.series, r.range.k1 - 1);
                pieces.push_back({r.range, a, b - a + 1});
                count += b - a + 1;
                terms += r.range.k1 - r.range.k0;
            }
            std::vector<u64> starts;
            u64 at = 0;
            for (const Piece& p : pieces) {
                starts.push_back(at);
                at += p.count;
            }
            auto range_at = [&](u64 i) {
                const auto j = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), i) - starts.begin()) - 1;
                const exact::Range c = cut.range(pieces[j].first + (i - starts[j]));
                const exact::Range& r = pieces[j].range;
                return exact::Range{r.series, std::max(c.k0, r.k0), std::min(c.k1, r.k1)};
            };
            exact::RunOptions ro = workforce.run_options();
            ro.check.without_kernels = without_kernels;
            const u64 base = done_terms;
            ro.progress = [&](u64 done, u64) { progress.update(base + done); };
            const exact::Sweep sw = exact::sweep_ranges(f, position, limbs, count, range_at, terms, ro);
            if (!sw.complete) throw workforce.stopped();
            if (sw.fault_count > 0 && !without_kernels) {
                for (const exact::KernelFault& k : sw.faults) message("kernel fault: " + exact::fault_text(k));
                message(std::to_string(sw.fault_count) + (sw.fault_count == 1 ? " wrong power" : " wrong powers") +
                        " found in this unit; it is computed again without kernels");
                without_kernels = true;
                again = true;
                break;
            }
            threads = std::max(threads, sw.threads);
            done_terms += terms;
            sums.push_back({name, limbs, sw.value});
        }
    }
    return sums;
}

int run_unit(const std::string& file, const Workforce& workforce, Progress& progress, std::FILE* err, bool quiet)
{
    auto message = [err](const std::string& s) { say(err, s); };
    // The line a batch log keeps of each unit.
    auto report = [&](const Unit& u, const std::string& what) {
        if (!quiet)
            message(shell_quoted(file) + ": unit " + std::to_string(u.index) + " of " + std::to_string(u.of) + " " + what);
    };
    constexpr std::string_view suffix = ".unit";
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
        message(shell_quoted(file) + ": a unit file's name ends in .unit");
        return 2;
    }
    const std::string result_file = file.substr(0, file.size() - suffix.size()) + ".result";
    Unit unit;
    try {
        unit = parse_unit(read_file(file));
    } catch (const FileError& e) {
        message(e.what());
        return 1;
    } catch (const Malformed& e) {
        message(shell_quoted(file) + ": " + e.what());
        return 1;
    }

    // An intact result of this very unit: nothing to do. Else the unit is
    // this process's to compute, unless another one is computing it (the
    // result's lock, held to the end).
    const auto finished = [&](bool say) {
        try {
            const Result r = parse_result(read_file(result_file));
            if (r.plan == unit.plan && r.index == unit.index && r.ranges == unit.ranges) {
                report(unit, "has its result already; skipped");
                return true;
            }
            if (say) message(shell_quoted(result_file) + " is not the result of this unit; computing it again");
        } catch (const FileError&) {
        } catch (const Malformed& e) {
            if (say) message(shell_quoted(result_file) + ": " + e.what() + "; computing it again");
        }
        return false;
    };
    if (finished(false)) return 0;
    FileLock lock;
    try {
        long holder = 0;
        if (!lock.take(result_file, holder)) {
            message(shell_quoted(file) + " is being computed by " +
                    (holder ? "process " + std::to_string(holder) : std::string("another process")));
            return exit_busy;
        }
    } catch (const FileError& e) {
        message(e.what());
        return 1;
    }
    if (finished(true)) return 0;  // by the process that held the lock

    Result result;
    result.plan = unit.plan;
    result.position = unit.position;
    result.base = unit.base;
    result.index = unit.index;
    result.of = unit.of;
    result.ranges = unit.ranges;
    const auto t0 = std::chrono::steady_clock::now();
    u64 total_terms = 0;
    for (const UnitRange& r : unit.ranges) total_terms += r.range.k1 - r.range.k0;
    // Of base 10 the ranges are of integers, among them the primes.
    progress.start("unit " + std::to_string(unit.index) + " of " + std::to_string(unit.of), 0, total_terms,
                   unit.base == 10 ? "integers" : "terms");
    unsigned threads = 0;
    try {
        result.sums = compute_unit(unit.position, unit.ranges, workforce, progress, threads);
    } catch (const Malformed& e) {
        progress.clear();
        message(shell_quoted(file) + ": " + e.what());
        return 1;
    }
    progress.clear();
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    result.threads = std::max(1u, threads);
    try {
        write_atomically(result_file, result_text(result));
    } catch (const FileError& e) {
        message(e.what());
        return 1;
    }
    char took[32];
    std::snprintf(took, sizeof took, "%.3f s", result.seconds);
    report(unit, "computed in " + (result.seconds < 60 ? std::string(took) : format_seconds(result.seconds)) + " on " + std::to_string(result.threads) +
                     (result.threads == 1 ? " thread" : " threads"));
    return 0;
}

namespace {

// What combine found in a plan's directory, and what is wrong with it.
struct Found {
    std::map<u64, Unit> units;
    std::map<u64, std::vector<std::pair<std::string, Result>>> results;  // by unit: file name, result
    std::vector<std::string> problems;  // of files, one line each
    std::vector<std::string> gaps;      // units without a unit file or a result, as ranges
};

// "unit 7: its unit file is ..." or "units 0-41,57: their unit files are ...".
std::string gap(const std::vector<u64>& units, const std::string& one, const std::string& many)
{
    return (units.size() == 1 ? "unit " : "units ") + index_ranges(units) + ": " + (units.size() == 1 ? one : many);
}

// The names of the unit and result files in `dir`, sorted; throws the
// message when the directory cannot be read.
std::pair<std::vector<std::string>, std::vector<std::string>> unit_and_result_files(const fs::path& dir)
{
    std::vector<std::string> unit_files, result_files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".unit")) unit_files.push_back(name);
        if (name.ends_with(".result")) result_files.push_back(name);
    }
    if (ec) throw FileError("cannot read " + shell_quoted(dir.string()) + ": " + ec.message());
    std::sort(unit_files.begin(), unit_files.end());
    std::sort(result_files.begin(), result_files.end());
    return {unit_files, result_files};
}

// Every unit of the plan, each from one intact unit file of this plan.
void read_units(const fs::path& dir, const std::vector<std::string>& names, const Plan& plan, Found& found)
{
    for (const std::string& name : names) {
        try {
            Unit u = parse_unit(read_file((dir / name).string()));
            if (u.plan != plan.id || u.of != plan.units || u.position != plan.request.position ||
                u.base != plan.request.base)
                found.problems.push_back(name + ": a unit of another plan");
            else if (found.units.count(u.index))
                found.problems.push_back("unit " + std::to_string(u.index) + ": two unit files (" + name + ")");
            else
                found.units[u.index] = std::move(u);
        } catch (const FileError& e) {
            found.problems.push_back(e.what());
        } catch (const Malformed& e) {
            found.problems.push_back(name + ": " + e.what());
        }
    }
    std::vector<u64> missing;
    for (u64 i = 0; i < plan.units; ++i)
        if (!found.units.count(i)) missing.push_back(i);
    if (!missing.empty())
        found.gaps.push_back(gap(missing, "its unit file is missing or damaged", "their unit files are missing or damaged"));
}

// The units must cover every head of every pass exactly once, and hold
// ranges of the plan's passes only.
void check_coverage(const Plan& plan, const std::vector<PassTarget>& targets, Found& found)
{
    for (std::size_t p = 0; p < plan.passes.size() && plan.request.base == 10; ++p) {
        // The primes of the pass's cut, [2, 3N + 1), exactly once.
        const PlanPass& pp = plan.passes[p];
        const exact::decimal::Cut cut(pass_place(plan.request, formulas_of(plan.request)[p]).position, pp.limbs);
        std::vector<exact::Range> rs;
        for (const auto& [i, u] : found.units)
            for (const UnitRange& r : u.ranges)
                if (r.formula == pp.formula && r.limbs == pp.limbs) rs.push_back(r.range);
        std::sort(rs.begin(), rs.end(), [](const exact::Range& a, const exact::Range& b) { return a.k0 < b.k0; });
        u64 at = 2;
        for (const exact::Range& r : rs) at = r.k0 == at ? r.k1 : ~u64(0);
        if (at != cut.top() + 1)
            found.problems.push_back("the units do not cover the primes of the " + pp.formula + " pass exactly once");
    }
    for (std::size_t p = 0; p < plan.passes.size() && plan.request.base != 10; ++p) {
        const PlanPass& pp = plan.passes[p];
        const exact::Formula& f = targets[p].formula;
        const exact::Cut cut(f, targets[p].position, pp.limbs);
        std::vector<std::vector<exact::Range>> by_series(static_cast<std::size_t>(f.count));
        for (const auto& [i, u] : found.units)
            for (const UnitRange& r : u.ranges)
                if (r.formula == pp.formula && r.limbs == pp.limbs)
                    by_series[static_cast<std::size_t>(r.range.series)].push_back(r.range);
        for (int j = 0; j < f.count; ++j) {
            auto& rs = by_series[static_cast<std::size_t>(j)];
            std::sort(rs.begin(), rs.end(), [](const exact::Range& a, const exact::Range& b) { return a.k0 < b.k0; });
            u64 at = 0;
            for (const exact::Range& r : rs) at = r.k0 == at ? r.k1 : ~u64(0);
            if (at != cut.head(j))
                found.problems.push_back("the units do not cover series " + std::to_string(j) + " of the " +
                                         pp.formula + " pass exactly once");
        }
    }
    for (const auto& [i, u] : found.units)
        for (const UnitRange& r : u.ranges) {
            const bool planned = std::any_of(plan.passes.begin(), plan.passes.end(), [&](const PlanPass& pp) {
                return pp.formula == r.formula && pp.limbs == r.limbs;
            });
            if (!planned)
                found.problems.push_back("unit " + std::to_string(i) + ": a range of a pass the plan does not have");
        }
}

// The results of this plan that fit their units; then every unit must
// have exactly one.
void read_results(const fs::path& dir, const std::vector<std::string>& names, const Plan& plan, Found& found)
{
    for (const std::string& name : names) {
        try {
            Result r = parse_result(read_file((dir / name).string()));
            if (r.plan != plan.id || r.of != plan.units || r.position != plan.request.position ||
                r.base != plan.request.base) {
                found.problems.push_back(name + ": the result of another plan");
                continue;
            }
            const auto u = found.units.find(r.index);
            if (u != found.units.end() && r.ranges != u->second.ranges) {
                found.problems.push_back(name + ": does not cover the ranges of unit " + std::to_string(r.index));
                continue;
            }
            const auto passes = passes_of(r.ranges);
            bool sums_fit = passes.size() == r.sums.size();
            for (std::size_t k = 0; sums_fit && k < passes.size(); ++k)
                sums_fit = passes[k] == std::pair{r.sums[k].formula, r.sums[k].limbs};
            if (!sums_fit) {
                found.problems.push_back(name + ": its sums do not fit its ranges");
                continue;
            }
            found.results[r.index].push_back({name, std::move(r)});
        } catch (const FileError& e) {
            found.problems.push_back(e.what());
        } catch (const Malformed& e) {
            found.problems.push_back(name + ": " + e.what());
        }
    }
    std::vector<u64> missing;
    for (u64 i = 0; i < plan.units; ++i) {
        const auto it = found.results.find(i);
        if (it == found.results.end()) {
            missing.push_back(i);
        } else if (it->second.size() > 1) {
            std::string names_found;
            for (const auto& [n, r] : it->second) names_found += (names_found.empty() ? "" : ", ") + n;
            found.problems.push_back("unit " + std::to_string(i) + ": " + std::to_string(it->second.size()) +
                                     " results (" + names_found + ")");
        }
    }
    if (!missing.empty()) found.gaps.push_back(gap(missing, "no intact result", "no intact result"));
}

// Each pass's sum over all results, and what it proves.
std::vector<exact::Proof> prove_passes(const Plan& plan, const std::vector<PassTarget>& targets, const Found& found)
{
    std::vector<exact::Proof> proofs;
    for (std::size_t p = 0; p < plan.passes.size(); ++p) {
        const PlanPass& pp = plan.passes[p];
        exact::Fixed sum;
        sum.limbs = pp.limbs;
        for (const auto& [i, rs] : found.results)
            for (const PassSum& s : rs[0].second.sums)
                if (s.formula == pp.formula && s.limbs == pp.limbs) exact::add_to(sum, s.sum);
        if (plan.request.base == 10) {
            const PassPlace at = pass_place(plan.request, formulas_of(plan.request)[p]);
            const exact::decimal::Proven d = exact::decimal::prove(exact::decimal::Cut(at.position, pp.limbs), sum, at.digits);
            proofs.push_back({d.proven, d.digits});
            continue;
        }
        const PassTarget& t = targets[p];
        proofs.push_back(exact::prove(t.formula, exact::Cut(t.formula, t.position, pp.limbs), sum, t.digits));
    }
    return proofs;
}

// The digits proven by every pass, counted in the first pass's digits: a
// check at a shifted position starts `before` digits earlier (or, at
// position 1, one digit later, leaving the first digit to the first pass).
int sure_digits(const Request& req, const std::vector<PassPlace>& places, const std::vector<exact::Proof>& proofs)
{
    int sure = proofs[0].proven;
    if (proofs.size() == 2) {
        const PassPlace& t = places[1];
        const int before = t.position < req.position ? static_cast<int>(req.position - t.position) : 0;
        const int later = t.position > req.position ? 1 : 0;
        sure = std::min({sure, req.digits, std::max(0, proofs[1].proven - before + later)});
    }
    return sure;
}

// What to say when too few digits are proven: why, for each pass that
// proves fewer than its digits (planned with fewer words than a direct run
// takes for them, or else a sum too close to a run of 0s or Fs), and how
// to plan again with more.
std::string plan_again(const Plan& plan, const std::vector<PassTarget>& targets,
                       const std::vector<exact::Proof>& proofs, int sure)
{
    const Request& req = plan.request;
    const bool decimal = req.base == 10;
    int words = 0, needed = 0;
    std::string cause;
    for (std::size_t p = 0; p < plan.passes.size(); ++p) {
        const PlanPass& pp = plan.passes[p];
        const PassPlace at = pass_place(req, formulas_of(req)[p]);
        words = std::max(words, pp.limbs);
        if (proofs[p].proven >= at.digits) continue;
        const int need = decimal ? exact::decimal::first_limbs(at.position, at.digits)
                                 : exact::first_limbs(targets[p].formula, at.position, at.digits);
        needed = std::max(needed, need);
        cause += std::string(cause.empty() ? "" : "; ") + "the " + pp.formula + " pass proves " +
                 std::to_string(proofs[p].proven) + " of its " + std::to_string(at.digits) + " digits" +
                 (pp.limbs < need ? ", which need " + word_count_text(need)
                                  : decimal ? ": its sum is too close to a run of 9s or 0s"
                                            : ": its sum is too close to a run of 0s or Fs");
    }
    const std::string proven = "only " + std::to_string(sure) + " of " + std::to_string(req.digits) +
                               " digits are proven with " + word_count_text(words) + " (" + cause + ")";
    const int again_words = std::max(words + 1, needed);
    const int most_words = decimal ? exact::decimal::max_limbs : exact::max_limbs;
    if (again_words > most_words)
        return proven + "; no plan has more than " + word_count_text(most_words) + ": ask for fewer digits (-n)";
    // The base and formula as the plan was made with them (a user formula
    // is named by -c alone, base 10 has one formula).
    const bool ternary = !targets.empty() && targets.front().formula.radix == 3;
    std::string choice = decimal ? " -b 10" : ternary ? " -b 3" : "";
    if (!decimal && req.formula != "user") choice += " -f " + req.formula;
    const std::string again = std::string(program) + " plan " + (req.constant == "pi" ? "" : "-c " + shell_quoted(req.constant) + " ") +
                              "-n " + std::to_string(req.digits) + choice +
                              (req.verify ? " --verify" : "") + " --words " + std::to_string(again_words) +
                              " --units " + std::to_string(plan.units) + " -o NEW_DIR " + std::to_string(req.position);
    return proven + "; plan again with more precision:\n  " + again;
}

}  // namespace

int run_unit_at(const std::string& dir_name, u64 index, const Workforce& workforce, Progress& progress, std::FILE* err,
                bool quiet)
{
    const fs::path dir(dir_name);
    Plan plan;
    try {
        try {
            plan = parse_plan(read_file((dir / "plan").string()));
        } catch (const Malformed& e) {
            throw FormatError(shell_quoted((dir / "plan").string()) + ": " + e.what());
        }
    } catch (const Error& e) {
        say(err, e.what());
        return e.status();
    }
    if (index >= plan.units) {
        say(err, shell_quoted(dir_name) + " has units 0 to " + std::to_string(plan.units - 1) + ", not unit " +
                     std::to_string(index));
        return exit_usage;
    }
    return run_unit((dir / (unit_name(index, plan.units) + ".unit")).string(), workforce, progress, err, quiet);
}

int combine_plan(const std::string& dir_name, bool json, std::FILE* out, std::FILE* err,
                 const std::optional<std::string>& certificate)
{
    auto message = [err](const std::string& s) { say(err, s); };
    const fs::path dir(dir_name);
    Plan plan;
    std::vector<PassTarget> targets;  // of plan.passes, which follow formulas_of (the reader checks it)
    Found found;
    try {
        try {
            plan = parse_plan(read_file((dir / "plan").string()));
        } catch (const Malformed& e) {
            throw FormatError(shell_quoted((dir / "plan").string()) + ": " + e.what());
        }
        if (plan.request.base == 10 && certificate) {
            message(shell_quoted(dir_name) + " is a plan of base 10: --certificate records hex digits only");
            return exit_usage;
        }
        if (plan.request.base != 10) targets = targets_of(plan.request);
        const auto [unit_files, result_files] = unit_and_result_files(dir);
        read_units(dir, unit_files, plan, found);
        if (found.problems.empty() && found.gaps.empty()) check_coverage(plan, targets, found);
        read_results(dir, result_files, plan, found);
    } catch (const Error& e) {
        message(e.what());
        return e.status();
    }
    if (!found.problems.empty() || !found.gaps.empty()) {
        // The units concerned as ranges, then the files at fault, the first
        // few of them.
        constexpr std::size_t listed = 10;
        std::string m = shell_quoted(dir_name) + ": the plan cannot be combined:";
        for (const std::string& g : found.gaps) m += "\n  " + g;
        for (std::size_t i = 0; i < found.problems.size() && i < listed; ++i) m += "\n  " + found.problems[i];
        if (found.problems.size() > listed)
            m += "\n  and " + std::to_string(found.problems.size() - listed) + " more";
        message(m);
        return exit_failed;
    }

    const Request& req = plan.request;
    const std::vector<exact::Proof> proofs = prove_passes(plan, targets, found);
    std::vector<PassPlace> places;
    for (const std::string& name : formulas_of(req)) places.push_back(pass_place(req, name));
    const int sure = sure_digits(req, places, proofs);
    const std::string first = proofs[0].digits.substr(0, static_cast<std::size_t>(sure));
    if (proofs.size() == 2) {
        // The check's digits that reach as far as `first`.
        const u64 end = req.position + static_cast<u64>(sure);
        const std::string check = proofs[1].digits.substr(0, end > places[1].position ? end - places[1].position : 0);
        if (const auto m = disagreement(req, {plan.passes[0].formula, first}, {plan.passes[1].formula, check})) {
            message(*m);
            return exit_failed;
        }
    }
    if (sure > 0) {
        double seconds = 0;
        unsigned threads = 0;
        for (const auto& [i, rs] : found.results) {
            seconds += rs[0].second.seconds;
            threads = std::max(threads, rs[0].second.threads);
        }
        Answer a{req.position, req.constant, first, req.formula, req.verify, seconds, threads, std::nullopt};
        a.base = req.base == 10 ? 10 : pass_target(req, req.formula).formula.radix == 3 ? 3 : 16;
        put(out, json ? json_line(a) : text_line(a), "standard output");
        if (certificate && sure == req.digits) {
            std::vector<std::pair<std::string, const Result*>> in_order;
            for (const auto& [i, rs] : found.results) in_order.push_back({rs[0].first, &rs[0].second});
            try {
                write_certificate(*certificate, plan_certificate(dir_name, plan, in_order, seconds, threads));
            } catch (const FileError& e) {
                message(e.what());
                return e.status();
            }
        }
    }
    if (sure < req.digits) {
        message(plan_again(plan, targets, proofs, sure));
        return exit_failed;
    }
    return 0;
}

}  // namespace hexlet::digits
