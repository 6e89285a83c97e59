// The passes of a run: what sweeps their ranges (this process's threads or
// the ranks of an MPI job), how a stop or a lost worker ends them, where
// their state is saved, and advance, which carries a run's state through
// its passes to proven digits. The program (digits/run.hpp), the work
// units (digits/units.hpp), the estimates and mpi/ share it.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "digits/errors.hpp"
#include "digits/files.hpp"
#include "digits/progress.hpp"
#include "digits/state.hpp"
#include "exact/decimal.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

// The signal a stop request is said to come from when whoever made it
// does not tell (a test's flag, a stop without a signal handler).
inline constexpr int default_stop_signal = SIGINT;

// What one sweep over a pass reports: every finished piece of work, as the
// range indices [lo, hi) of the pass's cut and the sum of their partial sums
// modulo 1 (`finished`, thread-safe), and about every 100 ms a tick from the
// calling thread (`tick`: progress and checkpoints).
// `checks` (thread-safe, may be empty) gets the kernel check's figures of
// finished work: powers checked, the faults found and some of them (none
// where the work was done elsewhere). `check` is the kernel check that the
// work must run, which a sweeper that hands work to others passes on.
struct SweepCalls {
    std::function<void(std::uint64_t lo, std::uint64_t hi, const exact::Fixed& sum)> finished;
    std::function<void()> tick;
    std::function<void(std::uint64_t checked, std::uint64_t faults, const std::vector<exact::KernelFault>& found)>
        checks;
    exact::KernelCheck check;
};

struct SweepOutcome {
    bool complete = false;  // every range not skipped was finished
    unsigned threads = 0;   // threads that worked here (for a warning)
};

// Computes the ranges of `cut` that `skip` leaves out, anywhere: the threads
// of this process by default, or the ranks of an MPI job. Returns with
// complete false after a stop request; throws on failure.
using Sweeper = std::function<SweepOutcome(const exact::Formula& formula, std::uint64_t position, int limbs,
                                           const exact::Cut& cut, const exact::IndexSet& skip,
                                           const SweepCalls& calls)>;

// The same for a pass of decimal digits (-b 10): the ranges of primes of
// `cut` that `skip` leaves out, at `position` with `limbs` words.
// calls.check is not used (the decimal walk has no sampled check).
using DecimalSweeper = std::function<SweepOutcome(std::uint64_t position, int limbs, const exact::decimal::Cut& cut,
                                                  const exact::IndexSet& skip, const SweepCalls& calls)>;

// Who computes the ranges of a run, and how it is told to stop: the
// threads of this process (exact::sweep), or a sweeper that hands the
// ranges to others. The program makes one from its options and Context.
struct Workforce {
    unsigned threads = 1;
    exact::RangeFunction compute;  // empty: the engine's partial_sum
    const std::atomic<bool>* stop = nullptr;
    std::function<int()> stop_signal;  // empty: default_stop_signal
    std::function<void(const std::string&)> warn;  // a line for stderr
    Sweeper sweeper;  // empty: exact::sweep over `threads` threads
    DecimalSweeper decimal_sweeper;  // empty: exact::decimal::sweep over `threads` threads
    exact::KernelCheck check;  // of this process's threads' kernels

    bool stop_requested() const { return stop && stop->load(); }
    // What a stop request ends the work with.
    Stopped stopped() const { return Stopped(stop_signal ? stop_signal() : default_stop_signal); }
    // The options of exact's sweeps on this process's threads: threads,
    // compute and stop; the caller adds its callbacks.
    exact::RunOptions run_options() const;
};

// The default sweeper: the workforce's threads in this process, each
// range's kernel check figures passed to calls.checks.
SweepOutcome threads_sweep(const Workforce& workforce, const exact::Formula& formula, std::uint64_t position,
                           int limbs, const exact::Cut& cut, const exact::IndexSet& skip, const SweepCalls& calls);

// The default decimal sweeper: exact::decimal::sweep on the workforce's
// threads.
SweepOutcome decimal_threads_sweep(const Workforce& workforce, std::uint64_t position, int limbs,
                                   const exact::decimal::Cut& cut, const exact::IndexSet& skip,
                                   const SweepCalls& calls);

// Where and how often a run's state is saved; null for a run without one.
// The run holds the file's lock (FileLock) from before it reads the file
// to its end, so that no other run reads or writes it meanwhile.
class Checkpoint {
public:
    Checkpoint(std::string path, unsigned interval, std::function<void(const char*)> fault = {})
        : path_(std::move(path)), interval_(interval), fault_(std::move(fault))
    {
    }

    const std::string& path() const { return path_; }
    // Takes the file's lock; false, with the holder's process id, when
    // another process has it. Throws FileError.
    bool lock(long& holder) { return lock_.take(path_, holder); }
    bool due() const;
    void save(const RunState& state);  // throws FileError
    // A save during the run: a save that fails is said through `warn`, and
    // so is the next that succeeds (not every one of a run of failures),
    // and the run goes on, the file keeping the last state saved. Returns
    // whether it was saved.
    bool keep(const RunState& state, const std::function<void(const std::string&)>& warn);
    // Why the last save failed; nothing when it succeeded.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    std::string path_;
    unsigned interval_;
    std::function<void(const char*)> fault_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    FileLock lock_;
    std::optional<std::string> failure_;
};

// Carries `state` to its end, every formula of its request proven, saving it
// at every pass and every interval when `checkpoint` is given (a save that
// fails is said and the run goes on: see Checkpoint::keep). Throws
// Stopped (the state holds all finished ranges then), std::runtime_error
// when the most precision does not prove the digits, StateError when the
// pass in the state does not fit this workforce's cut, and what the sweeper
// throws (SweepFailure). `proven`, where given, is called with each pass
// whose sum proves its digits (a certificate's record), by its name.
using ProvenPass = std::function<void(const std::string& name, const Pass& pass)>;
void advance(RunState& state, const Workforce& workforce, Progress& progress, Checkpoint* checkpoint,
             const ProvenPass& proven = {});

}  // namespace hexlet::digits
