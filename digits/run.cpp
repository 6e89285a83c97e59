#include "digits/run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/cpu.hpp"
#include "digits/certificate.hpp"
#include "digits/decimal.hpp"
#include "digits/estimate.hpp"
#include "digits/files.hpp"
#include "digits/position_list.hpp"
#include "digits/report.hpp"
#include "digits/status.hpp"
#include "digits/units.hpp"
#include "exact/selfcheck.hpp"

namespace hexlet::digits {

namespace {

// A constant's name as part of a file name: a user formula's text is not.
std::string file_stem(const std::string& constant)
{
    const bool plain = !constant.empty() && std::all_of(constant.begin(), constant.end(), [](unsigned char c) {
        return std::isalnum(c) != 0;
    });
    return plain ? constant : "formula";
}

using u64 = std::uint64_t;

// A run without --checkpoint estimated beyond this many seconds says, on a
// terminal, how to make it resumable.
constexpr double long_run_seconds = 600;
// Cost-model squarings per second and thread below any this program does
// (the scalar kernels do about 10^9): a run short even at this rate is
// known short from the cost model alone, without calibrating.
constexpr double slowest_rate = 3e8;

struct Program {
    const Options& o;
    const Context& ctx;
    mutable bool said_long = false;  // that a run is long and not resumable
    std::string out_name = "standard output";  // what ctx.out is, for messages

    void out(std::string_view s) const { put(ctx.out, s, out_name.c_str()); }
    void message(const std::string& s) const { say(ctx.err, s); }

    Workforce workforce() const
    {
        Workforce e;
        e.threads = o.threads;
        e.compute = ctx.compute;
        e.stop = ctx.stop;
        e.stop_signal = ctx.stop_signal;
        e.warn = [this](const std::string& s) { message(s); };
        e.sweeper = ctx.sweeper;
        e.decimal_sweeper = ctx.decimal_sweeper;
        e.check.every = o.check_every;
        e.check.inject = ctx.kernel_fault;
        return e;
    }

    std::string resume_command() const
    {
        std::string c = ctx.launcher;
        for (const std::string& a : ctx.command) c += (c.empty() ? "" : " ") + shell_quoted(a);
        return c;
    }

    int self_test() const
    {
        bool ok = true;
        for (const exact::Check& c : exact::self_check(o.threads)) {
            out(std::string(c.passed ? "ok" : "FAILED") + ": " + c.name + (c.detail.empty() ? "" : ": ") + c.detail +
                "\n");
            ok = ok && c.passed;
        }
        out(ok ? "all checks passed\n" : "some checks failed\n");
        return ok ? 0 : 1;
    }

    // The checkpoint's lock, held to the end of the run: a file another
    // run is using is refused at once. Returns an exit status other than 0
    // when it is refused.
    int lock(Checkpoint& cp) const
    {
        long holder = 0;
        try {
            if (cp.lock(holder)) return 0;
        } catch (const FileError& e) {
            message(e.what());
            return e.status();
        }
        message(shell_quoted(cp.path()) + " is in use by " +
                (holder ? "process " + std::to_string(holder) : std::string("another process")));
        return exit_usage;
    }

    // The state to start from: the checkpoint's, or a new one (then saved at
    // once, so that a file that cannot be written fails now, not later).
    // Returns an exit status other than 0 when the file is refused.
    int load(RunState& st, Checkpoint& cp) const
    {
        std::string text;
        try {
            text = read_file(cp.path());
        } catch (const FileError& e) {
            if (errno != ENOENT) {
                message(e.what());
                return e.status();
            }
            try {
                cp.save(st);
            } catch (const FileError& w) {
                message(w.what());
                return w.status();
            }
            return 0;
        }
        try {
            RunState found = parse_state(text);
            if (found.request != st.request) {
                message(shell_quoted(cp.path()) + " belongs to a run of " + describe(found.request) +
                        ", not of " + describe(st.request));
                return exit_usage;
            }
            st = found;
        } catch (const StateError& e) {
            message(shell_quoted(cp.path()) + ": " + e.what() +
                    (e.kind == StateError::damaged ? "; it is left as it is, and nothing was computed from it" : ""));
            return e.status();
        }
        return 0;
    }

