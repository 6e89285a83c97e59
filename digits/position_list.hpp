// Many positions in one run: positions read from standard input ("-" on the
// command line), and the schedule that runs small positions side by side,
// one per thread (or a few threads each), while their lines still come out
// in the order they were given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "digits/request.hpp"
#include "exact/constants.hpp"

namespace hexlet::digits {

// A position of the list, or the text that is none and why.
struct ListedPosition {
    std::uint64_t position = 0;
    std::uint64_t line = 0;  // its line of standard input, from 1; 0: the command line
    std::string error;       // not empty: not a position ("standard input, line 3: not a position: 'x'")
};

// The positions of `in`: one or more on a line, between spaces or tabs; an
// empty line is skipped and `#` starts a comment that runs to the end of its
// line. A text that is not a position of `constant` is listed with its
// error, and reading goes on (base 10: a position of decimal digits of pi).
// Throws FileError when `in` cannot be read.
std::vector<ListedPosition> read_positions(std::FILE* in, const exact::Constant& constant, int base = 16);

// Whether a request is cheap enough to run on one thread beside others:
// its passes are estimated at fewer than `small_squarings` modular
// squarings in all (about 0.2 to 2 s on one core, by kernel), where a
// sweep over many threads gains least and costs most in starting them.
inline constexpr double small_squarings = 2e9;
bool small_request(const Request& r);

// What running one position came to: its exit status (0, or exit_failed
// when only it failed and the others go on), or the status that ends the
// program (`ends`: a stop, a lost workforce).
struct PositionRun {
    int status = 0;
    bool ends = false;
};

// Runs job(i, threads, out, err) for i = 0 .. count-1 on `threads` threads
// in all: min(count, threads) jobs at a time, each given threads / that
// many threads, writing its line and messages to out and err (buffers).
// What job i wrote is passed to deliver(i, run, out, err) once it and every
// job before it are done, in order of i, one call at a time, from any of
// the threads. A job that ends the program stops the starting of jobs and
// is the last delivered: once the running jobs are over, its run is
// returned. What a job or deliver throws stops them the same way and is
// rethrown. Returns a run of status 0 when every job was delivered.
using PositionJob = std::function<PositionRun(std::size_t i, unsigned threads, std::FILE* out, std::FILE* err)>;
using Delivery = std::function<void(std::size_t i, const PositionRun& run, const std::string& out, const std::string& err)>;
PositionRun run_side_by_side(std::size_t count, unsigned threads, const PositionJob& job, const Delivery& deliver);

}  // namespace hexlet::digits
