/*
 * Builds the progress report of a long run, from a state file or a plan directory. show_status
 * picks the path: a directory goes through report_plan, anything else through state_status, which
 * parses the file and hands it to report_state or, for base 10, on to report_decimal_state. The
 * StateReport or PlanReport so filled is then laid out as text or as one JSON line, both from the
 * same numbers. Work is counted in estimated squarings; a state's time left comes from a
 * calibration on this machine, a plan's from the seconds its results record.
 */
#include "digits/status.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "digits/decimal.hpp"
#include "digits/estimate.hpp"
#include "digits/files.hpp"
#include "digits/report.hpp"
#include "digits/state.hpp"
#include "digits/unit_files.hpp"
#include "digits/units.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
namespace fs = std::filesystem;

// Quotes s for JSON: a quote or backslash gets a backslash before it, control characters become
// numeric escapes, and bytes from 0x80 up are copied unchanged, so UTF-8 text stays whole.
std::string json_string(const std::string& s)
{
    std::string t = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            (t += '\\') += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            // The escape is six characters and the end mark a seventh, so eight bytes hold it. The
            // cast in the test above matters where char is signed: a UTF-8 byte would be negative
            // and pass for a control character.
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(c));
            t += u;
        } else {
            t += c;
        }
    }
    return t + "\"";
}

std::string number(double v, const char* format)
{
    char b[64];
    std::snprintf(b, sizeof b, format, v);
    return b;
}

std::string percent(double part) { return number(100 * part, "%.1f%%"); }

// Measured seconds: "0.052 s" below a minute, else as format_seconds.
std::string measured(double s) { return s < 60 ? number(s, "%.3f s") : format_seconds(s); }

// The request's fields, as the --json lines of the program name them.
std::string json_request(const Request& r)
{
    // Gives the fields without braces, so that state_json and plan_json can set them inside their
    // own objects. The base field is written for 10 alone.
    return "\"constant\":" + json_string(r.constant) + ",\"position\":" + std::to_string(r.position) +
           ",\"formula\":" + json_string(r.formula) + ",\"digits\":" + std::to_string(r.digits) +
           ",\"verify\":" + (r.verify ? "true" : "false") + (r.base == 10 ? ",\"base\":10" : "");
}

// ---- a state file ----

// Estimated squarings of the ranges of `cut` not in `done`: each stretch of
// a series in one piece.
exact::Squarings cost_left(const exact::Formula& f, u64 position, int limbs, const exact::Cut& cut,
                           const exact::IndexSet& done)
{
    exact::Squarings cost = 0;
    // complement gives the gaps as half-open stretches of range indexes. A stretch may run from
    // one series into the next, while a Range names a single series, so the inner loop cuts it
    // where a series ends.
    for (auto [a, b] : done.complement(cut.ranges())) {
        while (a < b) {
            const exact::Range first = cut.range(a);
            // The piece ends with the stretch or with the range that holds the series' last head
            // term, whichever comes first. With a = 5, b = 20 and a series ending in range 11, the
            // pieces are 5 to 11 and then 12 to 19.
            const u64 last = std::min(b - 1, cut.index_of(first.series, cut.head(first.series) - 1));
            cost += exact::range_cost(f, position, limbs, {first.series, first.k0, cut.range(last).k1});
            a = last + 1;
        }
    }
    return cost;
}

// What a state holds and what is left of it.
struct StateReport {
    std::size_t passes = 0, finished = 0;
    std::string pass;      // under way, else the next to begin ("" when finished)
    int limbs = 0;         // of the pass under way (0: none)
    u64 ranges = 0, ranges_done = 0;
    double pass_done = 0;  // share of the pass's terms
    exact::Squarings squarings_done = 0, squarings_left = 0;
    double seconds_left = 0;  // negative: no rate measured
};