    // "12 of 4600 ranges (0.3%) of the bbp pass with 2 words, ..." for the
    // messages that say what a saved state holds.
    static std::string saved_work(const RunState& st)
    {
        if (!st.pass) return std::to_string(st.results.size()) + " finished passes";
        // The share of the terms done (of base 10: of the ranges of primes).
        u64 all = st.pass->ranges;
        if (st.request.base != 10) {
            const PassTarget target = pass_target(st.request, st.pass->formula);
            all = exact::Cut(target.formula, target.position, st.pass->limbs).terms();
        }
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.1f%%",
                      all ? 100.0 * static_cast<double>(st.pass->terms) / static_cast<double>(all) : 0.0);
        std::string what = std::to_string(st.pass->done.count()) + " of " + std::to_string(st.pass->ranges) +
                           " ranges (" + pct + ") of the " + st.pass->formula + " pass with " +
                           std::to_string(st.pass->limbs) + " words";
        if (!st.results.empty()) what += ", after the finished " + st.results.front().formula + " pass";
        return what;
    }

    // Once, on a terminal, for a run without --checkpoint estimated beyond
    // long_run_seconds: what to add to make it resumable. The cost model
    // alone settles most runs; only those that could be long calibrate,
    // for a quarter of a second.
    void suggest_checkpoint(const Request& req) const
    {
        if (said_long || !ctx.terminal) return;
        const unsigned all_threads = ctx.threads ? ctx.threads : o.threads;
        if (req.base == 10) {
            const double mults = decimal_cost(req);
            if (mults <= long_run_seconds * slowest_rate * all_threads) return;
            const PassPlace first = pass_place(req, req.formula);
            const double rate = calibrate_decimal(first.position, exact::decimal::first_limbs(first.position, first.digits),
                                                  workforce(), 0.25)
                                    .rate *
                                all_threads / o.threads;
            if (rate <= 0 || mults / rate <= long_run_seconds) return;
            said_long = true;
            message("position " + std::to_string(req.position) + " will take about " + format_seconds(mults / rate) +
                    " on " + std::to_string(all_threads) +
                    " threads, and a stop loses it all; to make it resumable, run it with --checkpoint FILE, e.g. "
                    "--checkpoint pi10-" + std::to_string(req.position) + ".state" +
                    (o.positions.size() > 1 ? " (one position per run)" : ""));
            return;
        }
        exact::Squarings cost = 0;
        for (const std::string& name : formulas_of(req)) {
            const PassTarget t = pass_target(req, name);
            cost += evaluation_cost(t.formula, t.position, exact::first_limbs(t.formula, t.position, t.digits));
        }
        const unsigned threads = ctx.threads ? ctx.threads : o.threads;
        if (static_cast<double>(cost) <= long_run_seconds * slowest_rate * threads) return;
        const PassTarget first = pass_target(req, req.formula);
        // The job's other ranks compute as fast as this one's threads.
        const double rate = calibrate(first.formula, first.position,
                                      exact::first_limbs(first.formula, first.position, first.digits), workforce(),
                                      0.25)
                                .rate *
                            threads / o.threads;
        if (rate <= 0 || static_cast<double>(cost) / rate <= long_run_seconds) return;
        said_long = true;
        message("position " + std::to_string(req.position) + " will take about " +
                format_seconds(static_cast<double>(cost) / rate) + " on " + std::to_string(threads) +
                " threads, and a stop loses it all; to make it resumable, run it with --checkpoint FILE, e.g. "
                "--checkpoint " + file_stem(req.constant) + "-" + std::to_string(req.position) + ".state" +
                (o.positions.size() > 1 ? " (one position per run)" : ""));
    }

    // A stop: the state saved, and how to resume.
    int stopped(const Stopped& s, const RunState& st, Checkpoint* cp) const
    {
        if (!cp && said_long) message(std::string(s.what()) + "; nothing was saved (no --checkpoint)");
        if (cp) {
            try {
                cp->save(st);
            } catch (const FileError& e) {
                message(std::string(s.what()) + ", but " + e.what());
                return s.status();
            }
            message(std::string(s.what()) + "; saved " + saved_work(st) + " in " + shell_quoted(cp->path()));
            message("resume with: " + resume_command());
        }
        return s.status();
    }

