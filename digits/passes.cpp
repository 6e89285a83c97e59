/*
 * Takes a run's state from formula to formula until each has a result, skipping those that already
 * have one. For the current pass, advance builds the cut, compares it with the saved state, and
 * hands a sweeper the ranges still to do. Callbacks add finished ranges to the pass while a
 * periodic tick shows progress and saves a snapshot; one mutex guards the state between them. When
 * a sweep completes, the sum is put to the proof: enough proven digits become a result, too few
 * start the pass again with another word count. A stop leaves by exception, with the finished
 * ranges still in the state.
 */
#include "digits/passes.hpp"

#include <mutex>

#include "digits/files.hpp"
#include "exact/proof.hpp"

namespace hexlet::digits {

namespace {

using u64 = std::uint64_t;
using Clock = std::chrono::steady_clock;

// A pass with nothing done yet. The number of ranges is stored with it so that a resumed run can
// tell whether its own cut still matches, and the sum gets the same word count as the pass.
Pass fresh_pass(const std::string& name, const exact::Formula& f, u64 position, int limbs)
{
    Pass p;
    p.formula = name;
    p.limbs = limbs;
    p.ranges = exact::Cut(f, position, limbs).ranges();
    p.sum.limbs = limbs;
    return p;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

namespace {

// The same for base 10, where the cut depends on position and word count alone, with no formula.
Pass fresh_decimal_pass(const std::string& name, u64 position, int limbs)
{
    Pass p;
    p.formula = name;
    p.limbs = limbs;
    p.ranges = exact::decimal::Cut(position, limbs).ranges();
    p.sum.limbs = limbs;
    return p;
}

// What every sweep of a pass does alike, hex or decimal. A cut of another
// number of ranges than the state's is another program's.
void check_ranges(u64 saved, u64 cut)
{
    // The done set holds bare range indices, which mean something only under the cut that made
    // them. Resuming under another cut would skip the wrong ranges and still add up their sums.
    if (saved != cut)
        throw StateError{StateError::foreign, "its pass was cut into " + std::to_string(saved) +
                                                  " ranges, this hexlet-digits cuts it into " + std::to_string(cut)};
}

// The tick of a sweep: the progress line, and the checkpoint when it is due
// (a copy of the state taken under the lock, written outside it).
std::function<void()> ticking(RunState& state, Progress& progress, Checkpoint* checkpoint,
                              const std::function<void(const std::string&)>& warn, std::mutex& lock,
                              double seconds_before, Clock::time_point session)
{
    // Everything captured by reference belongs to the caller and must outlive the sweep; the two
    // times are copied, as they stay fixed for the session.
    return [&state, &progress, checkpoint, &warn, &lock, seconds_before, session] {
        std::unique_lock g(lock);
        progress.update(state.pass->terms);
        if (checkpoint && checkpoint->due()) {
            // Copying lets the workers go on recording ranges while the file is written, since
            // they need the same lock.
            RunState snapshot = state;
            g.unlock();
            // Only the copy gets the new time. A run resumed at 100 seconds that has now worked
            // for 20 saves 120, and the next tick counts from 100 again, so nothing is added
            // twice.
            snapshot.seconds = seconds_before + since(session);
            checkpoint->keep(snapshot, warn);
        }
    };
}

// After a sweep: the threads that could not start said, and a stopped
// sweep's time kept before the stop goes on up.
void after_sweep(const SweepOutcome& sw, const Workforce& workforce, Progress& progress, RunState& state,
                 double seconds_before, Clock::time_point session)
{
    progress.clear();
    if (sw.threads < workforce.threads && workforce.warn)
        workforce.warn("only " + std::to_string(sw.threads) + " of " + std::to_string(workforce.threads) +
                       " threads could start; the run went on with those");
    // The throw skips whatever the caller does after the sweep, so a partial sum does not reach
    // the proof.
    if (!sw.complete) {
        state.seconds = seconds_before + since(session);
        throw workforce.stopped();
    }
}

// One pass of base 10 carried to its digits, as advance does for hex: the
// ranges are ranges of primes, and a pass's terms in the state are the
// ranges done. A run of 9s or 0s that leaves too few digits is computed
// again with one more word.
void advance_decimal_pass(RunState& state, const std::string& name, const Workforce& workforce, Progress& progress,
                          Checkpoint* checkpoint, const std::function<void()>& save,
                          const std::function<void(const std::string&)>& warn, std::mutex& lock,
                          double seconds_before, Clock::time_point session)
{
    const PassPlace place = pass_place(state.request, name);
    // A resumed state brings its pass along, with the word count it had reached; only a formula
    // not yet begun starts at the first estimate.
    if (!state.pass) {
        state.pass = fresh_decimal_pass(name, place.position, exact::decimal::first_limbs(place.position, place.digits));
        save();
    }
    for (;;) {
        if (workforce.stop_requested()) throw workforce.stopped();
        Pass& p = *state.pass;
        const exact::decimal::Cut cut(place.position, p.limbs);
        check_ranges(p.ranges, cut.ranges());
        // For base 10 one range counts as one term, so the two figures must agree exactly.
        if (p.terms != p.done.count()) throw StateError{StateError::damaged, "the ranges done do not fit their count"};
        const std::string label = "position " + std::to_string(place.position) + ", " +
                                  (name != state.request.formula ? "check" : "base 10");
        progress.start(label, p.terms, cut.ranges(), "ranges");
        SweepCalls calls;
        // Called from the workers. Set, sum and count change under one hold of the lock, so a
        // snapshot cannot show a range as done without its share of the sum.
        calls.finished = [&](u64 lo, u64 hi, const exact::Fixed& sum) {
            std::lock_guard g(lock);
            p.done.insert(lo, hi);
            exact::add_to(p.sum, sum);
            p.terms += hi - lo;
        };
        calls.tick = ticking(state, progress, checkpoint, warn, lock, seconds_before, session);
        // A copy, because finished inserts into p.done while the sweep is still reading what to
        // skip.
        const exact::IndexSet skip = p.done;
        const SweepOutcome sw = workforce.decimal_sweeper
                                    ? workforce.decimal_sweeper(place.position, p.limbs, cut, skip, calls)
                                    : decimal_threads_sweep(workforce, place.position, p.limbs, cut, skip, calls);
        after_sweep(sw, workforce, progress, state, seconds_before, session);
        const exact::decimal::Proven proof = exact::decimal::prove(cut, p.sum, place.digits);
        if (proof.proven == place.digits) {
            // The result goes in before the pass is dropped, since p refers into state.pass, and
            // the save comes after both, so the file does not show a finished pass without its
            // result.
            state.results.push_back({name, p.limbs, proof.digits});
            state.pass.reset();
            save();
            return;
        }
        if (p.limbs >= exact::decimal::max_limbs)
            throw std::runtime_error("decimal digits at position " + std::to_string(place.position) + ": " +
                                     std::to_string(exact::decimal::max_limbs) + " words prove fewer than " +
                                     std::to_string(place.digits));
        // Sums of the old word count are not carried over: a pass that fell short at 3 words
        // starts at 4 with no range done.
        state.pass = fresh_decimal_pass(name, place.position, p.limbs + 1);
        save();
    }
}

}  // namespace

// Adapts the engine's callbacks to SweepCalls: the engine reports single ranges, so index 7 is
// passed on as [7, 8).
SweepOutcome threads_sweep(const Workforce& workforce, const exact::Formula& f, u64 position, int limbs,
                           const exact::Cut& cut, const exact::IndexSet& skip, const SweepCalls& calls)
{
    exact::RunOptions ro = workforce.run_options();
    // Replaces the check set by run_options: advance may have turned kernels off since the
    // workforce was made.
    ro.check = calls.check;
    ro.on_range = [&](u64 index, const exact::PartialSum& s) {
        if (calls.checks) calls.checks(s.checked, s.faults.size(), s.faults);
        calls.finished(index, index + 1, s.value);
    };
    ro.progress = [&](u64, u64) { calls.tick(); };
    const exact::Sweep sw = exact::sweep(f, position, limbs, cut, skip, ro);
    return {sw.complete, sw.threads};
}

exact::RunOptions Workforce::run_options() const
{
    exact::RunOptions ro;
    ro.threads = threads;
    ro.compute = compute;
    ro.stop = stop;
    ro.check = check;
    return ro;
}

SweepOutcome decimal_threads_sweep(const Workforce& workforce, u64 position, int limbs,
                                   const exact::decimal::Cut& cut, const exact::IndexSet& skip,
                                   const SweepCalls& calls)
{
    exact::RunOptions ro = workforce.run_options();
    ro.on_range = [&](u64 index, const exact::PartialSum& s) { calls.finished(index, index + 1, s.value); };
    ro.progress = [&](u64, u64) { calls.tick(); };
    const exact::decimal::DecimalSweep sw = exact::decimal::sweep(cut, position, limbs, skip, ro);
    return {sw.complete, sw.threads};
}

// Counted from the last attempt, failed or not, or from construction before the first. An interval
// of 0 is due at every tick.
bool Checkpoint::due() const { return since(last_) >= static_cast<double>(interval_); }

void Checkpoint::save(const RunState& state)
{
    // If this throws, the lines below do not run, so the failure and time noted earlier stay for
    // keep to deal with.
    write_atomically(path_, state_text(state), fault_);
    last_ = Clock::now();
    failure_.reset();
}

bool Checkpoint::keep(const RunState& state, const std::function<void(const std::string&)>& warn)
{
    // Read before saving, because a successful save clears it. With saves that fail, fail and
    // succeed, the first and third are reported and the second is silent.
    const bool failing = failure_.has_value();
    try {
        save(state);
        if (failing && warn) warn("the state is saved again in " + shell_quoted(path_));
        return true;
    } catch (const FileError& e) {
        // The next interval tries again.
        last_ = Clock::now();
        failure_ = e.what();
        if (!failing && warn)
            warn(std::string("cannot save the state: ") + e.what() + "; the run goes on, and " +
                 shell_quoted(path_) + " keeps the state saved before");
        return false;
    }
}

void advance(RunState& state, const Workforce& workforce, Progress& progress, Checkpoint* checkpoint,
             const ProvenPass& proven)
{
    // Once a kernel was caught wrong, the rest of the run goes without
    // kernels: the sample finds a faulty kernel, not every power it got
    // wrong.
    exact::KernelCheck check = workforce.check;
    const Request& req = state.request;
    const Clock::time_point session = Clock::now();
    const double seconds_before = state.seconds;
    std::mutex lock;  // guards state while the workers run
    // A message wipes the progress line first.
    const std::function<void(const std::string&)> warn = [&](const std::string& s) {
        progress.clear();
        if (workforce.warn) workforce.warn(s);
    };
    // Takes no lock, so it may be called only between sweeps, when no worker is changing the
    // state.
    auto save = [&] {
        state.seconds = seconds_before + since(session);
        if (checkpoint) checkpoint->keep(state, warn);
    };

    for (const std::string& name : formulas_of(req)) {
        if (state.result(name)) continue;
        if (req.base == 10) {
            advance_decimal_pass(state, name, workforce, progress, checkpoint, save, warn, lock, seconds_before,
                                 session);
            continue;
        }
        // The pass's formula, position and digits (a check at a shifted
        // position has its own).
        const PassTarget target = pass_target(req, name);
        const exact::Formula& f = target.formula;
        const u64 position = target.position;
        if (!state.pass) {
            state.pass = fresh_pass(name, f, position, exact::first_limbs(f, position, target.digits));
            save();
        }
        for (;;) {
            // Checked before each sweep, retries included, so a stop that arrives between sweeps
            // does not start another.
            if (workforce.stop_requested()) throw workforce.stopped();
            Pass& p = *state.pass;
            const exact::Cut cut(f, position, p.limbs);
            check_ranges(p.ranges, cut.ranges());
            u64 terms = 0;
            // Counts the terms again from the ranges done. With [0, 3) and [5, 6) done and 10
            // terms in each range, that is 30 + 10, and the saved count must be 40.
            for (const auto& [a, b] : p.done.intervals()) terms += cut.terms_before(b) - cut.terms_before(a);
            if (terms != p.terms) throw StateError{StateError::damaged, "the terms done do not fit the ranges done"};

            const std::string label = "position " + std::to_string(position) + ", " + name +
                                      (name != req.formula ? " (verify)" : "");
            progress.start(label, p.terms, cut.terms());
            u64 faults = 0;  // in this sweep
            std::vector<exact::KernelFault> found;
            SweepCalls calls;
            calls.check = check;
            calls.checks = [&](u64 checked, u64 count, const std::vector<exact::KernelFault>& some) {
                std::lock_guard g(lock);
                state.checked += checked;
                state.faults += count;
                faults += count;
                // At most four faults are kept for the warnings, while the counts above include
                // them all.
                for (const exact::KernelFault& k : some)
                    if (found.size() < 4) found.push_back(k);
            };
            calls.finished = [&](u64 lo, u64 hi, const exact::Fixed& sum) {
                const u64 terms = cut.terms_before(hi) - cut.terms_before(lo);
                std::lock_guard g(lock);
                p.done.insert(lo, hi);
                exact::add_to(p.sum, sum);
                p.terms += terms;
            };
            calls.tick = ticking(state, progress, checkpoint, warn, lock, seconds_before, session);
            const exact::IndexSet skip = p.done;
            const SweepOutcome sw = workforce.sweeper ? workforce.sweeper(f, position, p.limbs, cut, skip, calls)
                                                      : threads_sweep(workforce, f, position, p.limbs, cut, skip, calls);
            after_sweep(sw, workforce, progress, state, seconds_before, session);
            // Tested before the proof, so a sum that may contain a wrong power is not used. The
            // flag set below lasts for the remaining formulas too, which also means this branch is
            // taken at most once per call.
            if (faults > 0 && !check.without_kernels) {
                if (workforce.warn) {
                    for (const exact::KernelFault& k : found) workforce.warn("kernel fault: " + exact::fault_text(k));
                    workforce.warn(std::to_string(faults) + (faults == 1 ? " wrong power" : " wrong powers") +
                                   " found in the " + name + " pass; it is computed again without kernels");
                }
                check.without_kernels = true;
                // Same word count as before: the kernels were at fault, not the precision.
                state.pass = fresh_pass(name, f, position, p.limbs);
                save();
                continue;
            }
            const exact::Proof proof = exact::prove(f, cut, p.sum, target.digits);
            if (proof.proven == target.digits) {
                // Must come before the reset below, which destroys the pass that p refers to.
                if (proven) proven(name, p);
                state.results.push_back({name, p.limbs, proof.digits});
                state.pass.reset();
                save();
                break;
            }
            state.pass = fresh_pass(name, f, position, exact::retry_limbs(p.limbs));
            save();
        }
    }
    // Also covers the time since the last save; advance itself does not write this figure to the
    // checkpoint.
    state.seconds = seconds_before + since(session);
}

}  // namespace hexlet::digits