// The same for a state of base 10: its work is modular multiplications,
// and a pass's terms are its ranges of primes.
StateReport report_decimal_state(const RunState& st, const Workforce& workforce)
{
    StateReport r;
    const Request& req = st.request;
    const std::vector<std::string> formulas = formulas_of(req);
    r.passes = formulas.size();
    r.finished = st.results.size();
    auto whole = [](const exact::decimal::Cut& cut) {
        return exact::decimal::estimated_multiplications(cut, 2, cut.top() + 1);
    };
    for (const PassResult& done : st.results)
        r.squarings_done += static_cast<exact::Squarings>(
            whole(exact::decimal::Cut(pass_place(req, done.formula).position, done.limbs)));
    struct Left {
        PassPlace place;
        int limbs;
        double cost;
    };
    std::vector<Left> left;
    // results is taken to hold the first passes of formulas_of in order, so its size is the index
    // of the next pass, the one that may be under way.
    for (std::size_t i = r.finished; i < formulas.size(); ++i) {
        const PassPlace at = pass_place(req, formulas[i]);
        if (i == r.finished) r.pass = formulas[i];
        if (i == r.finished && st.pass) {
            const Pass& p = *st.pass;
            const exact::decimal::Cut cut(at.position, p.limbs);
            // The indexes in done mean something only for the cut they were made with. If the cut
            // worked out here has another number of ranges, the state is refused as foreign
            // instead of being misread.
            if (p.ranges != cut.ranges())
                throw StateError{StateError::foreign, "its pass was cut into " + std::to_string(p.ranges) +
                                                          " ranges, this hexlet-digits cuts it into " +
                                                          std::to_string(cut.ranges())};
            r.limbs = p.limbs;
            r.ranges = p.ranges;
            r.ranges_done = p.done.count();
            r.pass_done = cut.ranges() ? static_cast<double>(r.ranges_done) / static_cast<double>(cut.ranges()) : 0;
            // Range i covers the numbers from i * width up to (i + 1) * width, so an interval of
            // indexes maps straight to bounds: 3 to 5 with width 1000 gives 3000 to 5000.
            double done = 0;
            for (const auto& [a, b] : p.done.intervals())
                done += exact::decimal::estimated_multiplications(cut, a * cut.width(), b * cut.width());
            r.squarings_done += static_cast<exact::Squarings>(done);
            // The done ranges start at 0 and end at multiples of the width, the whole runs from 2
            // to top, and both are estimates, so max keeps a nearly finished pass from having less
            // than nothing left.
            left.push_back({at, p.limbs, std::max(0.0, whole(cut) - done)});
        } else {
            const int limbs = exact::decimal::first_limbs(at.position, at.digits);
            left.push_back({at, limbs, whole(exact::decimal::Cut(at.position, limbs))});
        }
    }
    for (const Left& l : left) {
        r.squarings_left += static_cast<exact::Squarings>(l.cost);
        // The calibrations share 1.5 s: with two passes left, 0.75 s each. The loop does not run
        // when left is empty, so the divisor is at least 1.
        const double rate =
            calibrate_decimal(l.place.position, l.limbs, workforce, 1.5 / static_cast<double>(left.size())).rate;
        // Adds up the time of the passes. A rate of 0 turns the sum to -1, and the test for >= 0
        // keeps it there: with rates 0 and then 5 it stays -1, meaning unknown.
        r.seconds_left = rate > 0 && r.seconds_left >= 0 ? r.seconds_left + l.cost / rate : -1;
    }
    return r;
}

// Prices the finished passes at the precision they ended with, then the rest of the pass under way
// and the passes not begun, and last measures a rate for each one left. A finished run has none
// left and so returns without calibrating.
StateReport report_state(const RunState& st, const Workforce& workforce)
{
    if (st.request.base == 10) return report_decimal_state(st, workforce);
    StateReport r;
    const Request& req = st.request;
    const std::vector<std::string> formulas = formulas_of(req);
    r.passes = formulas.size();
    r.finished = st.results.size();
    for (const PassResult& done : st.results) {
        const PassTarget t = pass_target(req, done.formula);
        r.squarings_done += evaluation_cost(t.formula, t.position, done.limbs);
    }
    // Every pass still to compute, at the precision it has or will begin
    // with, and its share of a calibration of 1.5 s.
    struct Left {
        PassTarget target;
        int limbs;
        exact::Squarings cost;
    };
    std::vector<Left> left;
    for (std::size_t i = r.finished; i < formulas.size(); ++i) {
        const PassTarget t = pass_target(req, formulas[i]);
        if (i == r.finished) r.pass = formulas[i];
        if (i == r.finished && st.pass) {
            const Pass& p = *st.pass;
            const exact::Cut cut(t.formula, t.position, p.limbs);
            if (p.ranges != cut.ranges())
                throw StateError{StateError::foreign, "its pass was cut into " + std::to_string(p.ranges) +
                                                          " ranges, this hexlet-digits cuts it into " +
                                                          std::to_string(cut.ranges())};
            r.limbs = p.limbs;
            r.ranges = p.ranges;
            r.ranges_done = p.done.count();
            // Progress here goes by terms, where the decimal report goes by ranges. A cut without
            // terms gives 0 instead of a division by zero.
            r.pass_done = cut.terms() ? static_cast<double>(p.terms) / static_cast<double>(cut.terms()) : 0;
            const exact::Squarings rest = cost_left(t.formula, t.position, p.limbs, cut, p.done);
            // The part done is the whole cost less the rest, so that done and left of this pass
            // add up to one evaluation.
            r.squarings_done += evaluation_cost(t.formula, t.position, p.limbs) - rest;
            left.push_back({t, p.limbs, rest});
        } else {
            const int limbs = exact::first_limbs(t.formula, t.position, t.digits);
            left.push_back({t, limbs, evaluation_cost(t.formula, t.position, limbs)});
        }
    }
    for (const Left& l : left) {
        r.squarings_left += l.cost;
        const double rate = calibrate(l.target.formula, l.target.position, l.limbs, workforce,
                                      1.5 / static_cast<double>(left.size())).rate;
        r.seconds_left = rate > 0 && r.seconds_left >= 0 ? r.seconds_left + static_cast<double>(l.cost) / rate : -1;
    }
    return r;
}

