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
#include <random>
#include <set>

#include "digits/estimate.hpp"
#include "digits/files.hpp"
#include "digits/report.hpp"
#include "digits/state.hpp"
#include "digits/unit_files.hpp"
#include "exact/proof.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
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

std::string unit_name(u64 index, u64 units)
{
    const std::size_t width = std::to_string(units - 1).size();
    std::string n = std::to_string(index);
    return "unit-" + std::string(width - n.size(), '0') + n;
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

std::string words_text(int limbs) { return std::to_string(limbs) + (limbs == 1 ? " word" : " words"); }

std::string estimate_text(u64 squarings, double rate, unsigned threads)
{
    char b[160];
    std::snprintf(b, sizeof b, "%.3g squarings, about %s on %u threads", static_cast<double>(squarings),
                  rate > 0 ? format_seconds(static_cast<double>(squarings) / rate).c_str() : "?", threads);
    return b;
}

}  // namespace

int make_plan(const Options& o, const Workforce& workforce, std::FILE* out, std::FILE* err)
{
    auto message = [err](const std::string& s) { say(err, s); };
    Plan plan;
    plan.id = random_id();
    plan.request = {std::string(o.constant->name), o.positions[0], std::string(o.formula.name), o.digits, o.verify};
    plan.units = o.units;
    const u64 position = plan.request.position;

    // Every series of every pass, laid end to end, is cut at equal shares of
    // the estimated cost. Each pass is the direct run's: its formula at its
    // position (a check at a shifted position has its own) with the
    // precision its digits need.
    std::vector<PassTarget> targets;
    std::vector<UnitRange> heads;
    std::vector<std::size_t> head_pass;  // the pass of each head
    std::vector<u64> costs;
    u128 total = 0;
    u64 terms = 0;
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
            const u64 c = exact::range_cost(f, target.position, limbs, r);
            heads.push_back({name, limbs, r});
            head_pass.push_back(targets.size());
            costs.push_back(c);
            pp.squarings += c;
            total += c;
            terms += cut.head(j);
        }
        plan.passes.push_back(pp);
        targets.push_back(target);
    }
    if (o.units > terms) {
        message("position " + std::to_string(position) + " has " + std::to_string(terms) +
                " terms to compute; plan at most that many units");
        return 2;
    }

    std::vector<Unit> units(o.units);
    for (u64 i = 0; i < o.units; ++i) units[i] = {plan.id, position, i, o.units, 0, {}};
    u64 u = 0;
    u128 before = 0;  // cost of everything handed out before the piece at hand
    for (std::size_t h = 0; h < heads.size(); ++h) {
        const exact::Formula& f = targets[head_pass[h]].formula;
        const u64 at = targets[head_pass[h]].position;
        const int limbs = heads[h].limbs;
        exact::Range rest = heads[h].range;
        u64 rest_cost = costs[h];
        while (rest.k0 < rest.k1) {
            const u128 target = total * (u + 1) / o.units;  // where unit u ends
            if (u + 1 == o.units || before + rest_cost <= target) {
                units[u].ranges.push_back({heads[h].formula, limbs, rest});
                units[u].squarings += rest_cost;
                before += rest_cost;
                break;
            }
            const u64 need = static_cast<u64>(target - before);
            u64 k = exact::split_by_cost(f, at, limbs, rest, need);
            if (k == rest.k0 && need > 0) k = rest.k0 + 1;
            if (k > rest.k0) {
                const exact::Range piece{rest.series, rest.k0, k};
                const u64 c = exact::range_cost(f, at, limbs, piece);
                units[u].ranges.push_back({heads[h].formula, limbs, piece});
                units[u].squarings += c;
                before += c;
                rest.k0 = k;
                rest_cost -= std::min(rest_cost, c);
            }
            ++u;
        }
    }

    // The directory: created, or empty.
    std::error_code ec;
    const fs::path dir(o.path);
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) {
            message(shell_quoted(o.path) + " exists and is not a directory");
            return 1;
        }
        if (!fs::is_empty(dir, ec)) {
            message(shell_quoted(o.path) + " is not empty; a plan needs a directory of its own");
            return 1;
        }
    } else if (!fs::create_directories(dir, ec)) {
        message("cannot create " + shell_quoted(o.path) + ": " + ec.message());
        return 1;
    }

    double rate = 0;
    try {
        for (std::size_t i = 0; i < plan.passes.size(); ++i) {
            const double r = calibrate(targets[i].formula, targets[i].position, plan.passes[i].limbs, workforce,
                                       1.5 / static_cast<double>(plan.passes.size()));
            rate = rate == 0 ? r : std::min(rate, r);
        }
        // The units first, all flushed at once; the plan file last, so that
        // a directory with a plan holds every unit.
        for (const Unit& unit : units)
            write_new_file((dir / (unit_name(unit.index, o.units) + ".unit")).string(), unit_text(unit));
        sync_directory(dir.string());
        write_atomically((dir / "plan").string(), plan_text(plan));
    } catch (const FileError& e) {
        message(e.what());
        return 1;
    }

    std::string report = "plan " + plan.id + ": position " + std::to_string(position) + ", " +
                         std::to_string(o.units) + " units in " + shell_quoted(o.path) + "\n";
    for (const PlanPass& pp : plan.passes)
        report += "  " + pp.formula + " pass, " + words_text(pp.limbs) + ": " + estimate_text(pp.squarings, rate, workforce.threads) + "\n";
    for (const Unit& unit : units)
        report += "  " + unit_name(unit.index, o.units) + ": " + estimate_text(unit.squarings, rate, workforce.threads) + "\n";
    put(out, report, "standard output");
    return 0;
}