    // The workforce cannot go on: why, then the state saved, and how to
    // resume.
    int failed(const SweepFailure& e, const RunState& st, Checkpoint* cp) const
    {
        message(e.what());
        if (cp) {
            try {
                cp->save(st);
            } catch (const FileError& w) {
                message(w.what());
                return w.status();
            }
            message("saved " + saved_work(st) + " in " + shell_quoted(cp->path()));
            message("resume with: " + resume_command());
        }
        return e.status();
    }

    // Carries one position's state through its passes. Returns nothing when
    // they are done, else the exit status: that of the error that ends the
    // program, or 0 when only this position failed (what the computation
    // threw: said, and the others go on).
    std::optional<int> compute(u64 position, RunState& st, Checkpoint* cp, Progress& progress,
                               CertificateRecorder* record = nullptr) const
    {
        try {
            if (!cp) suggest_checkpoint(st.request);
            if (record) {
                Workforce w = workforce();
                w.sweeper = record->sweeper();
                advance(st, w, progress, cp, [record](const std::string& name, const Pass& p) { record->proven(name, p); });
            } else {
                advance(st, workforce(), progress, cp);
            }
            return std::nullopt;
        } catch (const Stopped& s) {
            progress.clear();
            return stopped(s, st, cp);
        } catch (const SweepFailure& e) {
            progress.clear();
            return failed(e, st, cp);
        } catch (const OutputError&) {
            throw;  // said by run_program, on whatever stream still works
        } catch (const Error& e) {
            // A state whose pass does not fit this cut.
            progress.clear();
            const bool state = dynamic_cast<const StateError*>(&e) != nullptr;
            message(state ? shell_quoted(cp ? cp->path() : std::string("state")) + ": " + e.what() : e.what());
            return e.status();
        } catch (const std::exception& e) {
            progress.clear();
            if (cp) {
                try {
                    cp->save(st);
                } catch (const FileError&) {
                }
            }
            message("position " + std::to_string(position) + ": " + e.what());
            return 0;
        }
    }

    // The line of a finished position, once its check agrees; false (said)
    // when it does not.
    bool answer(u64 position, const RunState& st) const
    {
        const std::vector<std::string> formulas = formulas_of(st.request);
        const PassResult* first = st.result(formulas[0]);
        if (o.verify) {
            const PassResult* check = st.result(formulas[1]);
            if (const auto m = disagreement(st.request, {first->formula, first->digits}, {check->formula, check->digits})) {
                message(*m);
                return false;
            }
        }
        Answer a{position, std::string(o.constant->name), first->digits, first->formula, o.verify, st.seconds,
                 ctx.threads ? ctx.threads : o.threads, std::pair{st.checked, st.faults}};
        if (o.formula.radix == 3) a.base = 3;
        if (o.base == 10) {
            // The decimal walk has no sampled check to report.
            a.base = 10;
            a.checks.reset();
        }
        out(o.json ? json_line(a) : text_line(a));
        if (o.time) {
            char t[32];
            std::snprintf(t, sizeof t, "%.3f s", st.seconds);
            message("position " + std::to_string(position) + ": " + t);
        }
        return true;
    }

    Request request_at(u64 position) const
    {
        if (o.base == 10) return {"pi", position, decimal_formula, o.digits, o.verify, 10};
        return {std::string(o.constant->name), position, std::string(o.formula.name), o.digits, o.verify};
    }