// Gives three lines for a finished run and four for a running one. state_status searches this text
// for " squarings" and " of its terms" to reword it for base 10, so a change of wording here must
// be made there too.
std::string state_text_report(const std::string& path, const RunState& st, const StateReport& r, unsigned threads)
{
    const double all = static_cast<double>(r.squarings_done) + static_cast<double>(r.squarings_left);
    // A total of zero counts as done, which also avoids dividing by zero. With 3e9 squarings done
    // and 1e9 left the share is 0.75, shown as 75.0%.
    const double done = all > 0 ? static_cast<double>(r.squarings_done) / all : 1;
    std::string t = path + ": " + describe(st.request) + "\n";
    if (st.finished()) {
        t += "  finished: " + st.results.front().digits + "\n";
    } else {
        t += "  running: pass " + std::to_string(r.finished + 1) + " of " + std::to_string(r.passes) + " (" + r.pass;
        // limbs is 0 when the next pass has not begun; both branches close the parenthesis opened
        // above.
        if (r.limbs)
            t += ", " + std::to_string(r.limbs) + (r.limbs == 1 ? " word" : " words") + "), " +
                 std::to_string(r.ranges_done) + " of " + std::to_string(r.ranges) + " ranges, " +
                 percent(r.pass_done) + " of its terms\n";
        else
            t += ") not begun\n";
    }
    t += "  done: " + percent(done) + " of the run's squarings, in " + measured(st.seconds) +
         " of computing\n";
    if (!st.finished())
        t += "  left: " + number(static_cast<double>(r.squarings_left), "%.3g") + " squarings, about " +
             (r.seconds_left >= 0 ? format_seconds(r.seconds_left) : std::string("?")) + " on " +
             std::to_string(threads) + (threads == 1 ? " thread\n" : " threads\n");
    return t;
}

// Values that do not apply are written as null, not left out: result while running, pass once
// finished, words and ranges with no pass under way, seconds_left without a rate. The
// squarings_left name stays in base 10, where it counts multiplications.
std::string state_json(const std::string& path, const RunState& st, const StateReport& r, unsigned threads)
{
    const double all = static_cast<double>(r.squarings_done) + static_cast<double>(r.squarings_left);
    std::string j = "{\"path\":" + json_string(path) + ",\"kind\":\"state\"," + json_request(st.request) +
                    ",\"status\":" + (st.finished() ? "\"finished\"" : "\"running\"");
    j += ",\"result\":" + (st.finished() ? json_string(st.results.front().digits) : std::string("null"));
    j += ",\"passes\":" + std::to_string(r.passes) + ",\"passes_finished\":" + std::to_string(r.finished);
    j += ",\"pass\":" + (r.pass.empty() ? std::string("null") : json_string(r.pass));
    j += ",\"words\":" + (r.limbs ? std::to_string(r.limbs) : std::string("null"));
    j += ",\"ranges\":" + (r.limbs ? std::to_string(r.ranges) : std::string("null"));
    j += ",\"ranges_done\":" + std::to_string(r.ranges_done) + ",\"pass_done\":" + number(r.pass_done, "%.4f");
    j += ",\"done\":" + number(all > 0 ? static_cast<double>(r.squarings_done) / all : 1, "%.4f");
    j += ",\"seconds\":" + number(st.seconds, "%.3f");
    j += ",\"squarings_left\":" + squarings_text(r.squarings_left);
    j += ",\"seconds_left\":" + (r.seconds_left >= 0 ? number(r.seconds_left, "%.3f") : std::string("null"));
    j += ",\"threads\":" + std::to_string(threads) + "}\n";
    return j;
}

