// hexlet-digits as a library: the whole program behind a thin main, with
// what it computes with and where it writes as parameters, so that tests can
// put a fault, a delay or a stop anywhere.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "digits/passes.hpp"

namespace hexlet::digits {

// How the program meets its process: streams, terminal, stop request, the
// command line to resume with; and, for tests and mpi/, what computes (the
// program makes its Workforce of these and --threads).
struct Context {
    exact::RangeFunction compute;  // empty: the engine's partial_sum
    std::FILE* in = stdin;  // the positions of "-"
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    bool terminal = false;  // whether `err` is a terminal (the progress line)
    // A stop request (a signal) and its number; may be null / empty.
    const std::atomic<bool>* stop = nullptr;
    std::function<int()> stop_signal;
    // The command as typed, for the line that tells how to resume.
    std::vector<std::string> command;
    // What that line puts before the command, as it is (not quoted): what
    // started the program, such as "mpirun -np 4 [your other mpirun
    // options]" for an MPI job, whose options are the user's to repeat.
    std::string launcher;
    // For tests: called at stages of every state file write (see
    // write_atomically).
    std::function<void(const char* stage)> save_fault;
    // For tests: a faulty kernel, every power this process's kernels return
    // passing through it (exact::KernelCheck::inject); may be empty.
    std::function<void(exact::u128 modulus, std::uint64_t exponent, exact::u128& power)> kernel_fault;
    // What sweeps the passes of positions (of base 10: decimal_sweeper);
    // empty: this process's threads.
    Sweeper sweeper;
    DecimalSweeper decimal_sweeper;
    // The threads that sweeper computes with in all (an MPI job's), for
    // --json and the estimates; 0: --threads.
    unsigned threads = 0;
};

// Runs the program on its arguments (without the program name) and returns
// its exit status.
int run_program(const std::vector<std::string>& args, const Context& ctx);

}  // namespace hexlet::digits
