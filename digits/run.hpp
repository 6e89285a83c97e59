// hexlet-digits as a library: the whole program behind a thin main, with
// what it computes with and where it writes as parameters, so that tests can
// put a fault, a delay or a stop anywhere.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "digits/options.hpp"
#include "digits/progress.hpp"
#include "digits/state.hpp"
#include "exact/evaluation.hpp"

namespace hexlet::digits {

// What one sweep over a pass reports: every finished piece of work, as the
// range indices [lo, hi) of the pass's cut and the sum of their partial sums
// modulo 1 (`finished`, thread-safe), and about every 100 ms a tick from the
// calling thread (`tick`: progress and checkpoints).
struct SweepCalls {
    std::function<void(std::uint64_t lo, std::uint64_t hi, const exact::Fixed& sum)> finished;
    std::function<void()> tick;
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

// Thrown by a sweeper that cannot go on (a rank of the job is lost): the run
// saves its state, prints `what` and ends with exit status 1.
struct EngineFailure {
    std::string what;
};

struct Context {
    exact::RangeFunction compute;  // empty: the engine's partial_sum
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool terminal = false;  // whether `err` is a terminal (the progress line)
    // A stop request (a signal) and its number; may be null / empty.
    const std::atomic<bool>* stop = nullptr;
    std::function<int()> stop_signal;
    // The command as typed, for the line that tells how to resume.
    std::vector<std::string> command;
    // For tests: called at stages of every state file write (see
    // write_atomically).
    std::function<void(const char* stage)> save_fault;
    // What sweeps the passes of positions; empty: this process's threads.
    Sweeper sweeper;
};

// Runs the program on its arguments (without the program name) and returns
// its exit status.
int run_program(const std::vector<std::string>& args, const Context& ctx);

// ---- the pieces the subcommands share ----

// Thrown when a stop request ends the work; the caller saves what it must.
struct Stopped {
    int signal;
};

// Where and how often a run's state is saved; null for a run without one.
class Checkpoint {
public:
    Checkpoint(std::string path, unsigned interval, std::function<void(const char*)> fault = {})
        : path_(std::move(path)), interval_(interval), fault_(std::move(fault))
    {
    }

    const std::string& path() const { return path_; }
    bool due() const;
    void save(const RunState& state);  // throws FileError

private:
    std::string path_;
    unsigned interval_;
    std::function<void(const char*)> fault_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// What a run computes with.
struct Engine {
    unsigned threads = 1;
    exact::RangeFunction compute;
    const std::atomic<bool>* stop = nullptr;
    std::function<int()> stop_signal;
    std::function<void(const std::string&)> warn;  // a line for stderr
    Sweeper sweeper;  // empty: exact::sweep over `threads` threads
};

// Carries `state` to its end, every formula of its request proven, saving it
// at every pass and every interval when `checkpoint` is given. Throws
// Stopped (the state holds all finished ranges then), std::runtime_error
// when the most precision does not prove the digits, StateError when the
// pass in the state does not fit this engine's cut, and what the sweeper
// throws (EngineFailure).
void advance(RunState& state, const Engine& engine, Progress& progress, Checkpoint* checkpoint);

}  // namespace hexlet::digits