// Returns 0, or the status of a StateError, which may come from parse_state or from a pass that is
// cut differently here. Other exceptions go on to show_status.
int state_status(const Options& o, const Workforce& workforce, std::FILE* out, std::FILE* err)
{
    try {
        const RunState st = parse_state(read_file(o.path));
        const StateReport r = report_state(st, workforce);
        std::string text =
            o.json ? state_json(o.path, st, r, workforce.threads) : state_text_report(o.path, st, r, workforce.threads);
        // Neither new phrase contains the one it replaces, so each search comes to an end. The
        // JSON form is left alone, to keep its field names the same for both bases.
        if (st.request.base == 10 && !o.json)
            // What base 10 counts are modular multiplications, and its
            // ranges hold primes, not terms.
            for (const auto& [from, to] : {std::pair{" squarings", " multiplications"},
                                           std::pair{" of its terms", " of its primes' ranges"}})
                for (std::size_t at; (at = text.find(from)) != std::string::npos;)
                    text.replace(at, std::string(from).size(), to);
        put(out, text, "standard output");
        return 0;
    } catch (const StateError& e) {
        say(err, shell_quoted(o.path) + ": " + e.what());
        return e.status();
    }
}

// ---- a plan directory ----

struct PlanReport {
    Plan plan;
    // Each unit index of the plan lands in exactly one of these lists, in rising order.
    std::vector<u64> done, missing, damaged;
    std::vector<std::string> why;  // what is wrong with each damaged unit
    double seconds = 0;            // of the units done
    exact::Squarings squarings_done = 0, squarings_left = 0;
};

// Sorts the units by their two files, NAME.unit and NAME.result. A plan file that cannot be used
// ends the report with an exception, since nothing can be judged without it; a bad unit or result
// file marks that unit as damaged and the loop goes on.
PlanReport report_plan(const fs::path& dir)
{
    PlanReport r;
    try {
        r.plan = parse_plan(read_file((dir / "plan").string()));
    } catch (const Malformed& e) {
        throw FormatError(shell_quoted((dir / "plan").string()) + ": " + e.what());
    }
    const Plan& plan = r.plan;
    for (u64 i = 0; i < plan.units; ++i) {
        const std::string name = unit_name(i, plan.units);
        Unit unit;
        try {
            unit = parse_unit(read_file((dir / (name + ".unit")).string()));
            // A file can be intact and still belong to another plan or sit under another unit's
            // name, so what it says of itself must agree with the plan and with i. The throw is
            // caught just below and recorded as damage.
            if (unit.plan != plan.id || unit.index != i || unit.of != plan.units || unit.position != plan.request.position)
                throw Malformed{"not unit " + std::to_string(i) + " of this plan"};
        } catch (const FileError& e) {
            r.damaged.push_back(i);
            r.why.push_back(e.what());  // names the file
            continue;
        } catch (const Malformed& e) {
            r.damaged.push_back(i);
            r.why.push_back(name + ".unit: " + e.what());
            continue;
        }
        const fs::path result = dir / (name + ".result");
        // The error_code form keeps exists from throwing. As the unit file was read first, a unit
        // with a bad unit file counts as damaged even when its result is missing too.
        std::error_code ec;
        if (!fs::exists(result, ec)) {
            r.missing.push_back(i);
            continue;
        }
        try {
            const Result res = parse_result(read_file(result.string()));
            if (res.plan != plan.id || res.index != i || res.of != plan.units || res.ranges != unit.ranges)
                throw Malformed{"not the result of unit " + std::to_string(i) + " of this plan"};
            // Counted once the checks have passed, so a refused result adds neither time nor work.
            // The squarings are the unit file's estimate, the seconds the result's own.
            r.done.push_back(i);
            r.seconds += res.seconds;
            r.squarings_done += unit.squarings;
        } catch (const FileError& e) {
            r.damaged.push_back(i);
            r.why.push_back(e.what());
        } catch (const Malformed& e) {
            r.damaged.push_back(i);
            r.why.push_back(name + ".result: " + e.what());
        }
    }
    exact::Squarings all = 0;
    for (const PlanPass& pp : plan.passes) all += pp.squarings;
    // The counts are unsigned, so the smaller is taken off: with 100 in all and 103 done this
    // gives 0, where a plain difference would wrap to a huge number.
    r.squarings_left = all - std::min(all, r.squarings_done);
    return r;
}

