// hexlet-digits-mpi: one position computed by all the ranks of an MPI job.
//
// Rank 0 runs hexlet-digits itself (options, checkpoint, messages, output),
// with a sweeper that shares each pass out: it cuts the ranges still to do
// into batches (mpi/batches.hpp) and hands one to each rank that asks,
// another as soon as it returns its sum. Rank 0 computes batches too, with
// its own threads, between looking after the others. Every other rank
// serves batches until told to quit.
//
// Messages on MPI_COMM_WORLD, all of 64-bit words (MPI_UINT64_T):
//   tag_batch  0 -> r  serial, formula, position, words, lo, hi, check
//                      every, without kernels (0 or 1): compute the ranges
//                      [lo, hi) of that pass's cut, with that kernel check
//                      (exact/kernel_check.hpp); the formula is
//                      its place in exact::constants, 2 * (the constant's
//                      index) + (the formula's index in it): 0 pi's
//                      bellard, 1 pi's bbp, 2 log2's first formula, ...;
//                      a user formula 2^63 + the 63-bit hash of its text;
//                      2^61 a pass of decimal digits (-b 10), whose
//                      ranges are those of exact::decimal::Cut
//   tag_result r -> 0  serial, lo, hi, status, microseconds computing, words,
//                      powers checked, kernel faults found (which the rank
//                      prints itself), sum (low word first):
//                      status 0 done; 1..127 stopped by that signal (the sum
//                      is then left out); 255 failed
//   tag_quit   0 -> r  (empty) the job is over
// Before the first pass, an MPI_Gather tells rank 0 the threads of every
// rank, which size its batches. Every MPI call is checked (the
// communicator returns errors rather than aborting).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "digits/passes.hpp"

namespace hexlet::mpi {

inline constexpr int tag_batch = 1;
inline constexpr int tag_result = 2;
inline constexpr int tag_quit = 3;

// Seconds a batch should take on a rank; fewer at the end of a pass, where
// each batch is at most half of the rank's share of what is left.
inline constexpr double batch_seconds = 2.0;

// The master's side: a sweeper for digits::Context, and the end of the job.
class Master {
public:
    // `threads`: those of each rank (rank 0 first); `stop`: rank 0's stop
    // request.
    Master(std::vector<unsigned> threads, const std::atomic<bool>* stop);
    ~Master();

    digits::Sweeper sweeper();
    digits::DecimalSweeper decimal_sweeper();
    // Tells every rank to quit and drops what is still on its way.
    void finish();

    // The batches other ranks returned and the time they cost beyond the
    // computing: from handing one out to taking in its sum, less the rank's
    // own time on it (for the benchmark).
    struct Stats {
        std::uint64_t batches = 0;
        double overhead = 0;  // seconds, all batches
        double computing = 0;  // seconds, all batches
    };
    Stats stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A rank other than 0: serves batches with `threads` threads until told to
// quit. Returns its exit status.
int serve(unsigned threads);

// What MPI says an error code means.
std::string mpi_error(int code);

}  // namespace hexlet::mpi