    // One position computed, checked and printed (with its certificate),
    // or said why not.
    PositionRun one_position(u64 position, Progress& progress) const
    {
        RunState st;
        st.request = request_at(position);
        std::optional<Checkpoint> cp;
        if (o.checkpoint) {
            cp.emplace(*o.checkpoint, o.checkpoint_interval, ctx.save_fault);
            if (const int refused = lock(*cp)) return {refused, true};
            if (const int refused = load(st, *cp)) return {refused, true};
            if (o.certificate && !st.results.empty()) {
                message(shell_quoted(*o.checkpoint) + " holds a pass finished before, whose sum a state does not "
                        "keep: a certificate needs every pass proven in this run");
                return {exit_usage, true};
            }
        }
        const Workforce workforce_ = workforce();  // what a certificate's record watches
        std::optional<CertificateRecorder> record;
        if (o.certificate) record.emplace(workforce_, ctx.sweeper);
        if (const std::optional<int> ended =
                compute(position, st, cp ? &*cp : nullptr, progress, record ? &*record : nullptr))
            return *ended != 0 ? PositionRun{*ended, true} : PositionRun{exit_failed, false};
        if (!answer(position, st)) return {exit_failed, false};
        // The digits are out and proven: a state that could not be saved
        // loses nothing, and does not fail the run (README).
        if (cp && cp->failure())
            message("the digits are proven, but " + shell_quoted(cp->path()) + " holds an older state of this run (" +
                    *cp->failure() + ")");
        if (record) {
            try {
                write_certificate(*o.certificate, record->certificate(st, o.threads));
            } catch (const FileError& e) {
                message(e.what());
                return {e.status(), true};
            }
        }
        if (ctx.stop && ctx.stop->load()) return {workforce().stopped().status(), true};
        return {};
    }

    // hexlet-digits POSITION...: the positions in order, those of standard
    // input where "-" stands. One that fails is said and the others go on
    // (status 1 at the end), as does a text of standard input that is no
    // position (status 2 at the end, unless one failed). Small positions
    // run side by side on this process's threads (not with a checkpoint, a
    // certificate or another sweeper), the others one at a time on all of
    // them.
    int positions() const
    {
        std::vector<ListedPosition> list;
        for (u64 p : o.positions) list.push_back({p, 0, ""});
        if (o.input) {
            std::vector<ListedPosition> read;
            try {
                read = read_positions(ctx.in, *o.constant, o.base);
            } catch (const FileError& e) {
                message(e.what());
                return e.status();
            }
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(*o.input), read.begin(), read.end());
        }
        const bool side_by_side = o.threads > 1 && !o.checkpoint && !o.certificate && !ctx.sweeper;
        std::vector<bool> small(list.size(), true);  // bad texts go with the small ones
        if (side_by_side)
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i].error.empty()) {
                    const Request r = request_at(list[i].position);
                    small[i] = o.base == 10 ? small_decimal_request(r) : small_request(r);
                }

        Progress progress(ctx.err, progress_style(o.progress, ctx.terminal), o.progress_interval);
        int status = 0;
        bool refused = false;
        auto tally = [&](const ListedPosition& p, const PositionRun& r) {
            if (!p.error.empty()) {
                progress.clear();
                message(p.error);
                refused = true;
            }
            if (r.status == exit_failed) status = exit_failed;
        };
        for (std::size_t i = 0; i < list.size();) {
            if (!side_by_side || !small[i] || !list[i].error.empty()) {
                const PositionRun r = list[i].error.empty() ? one_position(list[i].position, progress) : PositionRun{};
                if (r.ends) return r.status;
                tally(list[i], r);
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < list.size() && small[end]) ++end;
            progress.start("positions " + std::to_string(i + 1) + " to " + std::to_string(end) + " of " +
                               std::to_string(list.size()),
                           0, end - i);
            const auto job = [&](std::size_t k, unsigned threads, std::FILE* out, std::FILE* err) {
                const ListedPosition& p = list[i + k];
                if (!p.error.empty()) return PositionRun{};
                Options one = o;
                one.threads = threads;
                Context c = ctx;
                c.out = out;
                c.err = err;
                c.terminal = false;
                Progress none(err, ProgressStyle::none);
                return Program{one, c}.one_position(p.position, none);
            };
            const auto deliver = [&](std::size_t k, const PositionRun& r, const std::string& line,
                                     const std::string& said) {
                if (!said.empty()) {
                    progress.clear();
                    put(ctx.err, said, "standard error");
                }
                out(line);
                tally(list[i + k], r);
                progress.update(k + 1);
            };
            const PositionRun ended = run_side_by_side(end - i, o.threads, job, deliver);
            progress.clear();
            if (ended.ends) return ended.status;
            i = end;
        }
        return status ? status : refused ? exit_usage : 0;
    }

    int run() const
    {
        try {
            return run_mode();
        } catch (const Stopped& s) {
            // A stop during a calibration (--estimate, plan, status): nothing
            // to save.
            return s.status();
        }
    }

    int run_mode() const
    {
        switch (o.mode) {
        case Mode::help: out(help_text(o.command)); return 0;
        case Mode::version: out(std::string(program) + " " + HEXLET_VERSION + "\n"); return 0;
        case Mode::test: return self_test();
        case Mode::estimate:
            return o.base == 10 ? decimal_estimate(o, workforce(), ctx.out) : estimate_positions(o, workforce(), ctx.out);
        case Mode::constants: out(constants_table() + decimal_constants_lines()); return 0;
        case Mode::plan: return make_plan(o, workforce(), ctx.out, ctx.err);
        case Mode::unit: {
            Progress progress(ctx.err, progress_style(o.progress, ctx.terminal), o.progress_interval);
            try {
                if (o.unit_index) return run_unit_at(o.path, *o.unit_index, workforce(), progress, ctx.err, o.quiet);
                return run_unit(o.path, workforce(), progress, ctx.err, o.quiet);
            } catch (const Stopped& s) {
                progress.clear();
                return s.status();
            }
        }
        case Mode::status: return show_status(o, workforce(), ctx.out, ctx.err);
        case Mode::combine: return combine_plan(o.path, o.json, ctx.out, ctx.err, o.certificate);
        case Mode::check:
        case Mode::audit:
            try {
                return o.mode == Mode::check ? check_certificate(o.path, o.sample, o.plan_dir, workforce(), ctx.out, ctx.err)
                                             : audit_plan(o.path, o.sample, workforce(), ctx.out, ctx.err);
            } catch (const Stopped& s) {
                return s.status();
            }
        case Mode::positions: return positions();
        }
        return exit_usage;
    }
};