int run_unit(const std::string& file, const Workforce& workforce, Progress& progress, std::FILE* err)
{
    auto message = [err](const std::string& s) { say(err, s); };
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

    // An intact result of this very unit: nothing to do.
    try {
        const Result r = parse_result(read_file(result_file));
        if (r.plan == unit.plan && r.index == unit.index && r.ranges == unit.ranges) return 0;
        message(shell_quoted(result_file) + " is not the result of this unit; computing it again");
    } catch (const FileError&) {
    } catch (const Malformed& e) {
        message(shell_quoted(result_file) + ": " + e.what() + "; computing it again");
    }

    Result result;
    result.plan = unit.plan;
    result.position = unit.position;
    result.index = unit.index;
    result.of = unit.of;
    result.ranges = unit.ranges;
    const auto t0 = std::chrono::steady_clock::now();
    u64 total_terms = 0, done_terms = 0;
    for (const UnitRange& r : unit.ranges) total_terms += r.range.k1 - r.range.k0;
    progress.start("unit " + std::to_string(unit.index) + " of " + std::to_string(unit.of), 0, total_terms);
    unsigned threads = 0;
    for (const auto& [name, limbs] : passes_of(unit.ranges)) {
        const NamedPass pass = *named_pass(name);
        const exact::Formula& f = pass.formula;
        const u64 position = pass.position ? pass.position : unit.position;
        const exact::Cut cut(f, position, limbs);
        // Each range of the unit runs as the pieces of the cut it meets, so
        // that threads balance and a stop request is answered within a second.
        struct Piece {
            exact::Range range;
            u64 first, count;  // first index of the cut, number of pieces
        };
        std::vector<Piece> pieces;
        u64 count = 0, terms = 0;
        for (const UnitRange& r : unit.ranges) {
            if (r.formula != name || r.limbs != limbs) continue;
            if (r.range.k1 > cut.head(r.range.series)) {
                message(shell_quoted(file) + ": a range beyond the terms of its series");
                return 1;
            }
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
        const u64 base = done_terms;
        ro.progress = [&](u64 done, u64) { progress.update(base + done); };
        const exact::Sweep sw = exact::sweep_ranges(f, position, limbs, count, range_at, terms, ro);
        if (!sw.complete) throw workforce.stopped();
        threads = std::max(threads, sw.threads);
        done_terms += terms;
        result.sums.push_back({name, limbs, sw.value});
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
    return 0;
}

int combine_plan(const std::string& dir_name, bool json, std::FILE* out, std::FILE* err)
{
    auto message = [err](const std::string& s) { say(err, s); };
    const fs::path dir(dir_name);
    Plan plan;
    try {
        plan = parse_plan(read_file((dir / "plan").string()));
    } catch (const FileError& e) {
        message(e.what());
        return 1;
    } catch (const Malformed& e) {
        message(shell_quoted((dir / "plan").string()) + ": " + e.what());
        return 1;
    }

    // What each pass computes: plan.passes follow formulas_of (the reader
    // checks it).
    std::vector<PassTarget> targets;
    for (const std::string& name : formulas_of(plan.request)) targets.push_back(pass_target(plan.request, name));

    std::vector<std::string> unit_files, result_files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".unit")) unit_files.push_back(name);
        if (name.ends_with(".result")) result_files.push_back(name);
    }
    if (ec) {
        message("cannot read " + shell_quoted(dir_name) + ": " + ec.message());
        return 1;
    }
    std::sort(unit_files.begin(), unit_files.end());
    std::sort(result_files.begin(), result_files.end());

    std::vector<std::string> problems;
    std::map<u64, Unit> units;
    for (const std::string& name : unit_files) {
        try {
            Unit u = parse_unit(read_file((dir / name).string()));
            if (u.plan != plan.id || u.of != plan.units || u.position != plan.request.position)
                problems.push_back(name + ": a unit of another plan");
            else if (units.count(u.index))
                problems.push_back("unit " + std::to_string(u.index) + ": two unit files (" + name + ")");
            else
                units[u.index] = std::move(u);
        } catch (const FileError& e) {
            problems.push_back(e.what());
        } catch (const Malformed& e) {
            problems.push_back(name + ": " + e.what());
        }
    }
    for (u64 i = 0; i < plan.units; ++i)
        if (!units.count(i)) problems.push_back("unit " + std::to_string(i) + ": its unit file is missing or damaged");

    // The units must cover every head exactly once.
    if (problems.empty()) {
        for (std::size_t p = 0; p < plan.passes.size(); ++p) {
            const PlanPass& pp = plan.passes[p];
            const exact::Formula& f = targets[p].formula;
            const exact::Cut cut(f, targets[p].position, pp.limbs);
            std::vector<std::vector<exact::Range>> by_series(static_cast<std::size_t>(f.count));
            for (const auto& [i, u] : units)
                for (const UnitRange& r : u.ranges)
                    if (r.formula == pp.formula && r.limbs == pp.limbs) by_series[static_cast<std::size_t>(r.range.series)].push_back(r.range);
            for (int j = 0; j < f.count; ++j) {
                auto& rs = by_series[static_cast<std::size_t>(j)];
                std::sort(rs.begin(), rs.end(), [](const exact::Range& a, const exact::Range& b) { return a.k0 < b.k0; });
                u64 at = 0;
                for (const exact::Range& r : rs) at = r.k0 == at ? r.k1 : ~u64(0);
                if (at != cut.head(j))
                    problems.push_back("the units do not cover series " + std::to_string(j) + " of the " + pp.formula +
                                       " pass exactly once");
            }
        }
        for (const auto& [i, u] : units)
            for (const UnitRange& r : u.ranges) {
                const bool planned = std::any_of(plan.passes.begin(), plan.passes.end(), [&](const PlanPass& pp) {
                    return pp.formula == r.formula && pp.limbs == r.limbs;
                });
                if (!planned) problems.push_back("unit " + std::to_string(i) + ": a range of a pass the plan does not have");
            }
    }

    std::map<u64, std::vector<std::pair<std::string, Result>>> results;
    for (const std::string& name : result_files) {
        try {
            Result r = parse_result(read_file((dir / name).string()));
            if (r.plan != plan.id || r.of != plan.units || r.position != plan.request.position) {
                problems.push_back(name + ": the result of another plan");
                continue;
            }
            const auto u = units.find(r.index);
            if (u != units.end() && r.ranges != u->second.ranges) {
                problems.push_back(name + ": does not cover the ranges of unit " + std::to_string(r.index));
                continue;
            }
            const auto passes = passes_of(r.ranges);
            bool sums_fit = passes.size() == r.sums.size();
            for (std::size_t k = 0; sums_fit && k < passes.size(); ++k)
                sums_fit = passes[k] == std::pair{r.sums[k].formula, r.sums[k].limbs};
            if (!sums_fit) {
                problems.push_back(name + ": its sums do not fit its ranges");
                continue;
            }
            results[r.index].push_back({name, std::move(r)});
        } catch (const FileError& e) {
            problems.push_back(e.what());
        } catch (const Malformed& e) {
            problems.push_back(name + ": " + e.what());
        }
    }
    for (u64 i = 0; i < plan.units; ++i) {
        const auto it = results.find(i);
        if (it == results.end()) {
            problems.push_back("unit " + std::to_string(i) + ": no intact result");
        } else if (it->second.size() > 1) {
            std::string names;
            for (const auto& [n, r] : it->second) names += (names.empty() ? "" : ", ") + n;
            problems.push_back("unit " + std::to_string(i) + ": " + std::to_string(it->second.size()) +
                               " results (" + names + ")");
        }
    }
    if (!problems.empty()) {
        std::string m = shell_quoted(dir_name) + ": the plan cannot be combined:";
        for (const std::string& p : problems) m += "\n  " + p;
        message(m);
        return 1;
    }

    // Add the results pass by pass.
    const Request& req = plan.request;
    std::vector<std::string> digits;
    std::vector<int> proven;
    double seconds = 0;
    unsigned threads = 0;
    for (const auto& [i, rs] : results) {
        seconds += rs[0].second.seconds;
        threads = std::max(threads, rs[0].second.threads);
    }
    for (std::size_t p = 0; p < plan.passes.size(); ++p) {
        const PlanPass& pp = plan.passes[p];
        const PassTarget& t = targets[p];
        exact::Fixed sum;
        sum.limbs = pp.limbs;
        for (const auto& [i, rs] : results)
            for (const PassSum& s : rs[0].second.sums)
                if (s.formula == pp.formula && s.limbs == pp.limbs) exact::add_to(sum, s.sum);
        const exact::Proof proof = exact::prove(t.formula, exact::Cut(t.formula, t.position, pp.limbs), sum, t.digits);
        proven.push_back(proof.proven);
        digits.push_back(proof.digits);
    }
    // The digits proven by every pass, counted in the first pass's digits:
    // a check at a shifted position starts `before` digits earlier (or, at
    // position 1, one digit later, leaving the first digit to the first pass).
    int sure = proven[0];
    if (proven.size() == 2) {
        const PassTarget& t = targets[1];
        const int before = t.position < req.position ? static_cast<int>(req.position - t.position) : 0;
        const int later = t.position > req.position ? 1 : 0;
        sure = std::min({sure, req.digits, std::max(0, proven[1] - before + later)});
    }
    const std::string first = digits[0].substr(0, static_cast<std::size_t>(sure));
    if (digits.size() == 2) {
        // The check's digits that reach as far as `first`.
        const PassTarget& t = targets[1];
        const u64 end = req.position + static_cast<u64>(sure);
        const std::string check = digits[1].substr(0, end > t.position ? end - t.position : 0);
        if (const auto m = disagreement(req, {plan.passes[0].formula, first}, {plan.passes[1].formula, check})) {
            message(*m);
            return 1;
        }
    }
    if (sure > 0) {
        const Answer a{req.position, req.constant, first, req.formula, req.verify, seconds, threads};
        put(out, json ? json_line(a) : text_line(a), "standard output");
    }
    if (sure < req.digits) {
        int words = 0;
        for (const PlanPass& pp : plan.passes) words = std::max(words, pp.limbs);
        std::string again = std::string(program) + " plan " + (req.constant == "pi" ? "" : "-c " + req.constant + " ") +
                            "-n " + std::to_string(req.digits) + " -f " + req.formula +
                            (req.verify ? " --verify" : "") + " --words " + std::to_string(words + 1) + " --units " +
                            std::to_string(plan.units) + " -o NEW_DIR " + std::to_string(req.position);
        message("only " + std::to_string(sure) + " of " + std::to_string(req.digits) + " digits are proven with " +
                words_text(words) + " (the sum is too close to a run of 0s or Fs); plan again with more precision:\n  " +
                again);
        return 1;
    }
    return 0;
}

}  // namespace hexlet::digits