// Squarings per second of the units done, as they ran (0: none measured).
double done_rate(const PlanReport& r)
{
    // The seconds are summed over the units, so this is the speed within a unit: two units of 3e9
    // squarings that took 2 s each give 6e9 / 4 = 1.5e9, even if they ran side by side.
    return r.seconds > 0 ? static_cast<double>(r.squarings_done) / r.seconds : 0;
}

std::string units_text(const std::vector<u64>& units)
{
    if (units.empty()) return "none";
    return std::to_string(units.size()) + (units.size() == 1 ? " unit (" : " units (") + index_ranges(units) + ")";
}

std::string plan_text_report(const std::string& path, const PlanReport& r)
{
    const Plan& plan = r.plan;
    std::string t = path + ": plan " + plan.id + ", " + describe(plan.request) + ", " + std::to_string(plan.units) +
                    (plan.units == 1 ? " unit\n" : " units\n");
    t += "  done: " + units_text(r.done) + (r.done.empty() ? "" : ", " + measured(r.seconds) + " measured") + "\n";
    t += "  missing: " + units_text(r.missing) + "\n";
    t += "  damaged: " + units_text(r.damaged) + "\n";
    // With 13 reasons, ten are listed and a last line says "and 3 more".
    constexpr std::size_t listed = 10;
    for (std::size_t i = 0; i < r.why.size() && i < listed; ++i) t += "    " + r.why[i] + "\n";
    if (r.why.size() > listed) t += "    and " + std::to_string(r.why.size() - listed) + " more\n";
    // Damaged units count as left along with the missing ones: of 60 units with 50 done, 8 missing
    // and 2 damaged, 10 are left.
    const u64 left = plan.units - r.done.size();
    if (left == 0) return t + "  left: nothing; combine the plan\n";
    const double rate = done_rate(r);
    t += "  left: " + std::to_string(left) + (left == 1 ? " unit, " : " units, ") +
         number(static_cast<double>(r.squarings_left), "%.3g") + " squarings, " +
         (rate > 0 ? "about " + measured(static_cast<double>(r.squarings_left) / rate) +
                         " of unit time at the done units' rate (" + number(rate, "%.3g") + " squarings/s)"
                   : std::string("no unit done to measure the rate")) +
         "\n";
    return t;
}

// Gives the groups of units as strings of ranges and their sizes as numbers. The reasons for
// damage appear in the text report alone; rate and seconds_left are null while the done units give
// no rate.
std::string plan_json(const std::string& path, const PlanReport& r)
{
    const double rate = done_rate(r);
    std::string j = "{\"path\":" + json_string(path) + ",\"kind\":\"plan\",\"plan\":" + json_string(r.plan.id) + "," +
                    json_request(r.plan.request) + ",\"units\":" + std::to_string(r.plan.units);
    j += ",\"done\":" + json_string(index_ranges(r.done)) + ",\"missing\":" + json_string(index_ranges(r.missing)) +
         ",\"damaged\":" + json_string(index_ranges(r.damaged));
    j += ",\"units_done\":" + std::to_string(r.done.size()) + ",\"units_missing\":" + std::to_string(r.missing.size()) +
         ",\"units_damaged\":" + std::to_string(r.damaged.size());
    j += ",\"seconds\":" + number(r.seconds, "%.3f") + ",\"squarings_left\":" + squarings_text(r.squarings_left);
    j += ",\"rate\":" + (rate > 0 ? number(rate, "%.6g") : std::string("null"));
    j += ",\"seconds_left\":" +
         (rate > 0 ? number(static_cast<double>(r.squarings_left) / rate, "%.3f") : std::string("null")) + "}\n";
    return j;
}

}  // namespace

// Returns 0 once a report is written, even one that lists damaged units; for an Error it prints
// the message to err and returns the error's status.
int show_status(const Options& o, const Workforce& workforce, std::FILE* out, std::FILE* err)
{
    try {
        std::error_code ec;
        // With the error_code form a path that cannot be looked up does not throw here; it counts
        // as no directory and is tried as a state file.
        if (!fs::is_directory(o.path, ec)) return state_status(o, workforce, out, err);
        const PlanReport r = report_plan(o.path);
        put(out, o.json ? plan_json(o.path, r) : plan_text_report(o.path, r), "standard output");
        return 0;
    } catch (const OutputError&) {
        // Stands before the handler for Error, so that a failure to write the output reaches the
        // caller and is not turned into a status here.
        throw;
    } catch (const Error& e) {
        say(err, e.what());
        return e.status();
    }
}

}  // namespace hexlet::digits
