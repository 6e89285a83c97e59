#include "digits/run.hpp"

#include <cerrno>
#include <stdexcept>

#include "common/cpu.hpp"
#include "digits/decimal.hpp"
#include "digits/estimate.hpp"
#include "digits/files.hpp"
#include "digits/report.hpp"
#include "digits/status.hpp"
#include "digits/units.hpp"
#include "exact/selfcheck.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;

struct Program {
    const Options& o;
    const Context& ctx;

    void out(std::string_view s) const { put(ctx.out, s, "standard output"); }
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
        e.check.every = o.check_every;
        e.check.inject = ctx.kernel_fault;
        return e;
    }

    std::string resume_command() const
    {
        std::string c;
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
        const PassTarget target = pass_target(st.request, st.pass->formula);
        const exact::Cut cut(target.formula, target.position, st.pass->limbs);
        char pct[32];
        std::snprintf(pct, sizeof pct, "%.1f%%",
                      cut.terms() ? 100.0 * static_cast<double>(st.pass->terms) / static_cast<double>(cut.terms()) : 0.0);
        std::string what = std::to_string(st.pass->done.count()) + " of " + std::to_string(st.pass->ranges) +
                           " ranges (" + pct + ") of the " + st.pass->formula + " pass with " +
                           std::to_string(st.pass->limbs) + " words";
        if (!st.results.empty()) what += ", after the finished " + st.results.front().formula + " pass";
        return what;
    }

    // A stop: the state saved, and how to resume.
    int stopped(const Stopped& s, const RunState& st, Checkpoint* cp) const
    {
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
    std::optional<int> compute(u64 position, RunState& st, Checkpoint* cp, Progress& progress) const
    {
        try {
            advance(st, workforce(), progress, cp);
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
            // A state whose pass does not fit this cut, a state that cannot
            // be saved.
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
        const Answer a{position,   std::string(o.constant->name), first->digits, first->formula, o.verify, st.seconds,
                       o.threads, std::pair{st.checked, st.faults}};
        out(o.json ? json_line(a) : text_line(a));
        if (o.time) {
            char t[32];
            std::snprintf(t, sizeof t, "%.3f s", st.seconds);
            message("position " + std::to_string(position) + ": " + t);
        }
        return true;
    }

    // hexlet-digits POSITION...: each position in turn; one that fails is
    // said and the others go on (status 1 at the end).
    int positions() const
    {
        Progress progress(ctx.err, progress_style(o.progress, ctx.terminal), o.progress_interval);
        if (o.base == 10) return decimal_positions(o, workforce(), progress, ctx.out, ctx.err);
        int status = 0;
        for (u64 position : o.positions) {
            RunState st;
            st.request = {std::string(o.constant->name), position, std::string(o.formula.name), o.digits, o.verify};
            std::optional<Checkpoint> cp;
            if (o.checkpoint) {
                cp.emplace(*o.checkpoint, o.checkpoint_interval, ctx.save_fault);
                if (const int refused = load(st, *cp)) return refused;
            }
            if (const std::optional<int> ended = compute(position, st, cp ? &*cp : nullptr, progress)) {
                if (*ended != 0) return *ended;
                status = exit_failed;
                continue;
            }
            if (!answer(position, st)) {
                status = exit_failed;
                continue;
            }
            if (ctx.stop && ctx.stop->load()) return workforce().stopped().status();
        }
        return status;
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
                return run_unit(o.path, workforce(), progress, ctx.err, o.quiet);
            } catch (const Stopped& s) {
                progress.clear();
                return s.status();
            }
        }
        case Mode::combine: return combine_plan(o.path, o.json, ctx.out, ctx.err);
        case Mode::status: return show_status(o, workforce(), ctx.out, ctx.err);
        case Mode::positions: return positions();
        }
        return exit_usage;
    }
};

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
        return Program{o, ctx}.run();
    } catch (const OutputError& e) {
        // Standard error may be the stream that failed; try it anyway.
        std::fprintf(ctx.err, "%s: %s\n", program, e.what());
        return e.status();
    }
}

}  // namespace hexlet::digits