// The program with --output FILE: the lines go to FILE, created before
// anything is computed, and only a FILE whose every line was written,
// flushed to the disk and closed ends the run with status 0.
int run_to_file(const Options& o, const Context& ctx)
{
    const std::string name = shell_quoted(*o.output);
    std::FILE* f = std::fopen(o.output->c_str(), "we");
    if (!f) {
        say(ctx.err, name + ": cannot create: " + std::strerror(errno));
        return exit_failed;
    }
    Context to_file = ctx;
    to_file.out = f;
    Program p{o, to_file};
    p.out_name = name;
    int status = 0;
    try {
        status = p.run();
    } catch (const OutputError&) {
        std::fclose(f);
        throw;
    }
    errno = 0;
    struct stat st {};
    bool ok = std::fflush(f) == 0 && ::fstat(::fileno(f), &st) == 0 && (!S_ISREG(st.st_mode) || ::fsync(::fileno(f)) == 0);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) throw OutputError{"write error on " + name + ": " + std::strerror(errno ? errno : EIO)};
    return status;
}

}  // namespace

int run_program(const std::vector<std::string>& args, const Context& ctx)
{
    try {
        Options o;
        try {
            o = parse_options(args);
        } catch (const UsageError& e) {
            const std::string cmd = std::string(program) + (e.command.empty() ? "" : " " + e.command);
            put(ctx.err, std::string(program) + ": " + e.what() + "\nTry '" + cmd + " --help'.\n", "standard error");
            return e.status();
        }
        // A bad HEXLET_KERNEL is the user's to mend before anything runs.
        try {
            hexlet::cpu::allowed_level();
        } catch (const std::invalid_argument& e) {
            say(ctx.err, e.what());
            return exit_usage;
        }
        if (o.output) return run_to_file(o, ctx);
        return Program{o, ctx}.run();
    } catch (const OutputError& e) {
        // Standard error may be the stream that failed; try it anyway.
        std::fprintf(ctx.err, "%s: %s\n", program, e.what());
        return e.status();
    }
}

}  // namespace hexlet::digits
